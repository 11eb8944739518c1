// Tasks, delays, notifications, thread-local slots, scheduler control and statistics.
#pragma once

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

// A handle is a pointer to the kernel's Task record, converted with reinterpret_cast, and the
// kernel checks a magic value in that record before it uses it.
typedef struct tskTaskControlBlock* TaskHandle_t;
typedef void (*TaskFunction_t)(void*);

// eRunning is reported only for the scheduler's current task, and a null or unrecognised handle
// gives eInvalid; every other task maps from its internal state.
typedef enum { eRunning = 0, eReady, eBlocked, eSuspended, eDeleted, eInvalid } eTaskState;

typedef enum {
    eNoAction = 0,
    eSetBits,
    eIncrement,
    eSetValueWithOverwrite,
    eSetValueWithoutOverwrite,
} eNotifyAction;

// Filled by vTaskSetTimeOutState: xOverflowCount holds the upper 32 bits of the 64-bit tick and
// xTimeOnEntering the lower 32, so a full wrap can be told apart from a short wait.
typedef struct {
    BaseType_t xOverflowCount;
    TickType_t xTimeOnEntering;
} TimeOut_t;

typedef struct {
    TaskHandle_t xHandle;
    const char* pcTaskName;
    UBaseType_t xTaskNumber;
    eTaskState eCurrentState;
    UBaseType_t uxCurrentPriority;
    UBaseType_t uxBasePriority;
    // For the running task this includes its current slice; the units are those of
    // ulApplicationGetRunTimeCounterValue.
    uint32_t ulRunTimeCounter;
    StackType_t* pxStackBase;   // lowest address of the stack
    StackType_t* pxEndOfStack;  // highest word of the stack
    // Filled from uxTaskGetStackHighWaterMark, which measures host stack use against the requested
    // size, and then cast to 16 bits.
    uint16_t usStackHighWaterMark;
} TaskStatus_t;

// xTaskGetSchedulerState checks "not started" first and reports suspended while any
// vTaskSuspendAll is still unmatched.
#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

// The idle task is created at this priority, so ready-bitmap bit 0 stands for idle-priority tasks.
#define tskIDLE_PRIORITY ((UBaseType_t)0)

// stack_depth is in words, and the task runs on a host stack sized from it; code, stack and
// task_buffer must all be non-null, and priority must be below configMAX_PRIORITIES.
TaskHandle_t xTaskCreateStatic(TaskFunction_t code, const char* name, uint32_t stack_depth, void* parameter,
                               UBaseType_t priority, StackType_t* stack, StaticTask_t* task_buffer);
void vTaskDelete(TaskHandle_t task);
void vTaskSuspend(TaskHandle_t task);
void vTaskResume(TaskHandle_t task);
BaseType_t xTaskResumeFromISR(TaskHandle_t task);
// Zero ticks does not block: it hands the core to another ready task of the same priority.
void vTaskDelay(TickType_t ticks);
// Returns pdFALSE without waiting when the target tick has already passed; previous_wake moves on
// by increment in both cases.
BaseType_t xTaskDelayUntil(TickType_t* previous_wake, TickType_t increment);
UBaseType_t uxTaskPriorityGet(TaskHandle_t task);
void vTaskPrioritySet(TaskHandle_t task, UBaseType_t priority);
eTaskState eTaskGetState(TaskHandle_t task);

// index must lie in 0 to configNUM_THREAD_LOCAL_STORAGE_POINTERS - 1, or the scheduler halts the
// core.
void vTaskSetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index, void* value);
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index);
TaskHandle_t xTaskGetCurrentTaskHandle(void);
TaskHandle_t xTaskGetIdleTaskHandle(void);
char* pcTaskGetName(TaskHandle_t task);
// The least stack space (in words) the task ever had left.
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t task);

BaseType_t xTaskGenericNotify(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action,
                              uint32_t* previous_value);
BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t task, UBaseType_t index, uint32_t value,
                                     eNotifyAction action, uint32_t* previous_value,
                                     BaseType_t* higher_priority_task_woken);
