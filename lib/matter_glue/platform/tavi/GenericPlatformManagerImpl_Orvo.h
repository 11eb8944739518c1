// The platform manager on the Kernel: the stack lock (a normal mutex), the 64-event queue, the one wake-up
// timer on the scheduler's time-out bookkeeping, and the event loop on the thread that initialised the stack.
#pragma once

#include <atomic>

#include "FreeRTOS.h"
#include "orvo/core/base.h"
#include "orvo/core/message_queue.h"
#include "orvo/core/mutex.h"
#include "orvo/core/thread.h"
#include "platform/internal/GenericPlatformManagerImpl.h"
#include "task.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

inline constexpr uint32_t kChipEventQueueLength = 64;

template <class ImplClass>
class GenericPlatformManagerImpl_Orvo : public GenericPlatformManagerImpl<ImplClass> {
  protected:
    TimeOut_t mNextTimerBaseTime{};
    uint32_t mNextTimerDurationTicks = 0;
    bool mChipTimerActive = false;
    OrvoThread* mEventLoopTask = nullptr;
    OrvoMutex* mChipStackLock = nullptr;
    OrvoMessageQueue* mChipEventQueue = nullptr;
    std::atomic<bool> mShouldRunEventLoop{false};

    // Creates the stack lock and the event queue if they do not exist yet (an existing queue is emptied).
    // Called before anything at start-up can take the lock or post an event.
    void CreateLockAndQueue() {
        if (mChipStackLock == nullptr) mChipStackLock = orvo_mutex_alloc(OrvoMutexTypeNormal);
        if (mChipEventQueue != nullptr)
            orvo_message_queue_reset(mChipEventQueue);
        else
            mChipEventQueue = orvo_message_queue_alloc(kChipEventQueueLength, sizeof(ChipDeviceEvent));
    }

    CHIP_ERROR _InitChipStack();
    void _LockChipStack();
    void _UnlockChipStack();
    bool _IsChipStackLockedByCurrentThread() const;
    CHIP_ERROR _PostEvent(const ChipDeviceEvent* event);
    CHIP_ERROR _PostBackgroundEvent(const ChipDeviceEvent* event) { return _PostEvent(event); }
    void _RunEventLoop();
    CHIP_ERROR _StartChipTimer(System::Clock::Timeout delay);

  private:
    ImplClass* Impl() { return static_cast<ImplClass*>(this); }
    void DispatchPending(ChipDeviceEvent& event);
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip

#include "GenericPlatformManagerImpl_Orvo.ipp"
