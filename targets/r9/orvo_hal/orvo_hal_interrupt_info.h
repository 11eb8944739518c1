// What the interrupt layer keeps for the Kernel's reports: the time spent in interrupts and the names of
// exceptions. It lies beneath the Kernel, apart from the handler table above it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Processor cycles spent in the table's handlers and in the tick, wrapping.
uint32_t orvo_hal_interrupt_get_time_in_isr_total(void);

// Adds a handler's cycles to that total (the interrupt layer's dispatcher).
void orvo_hal_interrupt_account_cycles(uint32_t cycles);

// The exception's name, or null for a number without an interrupt.
const char* orvo_hal_interrupt_get_name(uint32_t exception_number);

#ifdef __cplusplus
}
#endif
