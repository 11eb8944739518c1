/*
 * Implements the stack's timer and deferred-work layer on top of the platform manager's single
 * wake-up timer. StartTimer first drops any pending timer with the same callback and argument. It
 * then takes a node from the pool, inserts it into the timer list, and arms the platform timer
 * when Add returns that node and no timer callback is running. When the platform timer fires,
 * HandlePlatformTimer runs the due timers, at most kMaxTimersPerPass of them, and re-arms for the
 * earliest one left. ScheduleWork borrows a pool node and posts it as a lambda event. StartTimer,
 * ExtendTimerTo, CancelTimer and ScheduleWork check that the stack lock is held; if it is not,
 * AssertLocked logs the site and crashes.
 */
#include "SystemLayerImplOrvo.h"

#include "lib/support/logging/CHIPLogging.h"
#include "orvo/core/check.h"
#include "platform/PlatformManager.h"

namespace chip {
namespace System {

namespace {

// The SDK's lock assertion: the stack's timers are touched only with the stack lock held.
#define assertChipStackLockedByCurrentThread() AssertLocked(__FILE__, __LINE__)

void AssertLocked(const char* file, int line) {
    if (!DeviceLayer::PlatformMgr().IsChipStackLockedByCurrentThread()) {
        ChipLogError(DeviceLayer, "Chip stack locking error at '%s:%d'. Code is unsafe/racy", file, line);
        orvo_crash("Chip stack locking error");
    }
}

Clock::Timestamp Now() {
    return SystemClock().GetMonotonicTimestamp();
}

}  // namespace

CHIP_ERROR LayerImplOrvo::Init() {
    if (!mLayerState.SetInitializing()) return CHIP_ERROR_INCORRECT_STATE;
    mLayerState.SetInitialized();
    return CHIP_NO_ERROR;
}

void LayerImplOrvo::Shutdown() {
    if (mLayerState.SetShuttingDown()) {
        mLayerState.SetShutdown();
        mLayerState.Reset();
    }
}

CHIP_ERROR LayerImplOrvo::StartTimer(Clock::Timeout delay, TimerCompleteCallback onComplete, void* appState) {
    assertChipStackLockedByCurrentThread();
    if (!IsInitialized()) return CHIP_ERROR_INCORRECT_STATE;

    // Cancelling first keeps at most one pending timer per (callback, argument) pair, so a
    // repeated start moves the deadline.
    CancelTimer(onComplete, appState);
    TimerList::Node* timer = mTimerPool.Create(*this, Now() + delay, onComplete, appState);
    if (timer == nullptr) return CHIP_ERROR_NO_MEMORY;
    // While a callback is running, the re-arm at the end of HandlePlatformTimer covers the new
    // timer instead.
    if (mTimerList.Add(timer) == timer && !mHandlingTimerComplete) return StartPlatformTimer(delay);
    return CHIP_NO_ERROR;
}

CHIP_ERROR LayerImplOrvo::ExtendTimerTo(Clock::Timeout delay, TimerCompleteCallback onComplete,
                                        void* appState) {
    if (delay == Clock::kZero) return CHIP_ERROR_INVALID_ARGUMENT;
    assertChipStackLockedByCurrentThread();
    // This only lengthens a timer. With 5 s left and a 3 s delay nothing changes; with 2 s left
    // the timer restarts at 3 s.
    if (GetRemainingTime(onComplete, appState) < delay) return StartTimer(delay, onComplete, appState);
    return CHIP_NO_ERROR;
}

bool LayerImplOrvo::IsTimerActive(TimerCompleteCallback onComplete, void* appState) {
    // A timer with zero time left counts as inactive.
    return GetRemainingTime(onComplete, appState) > Clock::kZero;
}

Clock::Timeout LayerImplOrvo::GetRemainingTime(TimerCompleteCallback onComplete, void* appState) {
    return mTimerList.GetRemainingTime(onComplete, appState, Now());
}

void LayerImplOrvo::CancelTimer(TimerCompleteCallback onComplete, void* appState) {
    assertChipStackLockedByCurrentThread();
    if (!IsInitialized()) return;
    if (TimerList::Node* timer = mTimerList.Remove(onComplete, appState)) mTimerPool.Release(timer);
}

CHIP_ERROR LayerImplOrvo::ScheduleWork(TimerCompleteCallback onComplete, void* appState) {
    assertChipStackLockedByCurrentThread();
    if (!IsInitialized()) return CHIP_ERROR_INCORRECT_STATE;

    // The node only carries (layer, callback, argument) through the small lambda event.
    TimerList::Node* node = mTimerPool.Create(*this, Now(), onComplete, appState);
    if (node == nullptr) return CHIP_ERROR_NO_MEMORY;
    auto* pool = &mTimerPool;
    CHIP_ERROR err = DeviceLayer::PlatformMgr().ScheduleLambda([pool, node] { pool->Invoke(node); });
    // If the event cannot be posted, the node goes back to the pool.
    if (err != CHIP_NO_ERROR) mTimerPool.Release(node);
    return err;
}

CHIP_ERROR LayerImplOrvo::StartPlatformTimer(Clock::Timeout delay) {
    if (!IsInitialized()) return CHIP_ERROR_INCORRECT_STATE;
    return DeviceLayer::PlatformMgr().StartChipTimer(delay);
}

CHIP_ERROR LayerImplOrvo::HandlePlatformTimer() {
    if (!IsInitialized()) return CHIP_ERROR_INCORRECT_STATE;

    // Timers due within the next millisecond count as expired; those their callbacks start wait for the
    // next pass.
    const Clock::Timestamp limit = Now() + Clock::Milliseconds64(1);
    // With more than 32 timers due, the rest wait for the next pass. Because they are overdue, the
    // re-arm below gets a zero delay.
    for (unsigned handled = 0; handled < kMaxTimersPerPass; ++handled) {
        TimerList::Node* timer = mTimerList.PopIfEarlier(limit);
        if (timer == nullptr) break;
        // The flag stops StartTimer from arming the platform timer from inside a callback.
        mHandlingTimerComplete = true;
        mTimerPool.Invoke(timer);
        mHandlingTimerComplete = false;
    }

    if (TimerList::Node* earliest = mTimerList.Earliest()) {
        const Clock::Timestamp now = Now();
        // An overdue earliest timer gives zero, which re-arms the platform timer to fire at once.
        const Clock::Timeout left =
            earliest->AwakenTime() > now
                ? Clock::Timeout(static_cast<uint32_t>((earliest->AwakenTime() - now).count()))
                : Clock::kZero;
        return StartPlatformTimer(left);
    }
    return CHIP_NO_ERROR;
}

}  // namespace System
}  // namespace chip
