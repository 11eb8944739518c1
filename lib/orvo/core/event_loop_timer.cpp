/*
 * Runs the event loop's timers. The owner thread's start, stop and free calls only record a
 * request on the timer and queue it, raising the Timer flag. The loop applies the queued requests
 * in order. A schedule list is kept sorted by remaining time, so the loop waits on the front timer
 * and fires only the front one per pass. Periodic timers are rescheduled before their callback
 * runs, so the callback may stop, restart or free its own timer.
 */
#include "orvo/core/event_loop_timer.h"

#include <stdlib.h>

#include <new>

#include "orvo/core/check.h"
#include "orvo/core/event_loop_i.h"
#include "orvo/core/kernel.h"

namespace {

uint32_t remaining(const OrvoEventLoopTimer* timer, uint32_t now) {
    // With start_time 0xFFFFFFF0 and now 0x10, elapsed is 0x20.
    const uint32_t elapsed = now - timer->start_time;  // unsigned: correct across the tick's wrap
    return elapsed < timer->interval ? timer->interval - elapsed : 0;
}

bool expired(const OrvoEventLoopTimer* timer, uint32_t now) {
    return now - timer->start_time >= timer->interval;
}

// Keeps the schedule ordered by remaining time; equal times fire in the order they were scheduled.
void schedule(OrvoEventLoop* loop, OrvoEventLoopTimer* timer) {
    orvo::CriticalSection critical;
    const uint32_t now = orvo_get_tick();
    const uint32_t left = remaining(timer, now);
    OrvoEventLoopTimer* at = loop->timer_list.back;
    // Walks back from the end and inserts after the first timer with remaining time not above this
    // one. With remaining 5 and a list of 3, 5, 8, it goes after the existing 5.
    while (at && remaining(at, now) > left)
        at = at->list_prev;
    loop->timer_list.insert_after(at, timer);
}

void request(OrvoEventLoopTimer* timer, OrvoEventLoopTimerRequest what) {
    OrvoEventLoop* loop = timer->owner;
    if (timer->request != OrvoEventLoopTimerRequestNone) {
        // No request may follow a release; a new request replaces the pending one.
        orvo_check(timer->request != OrvoEventLoopTimerRequestFree);
        // The old request leaves the queue, and the new one is queued at the back.
        loop->timer_queue.remove(timer);
    }
    timer->request = what;
    loop->timer_queue.push_back(timer);
    orvo::event_loop_raise(loop, OrvoEventLoopFlagTimer);
}

void check_timer(const OrvoEventLoopTimer* timer) {
    orvo_check(timer);
    orvo::event_loop_check_owner(timer->owner);
}

}  // namespace

namespace orvo {

uint32_t event_loop_timer_wait_time(OrvoEventLoop* loop) {
    if (loop->timer_list.empty()) return OrvoWaitForever;
    return remaining(loop->timer_list.front, orvo_get_tick());
}

void event_loop_timer_apply_requests(OrvoEventLoop* loop) {
    while (OrvoEventLoopTimer* timer = loop->timer_queue.front) {
        loop->timer_queue.remove(timer);
        // An active timer leaves the schedule before any request, so Start restarts from now with
        // next_interval.
        if (timer->active) loop->timer_list.remove(timer);
        const OrvoEventLoopTimerRequest what = timer->request;
        timer->request = OrvoEventLoopTimerRequestNone;
        switch (what) {
            case OrvoEventLoopTimerRequestStart:
                timer->active = true;
                timer->interval = timer->next_interval;
                timer->start_time = orvo_get_tick();
                schedule(loop, timer);
                break;
            case OrvoEventLoopTimerRequestStop:
                timer->active = false;
                break;
            case OrvoEventLoopTimerRequestFree:
                timer->~OrvoEventLoopTimer();
                free(timer);
                break;
            default:
                orvo_crash();
        }
    }
}

bool event_loop_timer_fire_one(OrvoEventLoop* loop) {
    OrvoEventLoopTimer* timer = loop->timer_list.front;
    const uint32_t now = orvo_get_tick();
    // A one-shot timer started with interval 0 expires on the next pass, since elapsed 0 is not
    // below 0.
    if (!timer || !expired(timer, now)) return false;
    // A pending stop or release wins over the expiry; it is applied on the next pass.
    if (timer->request == OrvoEventLoopTimerRequestStop || timer->request == OrvoEventLoopTimerRequestFree)
        return false;
    loop->timer_list.remove(timer);
    if (timer->periodic) {
        // Keep the phase: skip the periods the loop missed, fire once.
        timer->start_time += (now - timer->start_time) / timer->interval * timer->interval;
        schedule(loop, timer);
    } else {
        // Cleared before the callback, so orvo_event_loop_timer_is_running is false inside it.
        timer->active = false;
    }
    timer->callback(timer->context);
    return true;
}

}  // namespace orvo

extern "C" {

OrvoEventLoopTimer* orvo_event_loop_timer_alloc(OrvoEventLoop* instance, OrvoEventLoopTimerCallback callback,
                                                OrvoEventLoopTimerType type, void* context) {
    orvo::event_loop_check_owner(instance);
    orvo_check(callback);
    orvo_check(type == OrvoEventLoopTimerTypeOnce || type == OrvoEventLoopTimerTypePeriodic);
    return new (malloc(sizeof(OrvoEventLoopTimer)))
        OrvoEventLoopTimer{instance,
                           callback,
                           context,
                           0,
                           0,
                           0,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           OrvoEventLoopTimerRequestNone,
                           false,
                           type == OrvoEventLoopTimerTypePeriodic};
}

void orvo_event_loop_timer_start(OrvoEventLoopTimer* timer, uint32_t interval) {
    check_timer(timer);
    // A periodic timer of no length would fire for ever (and divide by zero re-arming).
    orvo_check(!(timer->periodic && interval == 0));
    timer->next_interval = interval;
    // Takes effect when the loop applies the request, with the interval counted from then.
    request(timer, OrvoEventLoopTimerRequestStart);
}

void orvo_event_loop_timer_stop(OrvoEventLoopTimer* timer) {
    check_timer(timer);
    request(timer, OrvoEventLoopTimerRequestStop);
}

void orvo_event_loop_timer_free(OrvoEventLoopTimer* timer) {
    check_timer(timer);
    request(timer, OrvoEventLoopTimerRequestFree);
}

bool orvo_event_loop_timer_is_running(const OrvoEventLoopTimer* timer) {
    orvo_check(timer);
    // Reflects applied requests only: after start it stays false until the loop applies the
    // request.
    return timer->active;
}

}  // extern "C"
