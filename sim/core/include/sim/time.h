// Virtual time: a 64-bit count of nanoseconds since the simulated chip was powered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

using Time = uint64_t;

constexpr Time kNanosecond = 1;
constexpr Time kMicrosecond = 1000;
constexpr Time kMillisecond = 1000 * kMicrosecond;
constexpr Time kSecond = 1000 * kMillisecond;
constexpr Time kForever = UINT64_MAX;

constexpr Time us(uint64_t n) {
    return n * kMicrosecond;
}
constexpr Time ms(uint64_t n) {
    return n * kMillisecond;
}
constexpr Time seconds(uint64_t n) {
    return n * kSecond;
}

// Parses durations such as "250ms", "10s", "2m", "1h", "500us", "42ns"; a bare number is seconds.
std::optional<Time> parse_duration(const std::string& text);
std::string format_time(Time t);

}  // namespace sim
