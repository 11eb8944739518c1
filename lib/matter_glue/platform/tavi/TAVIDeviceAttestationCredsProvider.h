// The attestation credentials from the key storage; the attestation key signs inside the crypto engine.
#pragma once

#include "credentials/DeviceAttestationCredsProvider.h"

namespace chip {
namespace Credentials {
namespace TAVI {

class TAVIDACProvider final : public DeviceAttestationCredentialsProvider {
  public:
    CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& out_cd_buffer) override;
    CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) override;
    CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& out_dac_buffer) override;
    CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& out_pai_buffer) override;
    CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan& message_to_sign,
                                            MutableByteSpan& out_signature_buffer) override;
};

DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider();

}  // namespace TAVI
}  // namespace Credentials
}  // namespace chip
