// Names of the processor's exceptions, for crash reports.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The exception's name, or null for a number without one.
const char* orvo_hal_interrupt_get_name(uint32_t exception_number);

// Total time spent in interrupt handlers, in cycles.
uint32_t orvo_hal_interrupt_get_time_in_isr_total(void);

#ifdef __cplusplus
}
#endif
