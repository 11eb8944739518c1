// Timers of one event loop: fired on the loop's thread; every change is a request the loop applies.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "orvo/core/event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

enum OrvoEventLoopTimerType : uint32_t {
    OrvoEventLoopTimerTypeOnce = 0,
    OrvoEventLoopTimerTypePeriodic = 1,
};

enum OrvoEventLoopTimerRequest : uint8_t {
    OrvoEventLoopTimerRequestNone = 0,
    OrvoEventLoopTimerRequestStart = 1,
    OrvoEventLoopTimerRequestStop = 2,
    OrvoEventLoopTimerRequestFree = 3,
};

typedef struct OrvoEventLoopTimer OrvoEventLoopTimer;
typedef void (*OrvoEventLoopTimerCallback)(void* context);

OrvoEventLoopTimer* orvo_event_loop_timer_alloc(OrvoEventLoop* instance, OrvoEventLoopTimerCallback callback,
                                                OrvoEventLoopTimerType type, void* context);
// (Re)arms the timer to expire `interval` ticks after the loop applies the request.
void orvo_event_loop_timer_start(OrvoEventLoopTimer* timer, uint32_t interval);
void orvo_event_loop_timer_stop(OrvoEventLoopTimer* timer);
// Released by the loop; not to be used afterwards.
void orvo_event_loop_timer_free(OrvoEventLoopTimer* timer);
// Changes only when the loop applies a request or a one-shot timer fires.
bool orvo_event_loop_timer_is_running(const OrvoEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
