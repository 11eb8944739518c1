// The processor's interrupt layer: a small table of dynamically installed handlers with fixed priorities,
// the time spent in interrupts, and the names of exceptions for crash reports.
#pragma once

#include <stdint.h>

#include "orvo_hal_interrupt_info.h"

#ifdef __cplusplus
extern "C" {
#endif

enum OrvoHalInterruptId : uint32_t {
    OrvoHalInterruptIdTimer0 = 0,
    OrvoHalInterruptIdTimer1 = 1,
    OrvoHalInterruptIdTimer2 = 2,
    OrvoHalInterruptIdTimer3 = 3,
    OrvoHalInterruptIdQEI = 4,
    OrvoHalInterruptIdMax = 5,
};

// Relative to the table's normal hardware priority 10 (a higher value is more urgent).
enum OrvoHalInterruptPriority : int32_t {
    OrvoHalInterruptPriorityLowest = -3,
    OrvoHalInterruptPriorityLower = -2,
    OrvoHalInterruptPriorityLow = -1,
    OrvoHalInterruptPriorityNormal = 0,
    OrvoHalInterruptPriorityHigh = 1,
    OrvoHalInterruptPriorityHigher = 2,
    OrvoHalInterruptPriorityHighest = 3,
    OrvoHalInterruptPriorityKamiSama = 6,
};

typedef void (*OrvoHalInterruptISR)(void* context);

// Exception priorities, enabled fault exceptions, the timed tick.
void orvo_hal_interrupt_init(void);

// Installs (or, with a null `isr`, removes) the handler of a table interrupt. An installed handler is never
// replaced: remove it first.
void orvo_hal_interrupt_set_isr_ex(OrvoHalInterruptId index, OrvoHalInterruptPriority priority,
                                   OrvoHalInterruptISR isr, void* context);
void orvo_hal_interrupt_set_isr(OrvoHalInterruptId index, OrvoHalInterruptISR isr, void* context);

#ifdef __cplusplus
}
#endif
