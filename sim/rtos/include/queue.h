// Queues of fixed-size items (also the base of semaphores and mutexes).
#pragma once

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

// Every queue function takes the handle returned by xQueueCreateStatic, and the semaphore handles
// in semphr.h are this same pointer type.
typedef struct QueueDefinition* QueueHandle_t;

// The caller owns both the item storage and the control block, so nothing is allocated here;
// StaticQueue_t is also the semaphore buffer type.
QueueHandle_t xQueueCreateStatic(UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                                 StaticQueue_t* queue_buffer);
void vQueueDelete(QueueHandle_t queue);
// Timeouts are in ticks: pdMS_TO_TICKS converts from milliseconds, and portMAX_DELAY is the
// all-ones tick value.
BaseType_t xQueueSendToBack(QueueHandle_t queue, const void* item, TickType_t timeout);
BaseType_t xQueueSendToFront(QueueHandle_t queue, const void* item, TickType_t timeout);
BaseType_t xQueueSendToBackFromISR(QueueHandle_t queue, const void* item, BaseType_t* woken);
BaseType_t xQueueSendToFrontFromISR(QueueHandle_t queue, const void* item, BaseType_t* woken);
BaseType_t xQueueOverwrite(QueueHandle_t queue, const void* item);
BaseType_t xQueueReceive(QueueHandle_t queue, void* item, TickType_t timeout);
BaseType_t xQueueReceiveFromISR(QueueHandle_t queue, void* item, BaseType_t* woken);
BaseType_t xQueuePeek(QueueHandle_t queue, void* item, TickType_t timeout);
UBaseType_t uxQueueMessagesWaiting(QueueHandle_t queue);
UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t queue);
UBaseType_t uxQueueSpacesAvailable(QueueHandle_t queue);
UBaseType_t uxQueueGetQueueLength(QueueHandle_t queue);
BaseType_t xQueueReset(QueueHandle_t queue);

// The plain send names are only macros for the back-of-queue variants, so there is no separate
// code path behind them.
#define xQueueSend(queue, item, timeout) xQueueSendToBack((queue), (item), (timeout))
#define xQueueSendFromISR(queue, item, woken) xQueueSendToBackFromISR((queue), (item), (woken))

#ifdef __cplusplus
}
#endif
