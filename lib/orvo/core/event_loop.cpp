/*
 * Runs a per-thread event loop on the owner task's notification word at index 2. Objects, timers,
 * pending callbacks and custom events each raise their own bit there, from any thread or
 * interrupt, through event_loop_raise. orvo_event_loop_run waits for those bits or for the nearest
 * timer or tick deadline, then handles each raised source. Subscriptions are items kept in a map
 * keyed by object and linked from the object's link. A ready item is queued on the waiting list,
 * and each Event wake processes one item. An item removed during its own callback is freed only
 * after that callback returns.
 */
#include "orvo/core/event_loop.h"

#include <stdlib.h>

#include <new>

#include "FreeRTOS.h"
#include "orvo/core/check.h"
#include "orvo/core/event_loop_i.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"
#include "orvo/core/thread.h"
#include "task.h"

namespace {

constexpr UBaseType_t kNotifyIndex = 2;
// The wait clears exactly these bits when it takes the word, so raising one of them again while a
// pass runs wakes the next wait.
constexpr uint32_t kAllFlags = OrvoEventLoopFlagEvent | OrvoEventLoopFlagStop | OrvoEventLoopFlagTimer |
                               OrvoEventLoopFlagPending | OrvoEventLoopFlagCustom;
constexpr const char* kTag = "OrvoEventLoop";

// The owner's thread id is cast straight to the FreeRTOS task handle that receives the
// notifications.
TaskHandle_t task_of(const OrvoEventLoop* loop) {
    return static_cast<TaskHandle_t>(loop->thread_id);
}

// Only Exit is handled, by stopping the loop; every other signal returns false and is left
// unhandled.
bool signal_handler(uint32_t signal, void*, void* context) {
    if (signal != OrvoSignalExit) return false;
    orvo_event_loop_stop(static_cast<OrvoEventLoop*>(context));
    return true;
}

// Items are placement-constructed in malloc'd memory, so they are destroyed and freed by hand.
void release_item(OrvoEventLoopItem* item) {
    item->~OrvoEventLoopItem();
    free(item);
}

// Puts a subscription at the back of its loop's waiting list (unless already there); inside a critical
// section. Returns the loop to wake.
OrvoEventLoop* enqueue(OrvoEventLoopItem* item) {
    orvo_assert(item->owner);
    OrvoEventLoop* loop = item->owner;
    // contains relies on remove nulling both links, so repeated notifications before processing
    // queue the item once.
    if (!loop->waiting_list.contains(item)) loop->waiting_list.push_back(item);
    return loop;
}

// Queues a subscription for processing and wakes its loop; any context.
void notify_item(OrvoEventLoopItem* item) {
    OrvoEventLoop* loop;
    {
        orvo::CriticalSection critical;
        loop = enqueue(item);
    }
    // Raised after the critical section ends, since the notification may switch tasks.
    orvo::event_loop_raise(loop, OrvoEventLoopFlagEvent);
}

OrvoEventLoopLink* link_of(OrvoEventLoopItem* item) {
    return item->contract->get_link(item->object);
}

OrvoEventLoopProcessStatus process_item(OrvoEventLoop* loop, OrvoEventLoopItem* item) {
    const OrvoEventLoopEvent direction = orvo::event_loop_direction(item->event);
    const bool once = item->event & OrvoEventLoopEventFlagOnce;
    OrvoEventLoopProcessStatus status = OrvoEventLoopProcessStatusComplete;
    loop->current_item = item;
    if (item->event & OrvoEventLoopEventFlagEdge) {
        // Unsubscribing first is safe because current_item is this item: unsubscribe then only
        // nulls owner and leaves the item alive for the callback.
        if (once) orvo_event_loop_unsubscribe(loop, item->object);
        item->callback(item->object, item->callback_context);
    } else if (item->contract->get_level(item->object, direction)) {
        // A once-only subscription is used up only by a delivery that really happens.
        if (once) orvo_event_loop_unsubscribe(loop, item->object);
        item->callback(item->object, item->callback_context);
        // The callback may have removed the subscription and freed the object: ask only if still subscribed.
        if (item->owner && item->contract->get_level(item->object, direction))
            status = OrvoEventLoopProcessStatusIncomplete;
    }
    loop->current_item = nullptr;
    // A null owner means the subscription was removed while this item ran, either by the once path
    // or by the callback, so the caller must free it.
    if (!item->owner) status = OrvoEventLoopProcessStatusFreeLater;
    return status;
}

// Handles one item per Event wake, so timers, pending callbacks and custom events interleave with
// a long waiting list.
void process_waiting_list(OrvoEventLoop* loop) {
    OrvoEventLoopItem* item;
    {
        orvo::CriticalSection critical;
        item = loop->waiting_list.front;
        if (!item) return;
        loop->waiting_list.remove(item);
    }
    switch (process_item(loop, item)) {
        case OrvoEventLoopProcessStatusComplete:
            break;
        case OrvoEventLoopProcessStatusIncomplete:
            // Still ready: it is queued again at the back, so other waiting items get their turn
            // first.
            notify_item(item);
            break;
        case OrvoEventLoopProcessStatusFreeLater:
            // The deferred release that unsubscribe skipped for the item being processed.
            release_item(item);
            break;
        default:
            orvo_crash();
    }
    bool more;
    {
        orvo::CriticalSection critical;
        more = !loop->waiting_list.empty();
    }
    // The wait cleared the Event bit, so the remaining items need it raised again.
    if (more) orvo::event_loop_raise(loop, OrvoEventLoopFlagEvent);
}

void run_pending(OrvoEventLoop* loop) {
    // Callbacks pended meanwhile run in this same pass.
    while (!loop->pending_queue.empty()) {
        const OrvoEventLoopPendingQueueItem entry = loop->pending_queue.front();
        entry.callback(entry.context);
        // Popped only after the callback, so an entry pended by the callback goes behind the
        // current one.
        loop->pending_queue.pop_front();
    }
}

void deliver_custom(OrvoEventLoop* loop) {
    // Without a callback the bits stay accumulated. Setting a callback raises the flag again.
    if (!loop->custom.callback) return;
    uint32_t events;
    {
        orvo::CriticalSection critical;
        // Read and zeroed together, so bits set from an interrupt meanwhile stay for the next
        // delivery.
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    if (events) loop->custom.callback(events, loop->custom.context);
}

uint32_t tick_wait_time(const OrvoEventLoop* loop) {
    if (!loop->tick.callback) return OrvoWaitForever;
    const uint32_t elapsed = orvo_get_tick() - loop->tick.prev_time;
    // With interval 100, prev_time 1000 and now 1030, the wait is 70. Unsigned subtraction keeps
    // this right across the tick's wrap.
    return elapsed < loop->tick.interval ? loop->tick.interval - elapsed : 0;
}

void process_tick(OrvoEventLoop* loop) {
    OrvoEventLoopTick& tick = loop->tick;
    if (!tick.callback || orvo_get_tick() - tick.prev_time < tick.interval) return;
    // A late tick is caught up one interval per pass.
    tick.prev_time += tick.interval;
    tick.callback(tick.callback_context);
}

// Work queued while the loop was stopped lost its notification with the stop: raise it again.
void resume_queued_work(OrvoEventLoop* loop) {
    uint32_t flags = 0;
    {
        orvo::CriticalSection critical;
        if (!loop->waiting_list.empty()) flags |= OrvoEventLoopFlagEvent;
        if (!loop->timer_queue.empty()) flags |= OrvoEventLoopFlagTimer;
        if (loop->custom.events) flags |= OrvoEventLoopFlagCustom;
    }
    // The pending queue is read outside the critical section because only the owner thread touches
    // it.
    if (!loop->pending_queue.empty()) flags |= OrvoEventLoopFlagPending;
    if (flags) orvo::event_loop_raise(loop, flags);
}

}  // namespace

namespace orvo {

// eSetBits ORs into the word, so several raises before the owner wakes coalesce into one wake.
void event_loop_raise(OrvoEventLoop* loop, uint32_t flags) {
    if (in_isr()) {
        BaseType_t woken = pdFALSE;
        xTaskGenericNotifyFromISR(task_of(loop), kNotifyIndex, flags, eSetBits, nullptr, &woken);
        // Switches at interrupt exit if the notification woke a task of higher priority.
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskGenericNotify(task_of(loop), kNotifyIndex, flags, eSetBits, nullptr);
    }
}

void event_loop_check_owner(const OrvoEventLoop* loop) {
    orvo_check(loop);
    orvo_check(orvo_thread_get_current_id() == loop->thread_id);
}

}  // namespace orvo

extern "C" {

OrvoEventLoop* orvo_event_loop_alloc(void) {
    OrvoThread* thread = orvo_thread_get_current();
    orvo_check(thread);
    auto* loop = new (malloc(sizeof(OrvoEventLoop))) OrvoEventLoop();
    loop->thread_id = orvo_thread_get_id(thread);
    loop->state = OrvoEventLoopStateStopped;
    // Stale bits must not wake the new loop.
    xTaskGenericNotifyStateClear(nullptr, kNotifyIndex);
    ulTaskGenericNotifyValueClear(nullptr, kNotifyIndex, 0xFFFFFFFFu);
    // An existing signal callback is kept. The loop then does not stop on Exit.
    if (!orvo_thread_get_signal_callback(thread))
        orvo_thread_set_signal_callback(thread, signal_handler, loop);
    return loop;
}

void orvo_event_loop_free(OrvoEventLoop* instance) {
    orvo::event_loop_check_owner(instance);
    orvo_check(instance->state == OrvoEventLoopStateStopped);
    OrvoThread* thread = orvo_thread_get_current();
    // Only the loop's own handler is removed, and only if it is still installed.
    if (orvo_thread_get_signal_callback(thread) == signal_handler)
        orvo_thread_set_signal_callback(thread, nullptr, nullptr);
    // Applies queued requests first, so timers already passed to orvo_event_loop_timer_free are
    // released before the schedule must be empty.
    orvo::event_loop_timer_apply_requests(instance);
    orvo_check(instance->timer_list.empty());
    orvo_check(instance->waiting_list.empty());
    // Subscribed objects would be left with links into freed memory.
    orvo_check(instance->tree.empty());
    uint32_t unprocessed = 0;
    // A timeout of 0 drains and clears the bits without blocking, only to log what was dropped.
    xTaskGenericNotifyWait(kNotifyIndex, 0, kAllFlags, &unprocessed, 0);
    if (unprocessed & kAllFlags)
        ORVO_LOG_D(kTag, "Some events were not processed: 0x%lx",
                   static_cast<unsigned long>(unprocessed & kAllFlags));
    instance->~OrvoEventLoop();
    free(instance);
}

void orvo_event_loop_run(OrvoEventLoop* instance) {
    orvo::event_loop_check_owner(instance);
    // Restarting the phase stops a stopped period from producing a burst of catch-up ticks.
    if (instance->tick.callback) instance->tick.prev_time = orvo_get_tick();
    instance->state = OrvoEventLoopStateRunning;
    resume_queued_work(instance);
    for (;;) {
        const uint32_t timer_wait = orvo::event_loop_timer_wait_time(instance);
        const uint32_t tick_wait = tick_wait_time(instance);
        // OrvoWaitForever when neither a timer nor a tick is set.
        const uint32_t timeout = timer_wait < tick_wait ? timer_wait : tick_wait;
        uint32_t flags = 0;
        if (xTaskGenericNotifyWait(kNotifyIndex, 0, kAllFlags, &flags, timeout) == pdTRUE) {
            // Stop wins over the other bits taken in the same word. resume_queued_work raises them
            // again on the next run.
            if (flags & OrvoEventLoopFlagStop) {
                instance->state = OrvoEventLoopStateStopped;
                return;
            }
            // Waiting items come before timer requests, then pending callbacks, then custom
            // events.
            if (flags & OrvoEventLoopFlagEvent) process_waiting_list(instance);
            if (flags & OrvoEventLoopFlagTimer) orvo::event_loop_timer_apply_requests(instance);
            if (flags & OrvoEventLoopFlagPending) run_pending(instance);
            if (flags & OrvoEventLoopFlagCustom) deliver_custom(instance);
        }
        // Runs after a timeout as well as after a wake. At most one timer fires per pass, and the
        // tick runs only on passes where no timer fired.
        if (!orvo::event_loop_timer_fire_one(instance)) process_tick(instance);
    }
}

void orvo_event_loop_stop(OrvoEventLoop* instance) {
    orvo_check(instance);
    // Stopping only raises a bit, so it takes effect after the pass being run finishes.
    orvo::event_loop_raise(instance, OrvoEventLoopFlagStop);
}

void orvo_event_loop_object_subscribe(OrvoEventLoop* instance, OrvoEventLoopObject* object,
                                      const OrvoEventLoopContract* contract, OrvoEventLoopEvent event,
                                      OrvoEventLoopEventCallback callback, void* context) {
    orvo::event_loop_check_owner(instance);
    orvo_check(object);
    orvo_assert(contract);
    orvo_check(callback);
    // A bad direction crashes here, before anything is allocated or linked.
    const OrvoEventLoopEvent direction = orvo::event_loop_direction(event);
    OrvoEventLoopItem* item;
    {
        orvo::CriticalSection critical;
        // The map is keyed by object, so a loop holds one subscription per object, whichever
        // direction.
        orvo_check(instance->tree.find(object) == instance->tree.end());
        item = new (malloc(sizeof(OrvoEventLoopItem)))
            OrvoEventLoopItem{instance, event, object, contract, callback, context, nullptr, nullptr};
        instance->tree.emplace(object, item);
        OrvoEventLoopLink* link = contract->get_link(object);
        OrvoEventLoopItem*& slot = direction == OrvoEventLoopEventIn ? link->item_in : link->item_out;
        // The link slot enforces one subscription per direction across all loops.
        orvo_check(slot == nullptr);
        slot = item;
    }
    // Whatever the object already holds must not be missed.
    if (!(event & OrvoEventLoopEventFlagEdge) && contract->get_level(object, direction)) notify_item(item);
}

void orvo_event_loop_subscribe_message_queue(OrvoEventLoop* instance, OrvoMessageQueue* queue,
                                             OrvoEventLoopEvent event, OrvoEventLoopEventCallback callback,
                                             void* context) {
    orvo_event_loop_object_subscribe(instance, queue, &orvo_message_queue_event_loop_contract, event,
                                     callback, context);
}

void orvo_event_loop_subscribe_stream_buffer(OrvoEventLoop* instance, OrvoStreamBuffer* stream_buffer,
                                             OrvoEventLoopEvent event, OrvoEventLoopEventCallback callback,
                                             void* context) {
    orvo_event_loop_object_subscribe(instance, stream_buffer, &orvo_stream_buffer_event_loop_contract, event,
                                     callback, context);
}

void orvo_event_loop_subscribe_semaphore(OrvoEventLoop* instance, OrvoSemaphore* semaphore,
                                         OrvoEventLoopEvent event, OrvoEventLoopEventCallback callback,
                                         void* context) {
    orvo_event_loop_object_subscribe(instance, semaphore, &orvo_semaphore_event_loop_contract, event,
                                     callback, context);
}

void orvo_event_loop_unsubscribe(OrvoEventLoop* instance, OrvoEventLoopObject* object) {
    orvo::event_loop_check_owner(instance);
    OrvoEventLoopItem* item;
    bool release_now;
    {
        orvo::CriticalSection critical;
        auto entry = instance->tree.find(object);
        orvo_check(entry != instance->tree.end());
        item = entry->second;
        orvo_check(item);
        orvo_check(item->owner == instance);
        instance->tree.erase(entry);
        OrvoEventLoopLink* link = link_of(item);
        OrvoEventLoopItem*& slot =
            orvo::event_loop_direction(item->event) == OrvoEventLoopEventIn ? link->item_in : link->item_out;
        orvo_check(slot == item);
        slot = nullptr;
        // A removed item must not stay queued, or the loop would process freed memory.
        if (instance->waiting_list.contains(item)) instance->waiting_list.remove(item);
        // Inside its own callback the item is released after the callback returns.
        release_now = instance->current_item != item;
        // A null owner tells process_item to return FreeLater, which frees the item after the
        // callback.
        if (!release_now) item->owner = nullptr;
    }
    if (release_now) {
        orvo_assert(!instance->waiting_list.contains(item));
        release_item(item);
    }
}

bool orvo_event_loop_is_subscribed(OrvoEventLoop* instance, OrvoEventLoopObject* object) {
    orvo::event_loop_check_owner(instance);
    orvo::CriticalSection critical;
    return instance->tree.find(object) != instance->tree.end();
}

void orvo_event_loop_pend_callback(OrvoEventLoop* instance, OrvoEventLoopPendingCallback callback,
                                   void* context) {
    orvo::event_loop_check_owner(instance);
    orvo_check(callback);
    // The pending queue has no locking, so the owner check is what keeps this single-threaded.
    instance->pending_queue.push_back({callback, context});
    orvo::event_loop_raise(instance, OrvoEventLoopFlagPending);
}

void orvo_event_loop_set_custom_event_callback(OrvoEventLoop* instance, OrvoEventLoopCustomCallback callback,
                                               void* context) {
    orvo::event_loop_check_owner(instance);
    orvo_check(callback);
    bool accumulated;
    {
        orvo::CriticalSection critical;
        instance->custom.callback = callback;
        instance->custom.context = context;
        accumulated = instance->custom.events != 0;
    }
    if (accumulated) orvo::event_loop_raise(instance, OrvoEventLoopFlagCustom);
}

void orvo_event_loop_set_custom_event(OrvoEventLoop* instance, uint32_t events) {
    orvo_check(instance);
    {
        orvo::CriticalSection critical;
        // ORed in, so bits from several calls accumulate until deliver_custom takes them.
        instance->custom.events |= events;
    }
    orvo::event_loop_raise(instance, OrvoEventLoopFlagCustom);
}

void orvo_event_loop_tick_set(OrvoEventLoop* instance, uint32_t interval, OrvoEventLoopTickCallback callback,
                              void* context) {
    orvo::event_loop_check_owner(instance);
    // A tick callback needs a nonzero interval. A null callback turns the tick off.
    orvo_check(!callback || interval > 0);
    instance->tick = OrvoEventLoopTick{interval, orvo_get_tick(), callback, context};
}

void orvo_event_loop_link_notify(OrvoEventLoopLink* link, OrvoEventLoopEvent event) {
    orvo_check(link);
    OrvoEventLoop* loop;
    {
        orvo::CriticalSection critical;
        OrvoEventLoopItem* item =
            orvo::event_loop_direction(event) == OrvoEventLoopEventIn ? link->item_in : link->item_out;
        // No subscription in this direction: the notification is dropped.
        if (!item) return;
        loop = enqueue(item);
    }
    // The flag is raised even when the item was already waiting.
    orvo::event_loop_raise(loop, OrvoEventLoopFlagEvent);
}

}  // extern "C"
