/*
 * Starts the stack on this port and supplies its singletons: the platform manager and a system
 * layer backed by a file-static LayerImplOrvo. Start-up runs in this order: event lock and queue,
 * key-value store, real-time clock, the random-source mutex for the elliptic-curve code, the
 * generic Orvo start-up, and the first operational-hours timer. That timer re-arms itself every
 * time it fires.
 */
#include "platform/PlatformManager.h"

#include "CHIPCryptoPALTinyCrypt.h"
#include "KeyValueStoreManagerImpl.h"
#include "SystemLayerImplOrvo.h"
#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/logging/CHIPLogging.h"
#include "orvo/core/check.h"
#include "platform/ConfigurationManager.h"
#include "system/SystemClock.h"

namespace chip {
namespace DeviceLayer {

namespace {
System::LayerImplOrvo sSystemLayer;
}  // namespace

PlatformManagerImpl PlatformManagerImpl::sInstance;
OrvoMutex* PlatformManagerImpl::rngMutexHandle = nullptr;

PlatformManager& PlatformMgr() {
    return PlatformManagerImpl::sInstance;
}
PlatformManagerImpl& PlatformMgrImpl() {
    return PlatformManagerImpl::sInstance;
}
System::Layer& SystemLayer() {
    return sSystemLayer;
}

CHIP_ERROR PlatformManagerImpl::_InitChipStack() {
    // The key-value store's clean-up thread takes the stack lock, and start-up may post events: both must
    // exist before the first step.
    CreateLockAndQueue();

    ReturnErrorOnFailure(PersistedStorage::KeyValueStoreMgrImpl().Init());
    ReturnErrorOnFailure(System::Clock::InitClock_RealTime());

    // The mutex is made only once; a later start-up reuses it.
    if (rngMutexHandle == nullptr) rngMutexHandle = orvo_mutex_alloc(OrvoMutexTypeNormal);
    Crypto::SetEccRandomSource(uECC_RNG_Function);

    ReturnErrorOnFailure(GenericPlatformManagerImpl_Orvo<PlatformManagerImpl>::_InitChipStack());

    // The timer is started under the stack lock, and its result is the result of start-up.
    _LockChipStack();
    CHIP_ERROR err = SystemLayer().StartTimer(System::Clock::Seconds32(kOperationalHoursPeriodSeconds),
                                              UpdateOperationalHours, nullptr);
    _UnlockChipStack();
    return err;
}

unsigned PlatformManagerImpl::uECC_RNG_Function(uint8_t* dest, unsigned size) {
    orvo_check(orvo_mutex_acquire(rngMutexHandle, OrvoWaitForever) == OrvoStatusOk);
    const CHIP_ERROR err = Crypto::DRBG_get_bytes(dest, size);
    orvo_check(orvo_mutex_release(rngMutexHandle) == OrvoStatusOk);
    return err == CHIP_NO_ERROR ? size : 0;
}

void PlatformManagerImpl::UpdateOperationalHours(System::Layer* systemLayer, void* appState) {
    (void)appState;
    uint32_t hours = 0;
    // Adds one per period: a stored 41 becomes 42. On a read failure nothing is stored, but the
    // timer is still re-armed, so counting goes on in the next period.
    if (ConfigurationMgr().GetTotalOperationalHours(hours) == CHIP_NO_ERROR)
        ConfigurationMgr().StoreTotalOperationalHours(hours + 1);
    else
        ChipLogError(DeviceLayer, "Failed to get total operational hours of the Node");
    systemLayer->StartTimer(System::Clock::Seconds32(kOperationalHoursPeriodSeconds), UpdateOperationalHours,
                            nullptr);
}

CHIP_ERROR PlatformManagerImpl::HandlePlatformTimer() {
    return sSystemLayer.HandlePlatformTimer();
}

}  // namespace DeviceLayer
}  // namespace chip
