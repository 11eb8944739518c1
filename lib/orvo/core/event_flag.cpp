/*
 * Event flags built on a scheduler event group that sits inside a heap object, next to a link that
 * tells an attached event loop when flags appear or are consumed. Set and clear may run from
 * threads or interrupts, while alloc, free and wait run only from threads. Set raises an In event
 * on the link; clear and a satisfied wait raise an Out event.
 */
#include "orvo/core/event_flag.h"

#include <stdlib.h>

#include "event_groups.h"
#include "orvo/core/check.h"
#include "orvo/core/event_loop_link.h"
#include "orvo/core/kernel.h"
#include "task.h"

struct OrvoEventFlag {
    StaticEventGroup_t container;
    OrvoEventLoopLink event_loop_link;
};

namespace {

// The scheduler keeps the top 8 bits of an event group for itself, so only the low 24 bits are
// accepted as flags.
constexpr uint32_t kUsableBits = 0x00FFFFFFu;

EventGroupHandle_t handle(OrvoEventFlag* event_flag) {
    return reinterpret_cast<EventGroupHandle_t>(&event_flag->container);
}

bool is_error(uint32_t value) {
    return value & OrvoFlagError;
}

}  // namespace

extern "C" {

OrvoEventFlag* orvo_event_flag_alloc(void) {
    orvo_check(!orvo::in_isr());
    auto* event_flag = static_cast<OrvoEventFlag*>(malloc(sizeof(OrvoEventFlag)));
    // The static create returns the container's address as its handle, which handle() relies on
    // for every later call.
    orvo_check(xEventGroupCreateStatic(&event_flag->container) == handle(event_flag));
    return event_flag;
}

void orvo_event_flag_free(OrvoEventFlag* event_flag) {
    orvo_check(!orvo::in_isr());
    orvo_check(event_flag);
    // A flag may be freed only once no event loop is linked to it.
    orvo_check(orvo::event_loop_link_is_empty(event_flag->event_loop_link));
    vEventGroupDelete(handle(event_flag));
    free(event_flag);
}

uint32_t orvo_event_flag_set(OrvoEventFlag* event_flag, uint32_t flags) {
    orvo_check(event_flag);
    orvo_check((flags & ~kUsableBits) == 0);
    uint32_t result;
    orvo::CriticalSection critical;
    if (orvo::in_isr()) {
        BaseType_t woken = pdFALSE;
        // From an interrupt the set is deferred to the timer task, so only whether it was queued
        // is known, and the requested flags are returned as the result.
        if (xEventGroupSetBitsFromISR(handle(event_flag), flags, &woken) != pdPASS) {
            result = OrvoFlagErrorResource;
        } else {
            result = flags;
            portYIELD_FROM_ISR(woken);
        }
    } else {
        result = xEventGroupSetBits(handle(event_flag), flags);
    }
    // A waiter that clears on exit may already have taken the bits, so the thread path notifies
    // only if a requested bit is still set in the returned value.
    if (!is_error(result) && (result & flags)) {
        orvo_event_loop_link_notify(&event_flag->event_loop_link, OrvoEventLoopEventIn);
    }
    return result;
}

uint32_t orvo_event_flag_clear(OrvoEventFlag* event_flag, uint32_t flags) {
    orvo_check(event_flag);
    orvo_check((flags & ~kUsableBits) == 0);
    uint32_t result;
    orvo::CriticalSection critical;
    if (orvo::in_isr()) {
        // Bits are read before the deferred clear, so, as on the thread path, the result is the
        // value before clearing, and Out fires only if a requested bit was set.
        result = xEventGroupGetBitsFromISR(handle(event_flag));
        if (xEventGroupClearBitsFromISR(handle(event_flag), flags) != pdPASS) {
            result = OrvoFlagErrorResource;
        } else {
            portYIELD_FROM_ISR(pdTRUE);
        }
    } else {
        result = xEventGroupClearBits(handle(event_flag), flags);
    }
    if (!is_error(result) && (result & flags)) {
        orvo_event_loop_link_notify(&event_flag->event_loop_link, OrvoEventLoopEventOut);
    }
    return result;
}

uint32_t orvo_event_flag_wait(OrvoEventFlag* event_flag, uint32_t flags, uint32_t options, uint32_t timeout) {
    orvo_check(!orvo::in_isr());
    orvo_check(event_flag);
    orvo_check((flags & ~kUsableBits) == 0);
    const bool wait_all = options & OrvoFlagWaitAll;
    const bool clear = !(options & OrvoFlagNoClear);
    const uint32_t value = xEventGroupWaitBits(handle(event_flag), flags, clear ? pdTRUE : pdFALSE,
                                               wait_all ? pdTRUE : pdFALSE, timeout);
    const bool satisfied = wait_all ? (value & flags) == flags : (value & flags) != 0;
    // Example: flags 0b101 with WaitAll and a returned value of 0b001 is unmet, giving
    // OrvoFlagErrorTimeout, or OrvoFlagErrorResource when the timeout was 0.
    if (!satisfied) return timeout ? OrvoFlagErrorTimeout : OrvoFlagErrorResource;
    orvo_event_loop_link_notify(&event_flag->event_loop_link, OrvoEventLoopEventOut);
    return value;
}

}  // extern "C"
