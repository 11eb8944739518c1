/*
 * Wraps a scheduler queue of fixed-size messages in one heap block that also carries an event-loop
 * link, so an event loop can watch the queue. Allocation sizes the block for the control block
 * plus every message slot and builds the scheduler queue in place. Put and get copy whole
 * messages, switch to the interrupt-safe calls inside an interrupt or with interrupts masked, and
 * notify the link after each success. The count and space predicates feed the event-loop contract,
 * and a queue must be detached from every event loop before it is freed.
 */
#include "orvo/core/message_queue.h"

#include <stdlib.h>

#include "orvo/core/check.h"
#include "orvo/core/event_loop_contract_i.h"
#include "orvo/core/kernel.h"
#include "queue.h"
#include "task.h"

// One heap block: the control block, the link, then the messages.
struct OrvoMessageQueue {
    StaticQueue_t container;
    OrvoEventLoopLink event_loop_link;
};

namespace {

// The control block's address doubles as the scheduler handle; alloc checks that creation returned
// exactly this address.
QueueHandle_t handle(OrvoMessageQueue* queue) {
    return reinterpret_cast<QueueHandle_t>(&queue->container);
}

// Message storage begins right after the struct, inside the same malloc block.
uint8_t* storage(OrvoMessageQueue* queue) {
    return reinterpret_cast<uint8_t*>(queue + 1);
}

bool has_something_to_take(OrvoMessageQueue* queue) {
    return orvo_message_queue_get_count(queue) > 0;
}

bool has_room_to_put(OrvoMessageQueue* queue) {
    return orvo_message_queue_get_space(queue) > 0;
}

}  // namespace

extern "C" {

// The event loop asks these predicates whether the queue is readable (at least one message) or
// writable (at least one free slot).
const OrvoEventLoopContract orvo_message_queue_event_loop_contract =
    orvo::event_loop_contract<OrvoMessageQueue, has_something_to_take, has_room_to_put>();

OrvoMessageQueue* orvo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    orvo_check(!orvo_kernel_is_irq_or_masked());
    orvo_check(msg_count != 0 && msg_size != 0);
    // count x size must not wrap around into a block too small for the messages.
    orvo_check(msg_size <= (SIZE_MAX - sizeof(OrvoMessageQueue)) / msg_count);
    // With a 32-bit size_t, 2 messages of 0x80000000 bytes fail the check above, since their
    // product alone would wrap to 0.
    auto* queue =
        static_cast<OrvoMessageQueue*>(malloc(sizeof(OrvoMessageQueue) + size_t{msg_count} * msg_size));
    orvo_check(xQueueCreateStatic(msg_count, msg_size, storage(queue), &queue->container) == handle(queue));
    return queue;
}

void orvo_message_queue_free(OrvoMessageQueue* queue) {
    orvo_check(!orvo_kernel_is_irq_or_masked());
    orvo_check(queue);
    orvo_check(orvo::event_loop_link_is_empty(queue->event_loop_link));
    vQueueDelete(handle(queue));
    free(queue);
}

OrvoStatus orvo_message_queue_put(OrvoMessageQueue* queue, const void* msg_ptr, uint32_t timeout) {
    orvo_check(queue);
    // Here the call cannot block, so any non-zero timeout is rejected and a full queue gives
    // OrvoStatusErrorResource at once.
    if (orvo_kernel_is_irq_or_masked()) {
        if (!msg_ptr || timeout != 0) return OrvoStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xQueueSendToBackFromISR(handle(queue), msg_ptr, &woken) != pdTRUE) return OrvoStatusErrorResource;
        orvo_event_loop_link_notify(&queue->event_loop_link, OrvoEventLoopEventIn);
        // The yield comes after the notify, so the switch to a woken higher-priority task happens
        // once the event is raised.
        portYIELD_FROM_ISR(woken);
        return OrvoStatusOk;
    }
    if (!msg_ptr) return OrvoStatusErrorParameter;
    if (xQueueSendToBack(handle(queue), msg_ptr, timeout) != pdPASS) {
        // A zero timeout is a non-blocking try, so its failure is reported as no resource rather
        // than as a timeout.
        return timeout ? OrvoStatusErrorTimeout : OrvoStatusErrorResource;
    }
    orvo_event_loop_link_notify(&queue->event_loop_link, OrvoEventLoopEventIn);
    return OrvoStatusOk;
}

OrvoStatus orvo_message_queue_get(OrvoMessageQueue* queue, void* msg_ptr, uint32_t timeout) {
    orvo_check(queue);
    if (orvo_kernel_is_irq_or_masked()) {
        if (!msg_ptr || timeout != 0) return OrvoStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xQueueReceiveFromISR(handle(queue), msg_ptr, &woken) != pdTRUE) return OrvoStatusErrorResource;
        orvo_event_loop_link_notify(&queue->event_loop_link, OrvoEventLoopEventOut);
        portYIELD_FROM_ISR(woken);
        return OrvoStatusOk;
    }
    if (!msg_ptr) return OrvoStatusErrorParameter;
    if (xQueueReceive(handle(queue), msg_ptr, timeout) != pdPASS) {
        return timeout ? OrvoStatusErrorTimeout : OrvoStatusErrorResource;
    }
    orvo_event_loop_link_notify(&queue->event_loop_link, OrvoEventLoopEventOut);
    return OrvoStatusOk;
}

uint32_t orvo_message_queue_get_count(OrvoMessageQueue* queue) {
    orvo_check(queue);
    // The interrupt variant is chosen only inside an interrupt; thread code with interrupts masked
    // uses the plain call.
    if (orvo::in_isr()) return static_cast<uint32_t>(uxQueueMessagesWaitingFromISR(handle(queue)));
    return static_cast<uint32_t>(uxQueueMessagesWaiting(handle(queue)));
}

uint32_t orvo_message_queue_get_space(OrvoMessageQueue* queue) {
    orvo_check(queue);
    if (orvo_kernel_is_irq_or_masked()) {
        // Read length and count together, held off from every interrupt that may change them.
        const uint32_t mask = taskENTER_CRITICAL_FROM_ISR();
        const auto space = static_cast<uint32_t>(uxQueueGetQueueLength(handle(queue)) -
                                                 uxQueueMessagesWaitingFromISR(handle(queue)));
        taskEXIT_CRITICAL_FROM_ISR(mask);
        return space;
    }
    return static_cast<uint32_t>(uxQueueSpacesAvailable(handle(queue)));
}

OrvoStatus orvo_message_queue_reset(OrvoMessageQueue* queue) {
    orvo_check(queue);
    if (orvo::in_isr()) return OrvoStatusErrorISR;
    (void)xQueueReset(handle(queue));
    // Reset empties the queue, so it is reported like a take: an Out event, meaning there is room
    // again.
    orvo_event_loop_link_notify(&queue->event_loop_link, OrvoEventLoopEventOut);
    return OrvoStatusOk;
}

}  // extern "C"
