/*
 * Serves the commissioning values by reading them from the crypto key storage under the Matter
 * setup key type. The discriminator, passcode and SPAKE2+ iteration count are loaded as numbers,
 * and the salt and verifier as byte blobs into caller buffers. GetCommissionableDataProvider hands
 * out one static instance.
 */
#include "TAVICommissionableDataProvider.h"

#include "CryptoStorage.h"

namespace chip {
namespace DeviceLayer {
namespace TAVI {

CHIP_ERROR CommissionableDataProviderImpl::GetSetupDiscriminator(uint16_t& setupDiscriminator) {
    return LoadCryptoStorageNumber(OrvoHalCryptoKeyTypeMatterSetup, KeyId::SetupDiscriminator,
                                   setupDiscriminator);
}

// The discriminator and passcode cannot be changed at run time, so both setters refuse with
// CHIP_ERROR_NOT_IMPLEMENTED.
CHIP_ERROR CommissionableDataProviderImpl::SetSetupDiscriminator(uint16_t) {
    return CHIP_ERROR_NOT_IMPLEMENTED;
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pIterationCount(uint32_t& iterationCount) {
    return LoadCryptoStorageNumber(OrvoHalCryptoKeyTypeMatterSetup, KeyId::SPAKE2PIterCount, iterationCount);
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pSalt(MutableByteSpan& saltBuf) {
    return LoadCryptoStorageKey(OrvoHalCryptoKeyTypeMatterSetup, KeyId::SPAKE2PSalt, saltBuf);
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pVerifier(MutableByteSpan& verifierBuf,
                                                              size_t& outVerifierLen) {
    CHIP_ERROR err =
        LoadCryptoStorageKey(OrvoHalCryptoKeyTypeMatterSetup, KeyId::SPAKE2PVerifier, verifierBuf);
    // outVerifierLen is copied from verifierBuf's size after the load, and it is set even when err
    // reports a failure.
    outVerifierLen = verifierBuf.size();
    return err;
}

CHIP_ERROR CommissionableDataProviderImpl::GetSetupPasscode(uint32_t& setupPasscode) {
    return LoadCryptoStorageNumber(OrvoHalCryptoKeyTypeMatterSetup, KeyId::SetupPasscode, setupPasscode);
}

CHIP_ERROR CommissionableDataProviderImpl::SetSetupPasscode(uint32_t) {
    return CHIP_ERROR_NOT_IMPLEMENTED;
}

// A function-local static is built on the first call, and every caller gets the same object.
CommissionableDataProvider* GetCommissionableDataProvider() {
    static CommissionableDataProviderImpl provider;
    return &provider;
}

}  // namespace TAVI
}  // namespace DeviceLayer
}  // namespace chip
