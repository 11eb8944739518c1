// The scheduler's configuration for the R9 firmware: priorities, tick rate, interrupt masking, and the
// thread-local and notification slots the Kernel uses. Read by the scheduler header (FreeRTOS.h).
#pragma once

#define configTICK_RATE_HZ 1000u
#define configMAX_PRIORITIES 32u
#define configMAX_TASK_NAME_LEN 32u
#define configMINIMAL_STACK_SIZE 512u
// Slots of the Kernel's per-thread data, and the notification indices of thread flags (1) and event
// loops (2).
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 3
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
#define configTIMER_TASK_PRIORITY (configMAX_PRIORITIES - 1)
#define configTIMER_QUEUE_LENGTH 16u
#define configTIMER_TASK_STACK_DEPTH 512u
// Interrupt priorities as register values (6 implemented bits): kernel interrupts run at logical
// priority 15; BASEPRI 0x14 (logical 5) holds off every interrupt that may call the scheduler.
#define configKERNEL_INTERRUPT_PRIORITY 0x3Cu
#define configMAX_SYSCALL_INTERRUPT_PRIORITY 0x14u
