// The device's attestation credentials: its certificates, the certification declaration and signatures
// made with the attestation key, which stays with the provider.
#pragma once

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace Credentials {

class DeviceAttestationCredentialsProvider {
  public:
    virtual CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& out_cd_buffer) = 0;
    virtual CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) = 0;
    virtual CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& out_dac_buffer) = 0;
    virtual CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& out_pai_buffer) = 0;
    // A raw P-256 signature (r then s, 64 bytes) over the SHA-256 of `message_to_sign`.
    virtual CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan& message_to_sign,
                                                    MutableByteSpan& out_signature_buffer) = 0;

  protected:
    // Static objects on the chip, never deleted through this interface: no deleting destructor.
    ~DeviceAttestationCredentialsProvider() = default;
};

namespace Internal {
inline DeviceAttestationCredentialsProvider*& DeviceAttestationCredentialsProviderSlot() {
    static DeviceAttestationCredentialsProvider* provider = nullptr;
    return provider;
}
}  // namespace Internal

inline void SetDeviceAttestationCredentialsProvider(DeviceAttestationCredentialsProvider* provider) {
    if (provider != nullptr) Internal::DeviceAttestationCredentialsProviderSlot() = provider;
}
inline DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider() {
    return Internal::DeviceAttestationCredentialsProviderSlot();
}

}  // namespace Credentials
}  // namespace chip
