// Debug support: the hook of the crash path, and the chip's debug output as a log handler.
#pragma once

#include "orvo/core/log.h"

#ifdef __cplusplus
extern "C" {
#endif

// Called by the crash path before the final halt.
void orvo_hal_debug_enable(void);

// The log's way out until the log UART carries it: the debug output (ITM stimulus port 0), a byte at a time.
extern const OrvoLogHandler orvo_hal_debug_log_handler;

#ifdef __cplusplus
}
#endif
