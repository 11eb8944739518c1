// The SDK's clock: durations in chrono types, and the clock interface the port implements.
#pragma once

#include <chrono>
#include <stdint.h>

#include "lib/core/CHIPError.h"

namespace chip {
namespace System {
namespace Clock {

using Microseconds64 = std::chrono::duration<uint64_t, std::micro>;
using Milliseconds64 = std::chrono::duration<uint64_t, std::milli>;
using Milliseconds32 = std::chrono::duration<uint32_t, std::milli>;
using Seconds32 = std::chrono::duration<uint32_t>;
using Timestamp = Milliseconds64;
using Timeout = Milliseconds32;

inline constexpr Timeout kZero{0};

class ClockBase {
  public:
    virtual Microseconds64 GetMonotonicMicroseconds64() = 0;
    virtual Milliseconds64 GetMonotonicMilliseconds64() = 0;
    virtual CHIP_ERROR GetClock_RealTime(Microseconds64& aCurTime) = 0;
    virtual CHIP_ERROR GetClock_RealTimeMS(Milliseconds64& aCurTime) = 0;
    virtual CHIP_ERROR SetClock_RealTime(Microseconds64 aNewCurTime) = 0;
    Timestamp GetMonotonicTimestamp() { return GetMonotonicMilliseconds64(); }

  protected:
    // Static objects on the chip, never deleted through this interface: no deleting destructor.
    ~ClockBase() = default;
};

// The platform's clock (the port implements its operations).
class ClockImpl : public ClockBase {
  public:
    Microseconds64 GetMonotonicMicroseconds64() override;
    Milliseconds64 GetMonotonicMilliseconds64() override;
    CHIP_ERROR GetClock_RealTime(Microseconds64& aCurTime) override;
    CHIP_ERROR GetClock_RealTimeMS(Milliseconds64& aCurTime) override;
    CHIP_ERROR SetClock_RealTime(Microseconds64 aNewCurTime) override;
};

// Both supplied by the port.
CHIP_ERROR InitClock_RealTime();
Microseconds64 GetClock_Monotonic();

}  // namespace Clock

// The one clock of the stack.
Clock::ClockBase& SystemClock();

}  // namespace System
}  // namespace chip
