// The per-thread event loop: waits on subscribed objects, timers, pending callbacks and custom events,
// and runs their callbacks on its own thread.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "orvo/core/base.h"
#include "orvo/core/event_loop_link.h"
#include "orvo/core/message_queue.h"
#include "orvo/core/semaphore.h"
#include "orvo/core/stream_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bits of the owner's notification word (index 2).
enum OrvoEventLoopFlag : uint32_t {
    OrvoEventLoopFlagEvent = 1,
    OrvoEventLoopFlagStop = 2,
    OrvoEventLoopFlagTimer = 4,
    OrvoEventLoopFlagPending = 8,
    OrvoEventLoopFlagCustom = 16,
};

enum OrvoEventLoopState : uint32_t {
    OrvoEventLoopStateStopped = 0,
    OrvoEventLoopStateRunning = 1,
};

enum OrvoEventLoopProcessStatus : uint32_t {
    OrvoEventLoopProcessStatusComplete = 0,
    OrvoEventLoopProcessStatusIncomplete = 1,  // still ready: process again later
    OrvoEventLoopProcessStatusFreeLater = 2,   // the subscription was removed during its own callback
};

// Thread signals.
enum OrvoSignal : uint32_t {
    OrvoSignalExit = 0,
    OrvoSignalAboutToExit = 1,
    OrvoSignalCustom = 100,
};

typedef struct OrvoEventLoop OrvoEventLoop;

typedef void (*OrvoEventLoopEventCallback)(OrvoEventLoopObject* object, void* context);
typedef void (*OrvoEventLoopPendingCallback)(void* context);
typedef void (*OrvoEventLoopCustomCallback)(uint32_t events, void* context);
typedef void (*OrvoEventLoopTickCallback)(void* context);

// On a Kernel thread; the loop belongs to the calling thread.
OrvoEventLoop* orvo_event_loop_alloc(void);
// Owner only; the loop must be stopped and have no subscriptions, scheduled timers or waiting items.
void orvo_event_loop_free(OrvoEventLoop* instance);
// Owner only; returns after orvo_event_loop_stop.
void orvo_event_loop_run(OrvoEventLoop* instance);
// Any thread or interrupt.
void orvo_event_loop_stop(OrvoEventLoop* instance);

void orvo_event_loop_object_subscribe(OrvoEventLoop* instance, OrvoEventLoopObject* object,
                                      const OrvoEventLoopContract* contract, OrvoEventLoopEvent event,
                                      OrvoEventLoopEventCallback callback, void* context);
void orvo_event_loop_subscribe_message_queue(OrvoEventLoop* instance, OrvoMessageQueue* queue,
                                             OrvoEventLoopEvent event, OrvoEventLoopEventCallback callback,
                                             void* context);
void orvo_event_loop_subscribe_stream_buffer(OrvoEventLoop* instance, OrvoStreamBuffer* stream_buffer,
                                             OrvoEventLoopEvent event, OrvoEventLoopEventCallback callback,
                                             void* context);
void orvo_event_loop_subscribe_semaphore(OrvoEventLoop* instance, OrvoSemaphore* semaphore,
                                         OrvoEventLoopEvent event, OrvoEventLoopEventCallback callback,
                                         void* context);
// Owner only; allowed inside any callback of this loop, including the object's own.
void orvo_event_loop_unsubscribe(OrvoEventLoop* instance, OrvoEventLoopObject* object);
bool orvo_event_loop_is_subscribed(OrvoEventLoop* instance, OrvoEventLoopObject* object);

// Owner only: runs `callback` on a later pass.
void orvo_event_loop_pend_callback(OrvoEventLoop* instance, OrvoEventLoopPendingCallback callback,
                                   void* context);

void orvo_event_loop_set_custom_event_callback(OrvoEventLoop* instance, OrvoEventLoopCustomCallback callback,
                                               void* context);
// Any thread or interrupt; bits raised between two passes arrive in one call.
void orvo_event_loop_set_custom_event(OrvoEventLoop* instance, uint32_t events);

// Owner only: a periodic tick every `interval` ticks (null callback: none). The phase restarts now.
void orvo_event_loop_tick_set(OrvoEventLoop* instance, uint32_t interval, OrvoEventLoopTickCallback callback,
                              void* context);

#ifdef __cplusplus
}
#endif
