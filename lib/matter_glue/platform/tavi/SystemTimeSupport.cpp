// The stack's clock: monotonic time from the scheduler's ticks (with the tick counter's overflow count as the
// high word), real time as an offset from boot.
#include "FreeRTOS.h"
#include "orvo/core/kernel.h"
#include "system/SystemClock.h"
#include "task.h"

namespace chip {
namespace System {
namespace Clock {

namespace {

// Real time at boot, microseconds since the Unix epoch; 0: unknown.
uint64_t sBootTimeUS = 0;
// The overflow count last seen outside an interrupt.
BaseType_t sNumOfOverflows = 0;

// 2000-01-01T00:00:00Z, the start of the Matter epoch, in microseconds since the Unix epoch.
constexpr uint64_t kMatterEpochUS = 946684800000000ull;

}  // namespace

ClockImpl gClockImpl;

uint64_t get_ticks_since_boot() {
    if (orvo::in_isr()) {
        const TickType_t ticks = xTaskGetTickCountFromISR();
        return (static_cast<uint64_t>(static_cast<uint32_t>(sNumOfOverflows)) << 32) | ticks;
    }
    TimeOut_t now;
    vTaskSetTimeOutState(&now);
    sNumOfOverflows = now.xOverflowCount;
    return (static_cast<uint64_t>(static_cast<uint32_t>(now.xOverflowCount)) << 32) | now.xTimeOnEntering;
}

Microseconds64 ClockImpl::GetMonotonicMicroseconds64() {
    return Microseconds64(get_ticks_since_boot() * 1000000u / orvo_kernel_get_tick_frequency());
}

Milliseconds64 ClockImpl::GetMonotonicMilliseconds64() {
    return Milliseconds64(get_ticks_since_boot() * 1000u / orvo_kernel_get_tick_frequency());
}

CHIP_ERROR ClockImpl::GetClock_RealTime(Microseconds64& aCurTime) {
    (void)aCurTime;
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR ClockImpl::GetClock_RealTimeMS(Milliseconds64& aCurTime) {
    if (sBootTimeUS == 0) return CHIP_ERROR_REAL_TIME_NOT_SYNCED;
    aCurTime = Milliseconds64((sBootTimeUS + GetMonotonicMicroseconds64().count()) / 1000u);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ClockImpl::SetClock_RealTime(Microseconds64 aNewCurTime) {
    const uint64_t sinceBoot = GetMonotonicMicroseconds64().count();
    sBootTimeUS = aNewCurTime.count() > sinceBoot ? aNewCurTime.count() - sinceBoot : 0;
    return CHIP_NO_ERROR;
}

CHIP_ERROR InitClock_RealTime() {
    return gClockImpl.SetClock_RealTime(Microseconds64(kMatterEpochUS));
}

Microseconds64 GetClock_Monotonic() {
    return gClockImpl.GetMonotonicMicroseconds64();
}

}  // namespace Clock

Clock::ClockBase& SystemClock() {
    return Clock::gClockImpl;
}

}  // namespace System
}  // namespace chip
