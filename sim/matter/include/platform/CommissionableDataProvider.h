// What the stack asks of a device to be commissioned: its setup passcode and discriminator, and the SPAKE2+
// verifier parameters. The application installs the provider the platform supplies.
#pragma once

#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace DeviceLayer {

class CommissionableDataProvider {
  public:
    virtual CHIP_ERROR GetSetupDiscriminator(uint16_t& setupDiscriminator) = 0;
    virtual CHIP_ERROR SetSetupDiscriminator(uint16_t setupDiscriminator) = 0;
    virtual CHIP_ERROR GetSpake2pIterationCount(uint32_t& iterationCount) = 0;
    virtual CHIP_ERROR GetSpake2pSalt(MutableByteSpan& saltBuf) = 0;
    virtual CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& verifierBuf, size_t& outVerifierLen) = 0;
    virtual CHIP_ERROR GetSetupPasscode(uint32_t& setupPasscode) = 0;
    virtual CHIP_ERROR SetSetupPasscode(uint32_t setupPasscode) = 0;

  protected:
    // Static objects on the chip, never deleted through this interface: no deleting destructor.
    ~CommissionableDataProvider() = default;
};

namespace Internal {
inline CommissionableDataProvider*& CommissionableDataProviderSlot() {
    static CommissionableDataProvider* provider = nullptr;
    return provider;
}
}  // namespace Internal

inline void SetCommissionableDataProvider(CommissionableDataProvider* provider) {
    if (provider != nullptr) Internal::CommissionableDataProviderSlot() = provider;
}
inline CommissionableDataProvider* GetCommissionableDataProvider() {
    return Internal::CommissionableDataProviderSlot();
}

}  // namespace DeviceLayer
}  // namespace chip
