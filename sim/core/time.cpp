/*
 * Converts between text and nanosecond Time. parse_duration reads a non-negative number with
 * strtod and scales it by a unit suffix, which may also be "min"; format_time prints seconds with
 * six decimal places.
 */
#include "sim/time.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace sim {

std::optional<Time> parse_duration(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = strtod(text.c_str(), &end);
    if (end == text.c_str() || value < 0) return std::nullopt;
    const std::string unit(end);
    double scale;
    if (unit.empty() || unit == "s")
        scale = kSecond;
    else if (unit == "ms")
        scale = kMillisecond;
    else if (unit == "us")
        scale = kMicrosecond;
    else if (unit == "ns")
        scale = 1;
    else if (unit == "m" || unit == "min")
        scale = 60.0 * kSecond;
    else if (unit == "h")
        scale = 3600.0 * kSecond;
    else
        return std::nullopt;
    // Rounds to the nearest nanosecond: "1.5us" gives 1.5 * 1000 + 0.5 = 1500.5, which is stored
    // as 1500.
    return static_cast<Time>(value * scale + 0.5);
}

std::string format_time(Time t) {
    char text[48];
    // Digits below the microsecond are dropped: 1,234,567,890 ns prints as 1.234567s.
    snprintf(text, sizeof text, "%" PRIu64 ".%06" PRIu64 "s", t / kSecond, (t % kSecond) / kMicrosecond);
    return text;
}

}  // namespace sim
