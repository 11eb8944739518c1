// What the simulated device's benchmarks measure against: the host link's limit, and the host CPU time the
// simulation spends.
#pragma once

#include <sys/resource.h>

namespace bench {

// 1024-byte link frames of 10 bits a byte at 11.25 Mbaud.
constexpr double kWireFramesPerSecond = 11'250'000.0 / (1024 * 10);

// CPU seconds this process has used so far.
inline double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace bench
