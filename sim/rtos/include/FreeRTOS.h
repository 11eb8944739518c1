// The scheduler API the Kernel is built on: base types, configuration and port macros.
// Implemented by the simulation's own scheduler on the simulated core.
#pragma once

#include <stddef.h>
#include <stdint.h>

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

#define configTICK_RATE_HZ 1000u
#define configMAX_PRIORITIES 32u
#define configMAX_TASK_NAME_LEN 32u
#define configMINIMAL_STACK_SIZE 512u
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 3
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
#define configTIMER_TASK_PRIORITY (configMAX_PRIORITIES - 1)
#define configTIMER_QUEUE_LENGTH 16u
#define configTIMER_TASK_STACK_DEPTH 512u
// Interrupt priorities as register values (6 implemented bits): kernel interrupts run at logical
// priority 15; BASEPRI 0x14 (logical 5) holds off every interrupt that may call the scheduler.
#define configKERNEL_INTERRUPT_PRIORITY 0x3Cu
#define configMAX_SYSCALL_INTERRUPT_PRIORITY 0x14u

#define pdMS_TO_TICKS(ms) ((TickType_t)(((uint64_t)(ms) * configTICK_RATE_HZ) / 1000u))
#define pdTICKS_TO_MS(ticks) ((uint32_t)(((uint64_t)(ticks) * 1000u) / configTICK_RATE_HZ))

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
