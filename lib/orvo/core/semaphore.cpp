/*
 * Binary and counting semaphores built in place in a heap block that also holds an event-loop
 * link. Acquire takes a token and notifies Out, and release returns one and notifies In. Inside an
 * interrupt both use the interrupt-safe scheduler calls and yield afterwards if a higher-priority
 * task was woken. Count and space feed the event-loop contract, so an event loop can wait for a
 * token or for room to release one. A semaphore must be detached from every event loop before it
 * is freed.
 */
#include "orvo/core/semaphore.h"

#include <stdlib.h>

#include "orvo/core/check.h"
#include "orvo/core/event_loop_contract_i.h"
#include "orvo/core/kernel.h"
#include "semphr.h"

struct OrvoSemaphore {
    StaticSemaphore_t container;
    OrvoEventLoopLink event_loop_link;
};

namespace {

SemaphoreHandle_t handle(OrvoSemaphore* semaphore) {
    return reinterpret_cast<SemaphoreHandle_t>(&semaphore->container);
}

bool has_something_to_take(OrvoSemaphore* semaphore) {
    return orvo_semaphore_get_count(semaphore) > 0;
}

bool has_room_to_put(OrvoSemaphore* semaphore) {
    return orvo_semaphore_get_space(semaphore) > 0;
}

}  // namespace

extern "C" {

const OrvoEventLoopContract orvo_semaphore_event_loop_contract =
    orvo::event_loop_contract<OrvoSemaphore, has_something_to_take, has_room_to_put>();

OrvoSemaphore* orvo_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    orvo_check(!orvo::in_isr());
    orvo_check(max_count != 0 && initial_count <= max_count);
    auto* semaphore = static_cast<OrvoSemaphore*>(malloc(sizeof(OrvoSemaphore)));
    SemaphoreHandle_t created = nullptr;
    // A binary semaphore starts empty, so an initial count of 1 is given once here; a counting
    // semaphore takes the initial count directly.
    if (max_count == 1) {
        created = xSemaphoreCreateBinaryStatic(&semaphore->container);
        orvo_check(created == handle(semaphore));
        if (initial_count == 1) orvo_check(xSemaphoreGive(created) == pdPASS);
    } else {
        created = xSemaphoreCreateCountingStatic(max_count, initial_count, &semaphore->container);
        orvo_check(created == handle(semaphore));
    }
    return semaphore;
}

void orvo_semaphore_free(OrvoSemaphore* semaphore) {
    orvo_check(!orvo::in_isr());
    orvo_check(semaphore);
    orvo_check(orvo::event_loop_link_is_empty(semaphore->event_loop_link));
    vSemaphoreDelete(handle(semaphore));
    free(semaphore);
}

OrvoStatus orvo_semaphore_acquire(OrvoSemaphore* semaphore, uint32_t timeout) {
    orvo_check(semaphore);
    if (orvo::in_isr()) {
        // An interrupt cannot block, so only a zero-timeout try is allowed.
        if (timeout != 0) return OrvoStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xSemaphoreTakeFromISR(handle(semaphore), &woken) != pdPASS) return OrvoStatusErrorResource;
        orvo_event_loop_link_notify(&semaphore->event_loop_link, OrvoEventLoopEventOut);
        portYIELD_FROM_ISR(woken);
        return OrvoStatusOk;
    }
    // On failure, a zero timeout reports OrvoStatusErrorResource and a non-zero one
    // OrvoStatusErrorTimeout.
    if (xSemaphoreTake(handle(semaphore), timeout) != pdPASS) {
        return timeout ? OrvoStatusErrorTimeout : OrvoStatusErrorResource;
    }
    orvo_event_loop_link_notify(&semaphore->event_loop_link, OrvoEventLoopEventOut);
    return OrvoStatusOk;
}

OrvoStatus orvo_semaphore_release(OrvoSemaphore* semaphore) {
    orvo_check(semaphore);
    if (orvo::in_isr()) {
        BaseType_t woken = pdFALSE;
        // Releasing a full semaphore fails with OrvoStatusErrorResource and raises no event.
        if (xSemaphoreGiveFromISR(handle(semaphore), &woken) != pdPASS) return OrvoStatusErrorResource;
        orvo_event_loop_link_notify(&semaphore->event_loop_link, OrvoEventLoopEventIn);
        portYIELD_FROM_ISR(woken);
        return OrvoStatusOk;
    }
    if (xSemaphoreGive(handle(semaphore)) != pdPASS) return OrvoStatusErrorResource;
    orvo_event_loop_link_notify(&semaphore->event_loop_link, OrvoEventLoopEventIn);
    return OrvoStatusOk;
}

uint32_t orvo_semaphore_get_count(OrvoSemaphore* semaphore) {
    orvo_check(semaphore);
    if (orvo::in_isr()) return static_cast<uint32_t>(uxSemaphoreGetCountFromISR(handle(semaphore)));
    return static_cast<uint32_t>(uxSemaphoreGetCount(handle(semaphore)));
}

uint32_t orvo_semaphore_get_space(OrvoSemaphore* semaphore) {
    orvo_check(semaphore);
    // The semaphore is a scheduler queue with no payload: its length is the maximum count and its
    // waiting messages are the tokens. Space is length minus count, so a maximum of 3 with 1 token
    // gives 2.
    QueueHandle_t queue = handle(semaphore);
    if (orvo_kernel_is_irq_or_masked()) {
        // Read length and count together, held off from every interrupt that may change them.
        const uint32_t mask = taskENTER_CRITICAL_FROM_ISR();
        const auto space =
            static_cast<uint32_t>(uxQueueGetQueueLength(queue) - uxQueueMessagesWaitingFromISR(queue));
        taskEXIT_CRITICAL_FROM_ISR(mask);
        return space;
    }
    return static_cast<uint32_t>(uxQueueSpacesAvailable(queue));
}

}  // extern "C"
