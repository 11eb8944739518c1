// The SDK's system layer: software timers and deferred work, implemented by the platform.
#pragma once

#include "lib/core/CHIPError.h"
#include "system/SystemClock.h"

namespace chip {
namespace System {

class Layer;
using TimerCompleteCallback = void (*)(Layer* aLayer, void* appState);

class Layer {
  public:
    virtual CHIP_ERROR Init() = 0;
    virtual void Shutdown() = 0;
    virtual bool IsInitialized() const = 0;
    virtual CHIP_ERROR StartTimer(Clock::Timeout aDelay, TimerCompleteCallback aComplete,
                                  void* aAppState) = 0;
    virtual CHIP_ERROR ExtendTimerTo(Clock::Timeout aDelay, TimerCompleteCallback aComplete,
                                     void* aAppState) = 0;
    virtual bool IsTimerActive(TimerCompleteCallback onComplete, void* appState) = 0;
    virtual Clock::Timeout GetRemainingTime(TimerCompleteCallback onComplete, void* appState) = 0;
    virtual void CancelTimer(TimerCompleteCallback aOnComplete, void* aAppState) = 0;
    virtual CHIP_ERROR ScheduleWork(TimerCompleteCallback aComplete, void* aAppState) = 0;

  protected:
    // Static objects on the chip, never deleted through this interface: no deleting destructor.
    ~Layer() = default;
};

}  // namespace System
}  // namespace chip
