// The template's operations (included by GenericPlatformManagerImpl_Orvo.h only).
#pragma once

#include "orvo/core/check.h"
#include "orvo/core/kernel.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Orvo<ImplClass>::_InitChipStack() {
    vTaskSetTimeOutState(&mNextTimerBaseTime);
    mNextTimerDurationTicks = 0;
    mChipTimerActive = false;
    mEventLoopTask = orvo_thread_get_current();
    CreateLockAndQueue();
    mShouldRunEventLoop.store(false);
    return GenericPlatformManagerImpl<ImplClass>::_InitChipStack();
}

template <class ImplClass>
void GenericPlatformManagerImpl_Orvo<ImplClass>::_LockChipStack() {
    orvo_check(orvo_mutex_acquire(mChipStackLock, OrvoWaitForever) == OrvoStatusOk);
}

template <class ImplClass>
void GenericPlatformManagerImpl_Orvo<ImplClass>::_UnlockChipStack() {
    orvo_check(orvo_mutex_release(mChipStackLock) == OrvoStatusOk);
}

template <class ImplClass>
bool GenericPlatformManagerImpl_Orvo<ImplClass>::_IsChipStackLockedByCurrentThread() const {
    if (mEventLoopTask == nullptr || mChipStackLock == nullptr) return true;
    return orvo_mutex_get_owner(mChipStackLock) == static_cast<OrvoThreadId>(orvo_thread_get_current());
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Orvo<ImplClass>::_PostEvent(const ChipDeviceEvent* event) {
    if (mChipEventQueue == nullptr) return CHIP_ERROR_INTERNAL;
    const OrvoStatus status = orvo_message_queue_put(mChipEventQueue, event, 1);
    if (status == OrvoStatusOk) return CHIP_NO_ERROR;
    ChipLogError(DeviceLayer, "Failed to post event to CHIP Platform event queue");
    return ChipError(ChipError::Range::kOS, static_cast<uint32_t>(status));
}

template <class ImplClass>
void GenericPlatformManagerImpl_Orvo<ImplClass>::_RunEventLoop() {
    _LockChipStack();
    bool expected = false;
    if (!mShouldRunEventLoop.compare_exchange_strong(expected, true)) {
        ChipLogError(DeviceLayer, "Error trying to run the event loop while it is already running");
        _UnlockChipStack();
        return;
    }
    while (mShouldRunEventLoop.load()) {
        uint32_t wait = OrvoWaitForever;
        if (mChipTimerActive) {
            // Counts the remaining ticks down and restarts the base time while the timer runs.
            if (xTaskCheckForTimeOut(&mNextTimerBaseTime, &mNextTimerDurationTicks) == pdTRUE) {
                mChipTimerActive = false;
                CHIP_ERROR err = Impl()->HandlePlatformTimer();
                if (err != CHIP_NO_ERROR)
                    ChipLogError(DeviceLayer, "Error handling CHIP timers: %lx", ChipErrorFormat(err));
                wait = 0;
            } else {
                wait = mNextTimerDurationTicks;
            }
        }

        ChipDeviceEvent event;
        _UnlockChipStack();
        const OrvoStatus status = orvo_message_queue_get(mChipEventQueue, &event, wait);
        _LockChipStack();
        if (status == OrvoStatusOk) DispatchPending(event);
    }
    _UnlockChipStack();
}

template <class ImplClass>
void GenericPlatformManagerImpl_Orvo<ImplClass>::DispatchPending(ChipDeviceEvent& event) {
    do {
        Impl()->_DispatchEvent(&event);
    } while (orvo_message_queue_get(mChipEventQueue, &event, 0) == OrvoStatusOk);
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Orvo<ImplClass>::_StartChipTimer(System::Clock::Timeout delay) {
    mChipTimerActive = true;
    vTaskSetTimeOutState(&mNextTimerBaseTime);
    mNextTimerDurationTicks = orvo_ms_to_ticks(delay.count());
    if (orvo_thread_get_current() != mEventLoopTask) {
        ChipDeviceEvent event{};
        event.Type = DeviceEventType::kNoOp;
        return _PostEvent(&event);
    }
    return CHIP_NO_ERROR;
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
