// Frame times on a serial wire, exact over long back-to-back streams.
#pragma once

#include <cstdint>

#include "sim/time.h"

namespace sim::soc {

// The duration of one frame as a fraction of nanoseconds (num / den); den 0 means the wire cannot run.
struct FrameTiming {
    uint64_t num = 0;
    uint64_t den = 0;
    bool valid() const { return num && den; }
    bool operator==(const FrameTiming&) const = default;
    Time frames(uint64_t count) const {
        return static_cast<Time>((static_cast<unsigned __int128>(count) * num + den - 1) / den);
    }
};

// Frame end times of a transmitter: frames that follow each other without a gap are placed on one grid from
// the start of the stream, so rounding does not accumulate.
class WireStream {
  public:
    Time next_end(Time start, FrameTiming timing) {
        if (!(start == last_end_ && timing == timing_)) {
            origin_ = start;
            count_ = 0;
            timing_ = timing;
        }
        ++count_;
        last_end_ = origin_ + timing_.frames(count_);
        return last_end_;
    }

  private:
    Time origin_ = 0;
    Time last_end_ = kForever;
    uint64_t count_ = 0;
    FrameTiming timing_;
};

}  // namespace sim::soc
