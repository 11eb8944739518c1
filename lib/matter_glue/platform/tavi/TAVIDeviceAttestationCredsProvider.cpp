/*
 * Hands out the device attestation material stored under the Matter attestation key type. The
 * certification declaration, DAC and PAI are each loaded into the caller's buffer. Signing passes
 * the PK key id to SignWithECDSA256Key, and firmware information is reported as empty.
 * GetDeviceAttestationCredentialsProvider returns one static instance.
 */
#include "TAVIDeviceAttestationCredsProvider.h"

#include "CryptoStorage.h"

namespace chip {
namespace Credentials {
namespace TAVI {

using namespace DeviceLayer::TAVI;

CHIP_ERROR TAVIDACProvider::GetCertificationDeclaration(MutableByteSpan& out_cd_buffer) {
    return LoadCryptoStorageKey(OrvoHalCryptoKeyTypeMatterAttestation, KeyId::CD, out_cd_buffer);
}

CHIP_ERROR TAVIDACProvider::GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) {
    // reduce_size(0) marks the buffer as holding no firmware information, and the call still
    // succeeds.
    out_firmware_info_buffer.reduce_size(0);
    return CHIP_NO_ERROR;
}

CHIP_ERROR TAVIDACProvider::GetDeviceAttestationCert(MutableByteSpan& out_dac_buffer) {
    return LoadCryptoStorageKey(OrvoHalCryptoKeyTypeMatterAttestation, KeyId::DAC, out_dac_buffer);
}

CHIP_ERROR TAVIDACProvider::GetProductAttestationIntermediateCert(MutableByteSpan& out_pai_buffer) {
    return LoadCryptoStorageKey(OrvoHalCryptoKeyTypeMatterAttestation, KeyId::PAI, out_pai_buffer);
}

CHIP_ERROR TAVIDACProvider::SignWithDeviceAttestationKey(const ByteSpan& message_to_sign,
                                                         MutableByteSpan& out_signature_buffer) {
    // Only the stored key's id is given, together with the message, and the signature is written
    // into out_signature_buffer.
    return SignWithECDSA256Key(OrvoHalCryptoKeyTypeMatterAttestation, KeyId::PK, message_to_sign,
                               out_signature_buffer);
}

DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider() {
    static TAVIDACProvider provider;
    return &provider;
}

}  // namespace TAVI
}  // namespace Credentials
}  // namespace chip
