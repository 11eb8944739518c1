// The platform manager of this port: the Kernel-based generic part, the stack start-up and the hourly
// operational-hours count.
#include "platform/PlatformManager.h"  // first: it includes this file back once the front end is declared

#ifndef TAVI_PLATFORM_MANAGER_IMPL_H
#define TAVI_PLATFORM_MANAGER_IMPL_H

#include "GenericPlatformManagerImpl_Orvo.h"
#include "orvo/core/mutex.h"
#include "system/SystemLayer.h"

namespace chip {
namespace DeviceLayer {

class PlatformManagerImpl final : public PlatformManager,
                                  public Internal::GenericPlatformManagerImpl_Orvo<PlatformManagerImpl> {
    friend class PlatformManager;
    friend class Internal::GenericPlatformManagerImpl<PlatformManagerImpl>;
    friend class Internal::GenericPlatformManagerImpl_Orvo<PlatformManagerImpl>;
    friend PlatformManager& PlatformMgr();
    friend PlatformManagerImpl& PlatformMgrImpl();

  public:
    static constexpr uint32_t kOperationalHoursPeriodSeconds = 3600;

    // The elliptic-curve code's random source: `size` bytes from the platform generator, serialised by
    // rngMutexHandle. Returns `size`, or 0 on failure.
    static unsigned uECC_RNG_Function(uint8_t* dest, unsigned size);
    static void UpdateOperationalHours(System::Layer* systemLayer, void* appState);

    System::Clock::Timestamp StartTime() const { return mStartTime; }

    // Runs the expired stack timers (the system layer's); the loop calls it when the wake-up timer expires.
    CHIP_ERROR HandlePlatformTimer();

  private:
    CHIP_ERROR _InitChipStack();

    System::Clock::Timestamp mStartTime{0};

    static PlatformManagerImpl sInstance;
    static OrvoMutex* rngMutexHandle;
};

}  // namespace DeviceLayer
}  // namespace chip

#endif