void vTaskGenericNotifyGiveFromISR(TaskHandle_t task, UBaseType_t index,
                                   BaseType_t* higher_priority_task_woken);
BaseType_t xTaskGenericNotifyWait(UBaseType_t index, uint32_t clear_on_entry, uint32_t clear_on_exit,
                                  uint32_t* value, TickType_t timeout);
uint32_t ulTaskGenericNotifyTake(UBaseType_t index, BaseType_t clear_count_on_exit, TickType_t timeout);
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t task, UBaseType_t index);
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t task, UBaseType_t index, uint32_t bits_to_clear);

#define xTaskNotifyIndexed(task, index, value, action) \
    xTaskGenericNotify((task), (index), (value), (action), NULL)
#define xTaskNotify(task, value, action) xTaskGenericNotify((task), 0, (value), (action), NULL)
#define xTaskNotifyGiveIndexed(task, index) xTaskGenericNotify((task), (index), 0, eIncrement, NULL)
// Give is an increment with value 0 on notification slot 0.
#define xTaskNotifyGive(task) xTaskGenericNotify((task), 0, 0, eIncrement, NULL)
#define xTaskNotifyIndexedFromISR(task, index, value, action, woken) \
    xTaskGenericNotifyFromISR((task), (index), (value), (action), NULL, (woken))
#define xTaskNotifyFromISR(task, value, action, woken) \
    xTaskGenericNotifyFromISR((task), 0, (value), (action), NULL, (woken))
#define vTaskNotifyGiveIndexedFromISR(task, index, woken) \
    vTaskGenericNotifyGiveFromISR((task), (index), (woken))
#define xTaskNotifyWaitIndexed(index, clear_entry, clear_exit, value, timeout) \
    xTaskGenericNotifyWait((index), (clear_entry), (clear_exit), (value), (timeout))
#define xTaskNotifyWait(clear_entry, clear_exit, value, timeout) \
    xTaskGenericNotifyWait(0, (clear_entry), (clear_exit), (value), (timeout))
#define ulTaskNotifyTakeIndexed(index, clear, timeout) ulTaskGenericNotifyTake((index), (clear), (timeout))
#define ulTaskNotifyTake(clear, timeout) ulTaskGenericNotifyTake(0, (clear), (timeout))

// Both variants return the low 32 bits of the kernel's 64-bit tick, so the value wraps.
TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);
BaseType_t xTaskGetSchedulerState(void);
void vTaskStartScheduler(void);
void vTaskSuspendAll(void);
// Returns pdTRUE only when leaving the last nested suspend caused a context switch.
BaseType_t xTaskResumeAll(void);
void vTaskSetTimeOutState(TimeOut_t* timeout);
BaseType_t xTaskCheckForTimeOut(TimeOut_t* timeout, TickType_t* ticks_to_wait);
UBaseType_t uxTaskGetNumberOfTasks(void);
// Writes nothing and returns 0 when array_size is smaller than the number of tasks.
UBaseType_t uxTaskGetSystemState(TaskStatus_t* status_array, UBaseType_t array_size,
                                 uint32_t* total_run_time);

#define taskYIELD() portYIELD()
#define taskENTER_CRITICAL() portENTER_CRITICAL()
#define taskEXIT_CRITICAL() portEXIT_CRITICAL()
#define taskENTER_CRITICAL_FROM_ISR() portSET_INTERRUPT_MASK_FROM_ISR()
#define taskEXIT_CRITICAL_FROM_ISR(x) portCLEAR_INTERRUPT_MASK_FROM_ISR(x)
#define taskDISABLE_INTERRUPTS() portDISABLE_INTERRUPTS()
#define taskENABLE_INTERRUPTS() portENABLE_INTERRUPTS()

// Memory for the scheduler's own tasks, supplied by the application.
void vApplicationGetIdleTaskMemory(StaticTask_t** task_buffer, StackType_t** stack, uint32_t* stack_depth);
void vApplicationGetTimerTaskMemory(StaticTask_t** task_buffer, StackType_t** stack, uint32_t* stack_depth);

#ifdef __cplusplus
}
#endif
