// The scheduler API the Kernel is built on: base types and port macros. The configuration is the
// firmware's own (FreeRTOSConfig.h). Implemented by the simulation's own scheduler on the simulated core.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOSConfig.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t TickType_t;
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t StackType_t;

#define portMAX_DELAY ((TickType_t)0xFFFFFFFFu)
#define portTICK_PERIOD_MS 1
#define portSTACK_TYPE uint32_t
#define portBYTE_ALIGNMENT 8

#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdPASS pdTRUE
#define pdFAIL pdFALSE
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)

#define pdMS_TO_TICKS(ms) ((TickType_t)(((uint64_t)(ms)*configTICK_RATE_HZ) / 1000u))
#define pdTICKS_TO_MS(ticks) ((uint32_t)(((uint64_t)(ticks)*1000u) / configTICK_RATE_HZ))

// Opaque storage for statically created objects (sizes cover the scheduler's own records).
typedef struct {
    void* opaque[64];
} StaticTask_t;
typedef struct {
    void* opaque[16];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;
typedef struct {
    void* opaque[8];
} StaticEventGroup_t;
typedef struct {
    void* opaque[12];
} StaticStreamBuffer_t;

// Port: yields, critical sections and interrupt masking.
void vPortYield(void);
void vPortEnterCritical(void);
void vPortExitCritical(void);
uint32_t ulPortRaiseBASEPRI(void);
void vPortSetBASEPRI(uint32_t value);
BaseType_t xPortIsInsideInterrupt(void);

#define portYIELD() vPortYield()
#define portYIELD_WITHIN_API() vPortYield()
#define portEND_SWITCHING_ISR(woken) \
    do {                             \
        if (woken) vPortYield();     \
    } while (0)
#define portYIELD_FROM_ISR(woken) portEND_SWITCHING_ISR(woken)
#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortRaiseBASEPRI()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortSetBASEPRI(x)
#define portDISABLE_INTERRUPTS() ((void)ulPortRaiseBASEPRI())
#define portENABLE_INTERRUPTS() vPortSetBASEPRI(0)

// The board's clock for run-time statistics (the default counts core cycles).
uint32_t ulApplicationGetRunTimeCounterValue(void);

#ifdef __cplusplus
}
#endif
