// The timer task: deferred work handed over from interrupts.
#pragma once

#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

// A pended function receives parameter1 and parameter2 exactly as they were passed to the pend
// call.
typedef void (*PendedFunction_t)(void*, uint32_t);

BaseType_t xTimerPendFunctionCall(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                  TickType_t timeout);
// Called from an interrupt, this takes no timeout and reports the need to switch through woken.
BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                         BaseType_t* woken);
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);

#ifdef __cplusplus
}
#endif
