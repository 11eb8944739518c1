// Binary and counting semaphores, mutexes and recursive mutexes.
#pragma once

#include "queue.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

// Semaphores and mutexes are queue handles underneath, which is why delete and count below just
// cast and forward to the queue functions.
typedef QueueHandle_t SemaphoreHandle_t;

// Every creator takes caller-owned StaticSemaphore_t storage, and that type is the same as
// StaticQueue_t.
SemaphoreHandle_t xSemaphoreCreateBinaryStatic(StaticSemaphore_t* buffer);
SemaphoreHandle_t xSemaphoreCreateCountingStatic(UBaseType_t max_count, UBaseType_t initial_count,
                                                 StaticSemaphore_t* buffer);
SemaphoreHandle_t xSemaphoreCreateMutexStatic(StaticSemaphore_t* buffer);
SemaphoreHandle_t xSemaphoreCreateRecursiveMutexStatic(StaticSemaphore_t* buffer);
BaseType_t xSemaphoreTake(SemaphoreHandle_t semaphore, TickType_t timeout);
BaseType_t xSemaphoreGive(SemaphoreHandle_t semaphore);
BaseType_t xSemaphoreTakeFromISR(SemaphoreHandle_t semaphore, BaseType_t* woken);
BaseType_t xSemaphoreGiveFromISR(SemaphoreHandle_t semaphore, BaseType_t* woken);
BaseType_t xSemaphoreTakeRecursive(SemaphoreHandle_t mutex, TickType_t timeout);
BaseType_t xSemaphoreGiveRecursive(SemaphoreHandle_t mutex);
// The mutex holder queries return a task handle, which is why this header includes task.h as well
// as queue.h.
TaskHandle_t xSemaphoreGetMutexHolder(SemaphoreHandle_t mutex);
TaskHandle_t xSemaphoreGetMutexHolderFromISR(SemaphoreHandle_t mutex);

#define vSemaphoreDelete(semaphore) vQueueDelete((QueueHandle_t)(semaphore))
// A semaphore's count is read as the number of items waiting in its queue.
#define uxSemaphoreGetCount(semaphore) uxQueueMessagesWaiting((QueueHandle_t)(semaphore))
#define uxSemaphoreGetCountFromISR(semaphore) uxQueueMessagesWaitingFromISR((QueueHandle_t)(semaphore))

#ifdef __cplusplus
}
#endif
