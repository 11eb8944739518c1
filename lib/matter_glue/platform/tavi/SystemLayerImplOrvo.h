// The stack's system layer on this port: software timers in a fixed pool of 32 nodes, sorted by awaken time,
// driven by the platform manager's one wake-up timer; deferred work as lambda events.
#pragma once

#include "system/SystemLayer.h"
#include "system/SystemTimer.h"

namespace chip {
namespace System {

class LayerImplOrvo : public Layer {
  public:
    static constexpr size_t kTimerPoolSize = 32;
    // At most this many expired timers run in one pass of the event loop.
    static constexpr unsigned kMaxTimersPerPass = 32;

    CHIP_ERROR Init() override;
    void Shutdown() override;
    bool IsInitialized() const override { return mLayerState.IsInitialized(); }
    CHIP_ERROR StartTimer(Clock::Timeout delay, TimerCompleteCallback onComplete, void* appState) override;
    CHIP_ERROR ExtendTimerTo(Clock::Timeout delay, TimerCompleteCallback onComplete, void* appState) override;
    bool IsTimerActive(TimerCompleteCallback onComplete, void* appState) override;
    Clock::Timeout GetRemainingTime(TimerCompleteCallback onComplete, void* appState) override;
    void CancelTimer(TimerCompleteCallback onComplete, void* appState) override;
    CHIP_ERROR ScheduleWork(TimerCompleteCallback onComplete, void* appState) override;

    CHIP_ERROR HandlePlatformTimer();
    CHIP_ERROR StartPlatformTimer(Clock::Timeout delay);

    size_t TimersInUse() const { return mTimerPool.Allocated(); }

  private:
    TimerPool<TimerList::Node, kTimerPoolSize> mTimerPool;
    TimerList mTimerList;
    bool mHandlingTimerComplete = false;
    ObjectLifeCycle mLayerState;
};

}  // namespace System
}  // namespace chip
