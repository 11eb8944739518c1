// The event loop's internals, shared by the loop and its timers.
#pragma once

#include <deque>
#include <functional>
#include <map>

#include "orvo/core/allocator.h"
#include "orvo/core/event_loop.h"
#include "orvo/core/event_loop_timer.h"

struct OrvoEventLoopItem {
    OrvoEventLoop* owner;  // null once the subscription was removed during its own callback
    OrvoEventLoopEvent event;
    OrvoEventLoopObject* object;
    const OrvoEventLoopContract* contract;
    OrvoEventLoopEventCallback callback;
    void* callback_context;
    OrvoEventLoopItem* next;  // waiting-list links
    OrvoEventLoopItem* prev;
};

struct OrvoEventLoopTimer {
    OrvoEventLoop* owner;
    OrvoEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    OrvoEventLoopTimer* list_next;  // the schedule
    OrvoEventLoopTimer* list_prev;
    OrvoEventLoopTimer* queue_next;  // the request queue
    OrvoEventLoopTimer* queue_prev;
    OrvoEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

namespace orvo {

// An intrusive doubly linked list threaded through `Next`/`Prev` members of its elements.
template <typename T, T* T::*Next, T* T::*Prev>
struct IntrusiveList {
    T* front = nullptr;
    T* back = nullptr;

    bool empty() const { return front == nullptr; }
    bool contains(const T* item) const { return item->*Prev || item->*Next || front == item; }
    void insert_after(T* at, T* item) {  // at null: at the front
        item->*Prev = at;
        item->*Next = at ? at->*Next : front;
        (item->*Next ? item->*Next->*Prev : back) = item;
        (at ? at->*Next : front) = item;
    }
    void push_back(T* item) { insert_after(back, item); }
    void remove(T* item) {
        (item->*Prev ? item->*Prev->*Next : front) = item->*Next;
        (item->*Next ? item->*Next->*Prev : back) = item->*Prev;
        item->*Next = item->*Prev = nullptr;
    }
};

}  // namespace orvo

using OrvoEventLoopWaitingList =
    orvo::IntrusiveList<OrvoEventLoopItem, &OrvoEventLoopItem::next, &OrvoEventLoopItem::prev>;
using OrvoEventLoopTimerList =
    orvo::IntrusiveList<OrvoEventLoopTimer, &OrvoEventLoopTimer::list_next, &OrvoEventLoopTimer::list_prev>;
using OrvoEventLoopTimerQueue =
    orvo::IntrusiveList<OrvoEventLoopTimer, &OrvoEventLoopTimer::queue_next, &OrvoEventLoopTimer::queue_prev>;

struct OrvoEventLoopPendingQueueItem {
    OrvoEventLoopPendingCallback callback;
    void* context;
};

struct OrvoEventLoopTick {
    uint32_t interval;
    uint32_t prev_time;
    OrvoEventLoopTickCallback callback;
    void* callback_context;
};

struct OrvoEventLoopCustom {
    uint32_t events;
    OrvoEventLoopCustomCallback callback;
    void* context;
};

using OrvoEventLoopTree =
    std::map<OrvoEventLoopObject*, OrvoEventLoopItem*, std::less<OrvoEventLoopObject*>,
             orvo::Allocator<std::pair<OrvoEventLoopObject* const, OrvoEventLoopItem*>>>;

struct OrvoEventLoop {
    OrvoThreadId thread_id;
    volatile OrvoEventLoopState state;
    OrvoEventLoopItem* volatile current_item;
    OrvoEventLoopTree tree;
    OrvoEventLoopWaitingList waiting_list;
    OrvoEventLoopTimerList timer_list;
    OrvoEventLoopTimerQueue timer_queue;
    std::deque<OrvoEventLoopPendingQueueItem, orvo::Allocator<OrvoEventLoopPendingQueueItem>> pending_queue;
    OrvoEventLoopTick tick;
    OrvoEventLoopCustom custom;
};

namespace orvo {

// Raises bits on the loop owner's notification word, from a thread or an interrupt.
void event_loop_raise(OrvoEventLoop* loop, uint32_t flags);
void event_loop_check_owner(const OrvoEventLoop* loop);

// Timer side of the loop's pass.
uint32_t event_loop_timer_wait_time(OrvoEventLoop* loop);
void event_loop_timer_apply_requests(OrvoEventLoop* loop);
bool event_loop_timer_fire_one(OrvoEventLoop* loop);

}  // namespace orvo
