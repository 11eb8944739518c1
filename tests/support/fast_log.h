// A device that logs as much as it does in use, but faster: at its usual rate, the firmware waiting for each
// byte to leave takes a large part of a long run's time. Fuzz runs log at this rate, and a system test that
// replays what one found needs the same timing.
#pragma once

#include <stdint.h>

#include "orvo/core/kernel.h"
#include "orvo_hal_serial_control.h"

namespace test {

constexpr uint32_t kFastLogBaudRate = 4000000;
// The Init thread sets the log's rate within its first milliseconds, before the services start.
constexpr uint32_t kFastLogDelayMs = 10;

// On a firmware thread started beside Init: once Init has set the log up, raises its rate.
inline void raise_log_rate() {
    orvo_delay_ms(kFastLogDelayMs);
    orvo_hal_serial_control_set_logging_config(OrvoHalSerialIdUlpuart, kFastLogBaudRate);
}

}  // namespace test
