// Queues, and the semaphores and mutexes built on them (a semaphore is a queue of empty items; a mutex
// is a binary semaphore with an owner, recursion and priority inheritance).
#include <cstring>

#include "kernel.h"
#include "semphr.h"

namespace sim::rtos {

// Binary and Counting semaphores and both mutex kinds are created with item_size 0, so only
// `count` moves and no data is copied.
enum class QueueKind : uint8_t { Queue, Binary, Counting, Mutex, RecursiveMutex };

// Built by placement new inside the caller's StaticQueue_t. Items form a ring of `length` slots
// starting at `head`. For semaphores and mutexes, `count` is the number of takes available, so a
// mutex is free at 1 and held at 0.
struct Queue {
    static constexpr uint32_t kMagic = 0x51E0E5E5;
    uint32_t magic = kMagic;
    QueueKind kind = QueueKind::Queue;
    uint8_t* storage = nullptr;
    UBaseType_t length = 0;
    UBaseType_t item_size = 0;
    UBaseType_t count = 0;
    UBaseType_t head = 0;  // index of the front item
    WaitList senders;
    WaitList receivers;
    Task* holder = nullptr;
    // Depth of recursive takes by `holder`; release_mutex sets it back to 0.
    UBaseType_t recursion = 0;
    Queue* next_held = nullptr;  // the holder's next held mutex

    bool is_mutex() const { return kind == QueueKind::Mutex || kind == QueueKind::RecursiveMutex; }
};

static_assert(sizeof(Queue) <= sizeof(StaticQueue_t), "StaticQueue_t too small for a queue");

namespace {

Queue* queue_of(QueueHandle_t handle) {
    auto* q = reinterpret_cast<Queue*>(handle);
    // Deletion zeroes `magic`, so a deleted handle is rejected here.
    if (!q || q->magic != Queue::kMagic) Scheduler::get().fail("not a queue");
    return q;
}

Queue* init(StaticQueue_t* buffer, QueueKind kind, UBaseType_t length, UBaseType_t item_size,
            uint8_t* storage) {
    Scheduler& s = Scheduler::get();
    // `count` and `head` start at 0, so a plain queue begins empty. The semaphore creators set
    // `count` after this call.
    if (!buffer || length == 0) s.fail("queue without storage or length");
    if (item_size && !storage) s.fail("queue without item storage");
    auto* q = new (buffer) Queue();
    q->kind = kind;
    q->length = length;
    q->item_size = item_size;
    q->storage = storage;
    return q;
}

// A mutex holder runs at the priority of the most urgent task waiting for any mutex it holds.
void update_inherited_priority(Task* holder) {
    // Starts again from the base priority each time, so a boost falls away once its waiter leaves.
    // For example, base 2 with waiters of priority 5 and 3 on two held mutexes gives 5. Only the
    // first waiter per mutex is checked, since wait lists put the highest priority first.
    UBaseType_t priority = holder->base_priority;
    for (Queue* m = holder->held_mutexes; m; m = m->next_held)
        if (Task* waiter = m->receivers.first()) priority = std::max(priority, waiter->priority);
    Scheduler::get().set_priority(holder, priority);
}

bool wake_first(WaitList& list) {
    if (list.empty()) return false;
    // Wakes one task and passes on whether it outranks the running task.
    return Scheduler::get().wake(list.first(), false);
}

void put_item(Queue* q, const void* item, bool front) {
    if (q->item_size && item) {
        UBaseType_t slot;
        if (front) {
            // Stepping back with wrap: with length 4 and head 0, head becomes 3, and the new item
            // is the front.
            q->head = (q->head + q->length - 1) % q->length;
            slot = q->head;
        } else {
            // With length 4, head 3 and count 2, the item goes to slot (3+2)%4 = 1.
            slot = (q->head + q->count) % q->length;
        }
        memcpy(q->storage + size_t{slot} * q->item_size, item, q->item_size);
    }
    ++q->count;
}

void take_item(Queue* q, void* item, bool peek) {
    // A peek copies the front item but leaves `head` and `count` untouched.
    if (q->item_size && item) memcpy(item, q->storage + size_t{q->head} * q->item_size, q->item_size);
    if (peek) return;
    q->head = (q->head + 1) % q->length;
    --q->count;
}

void unlink_held(Task* holder, Queue* q) {
    // Walking the links by address removes `q` wherever it sits, the first entry included; a mutex
    // not in the list leaves it unchanged.
    for (Queue** link = &holder->held_mutexes; *link; link = &(*link)->next_held) {
        if (*link == q) {
            *link = q->next_held;
            q->next_held = nullptr;
            return;
        }
    }
}

void release_mutex(Queue* q) {
    Task* holder = q->holder;
    q->holder = nullptr;
    q->recursion = 0;
    if (!holder) return;  // taken before the scheduler started
    unlink_held(holder, q);
    // A priority that differs from the base means a boost; it is recomputed from the mutexes still
    // held.
    if (holder->priority != holder->base_priority) update_inherited_priority(holder);
}

// Sends from a task or (with timeout 0 and `isr_woken`) from an interrupt.
BaseType_t send(Queue* q, const void* item, TickType_t timeout, bool front, bool overwrite, bool* woke) {
    Scheduler& s = Scheduler::get();
    if (q->item_size && !item) s.fail("queue send without an item");
    const uint64_t deadline = s.deadline(timeout);
    for (;;) {
        // Overwrite skips the fullness check; xQueueOverwrite only allows it on queues of length
        // 1.
        if (q->count < q->length || overwrite) {
            if (q->is_mutex()) {
                Task* self = s.current();
                // A give from any task but the holder fails and leaves `count` unchanged.
                if (q->holder != self) return pdFAIL;
                release_mutex(q);
            }
            // Overwriting a full queue drops its one item by emptying the ring before putting the
            // new one.
            if (overwrite && q->count == q->length) q->count = 0, q->head = 0;
            put_item(q, item, front);
            *woke = wake_first(q->receivers);
            return pdPASS;
        }
        // With portMAX_DELAY the deadline is kNever, which the tick never reaches. Otherwise each
        // wake loops back, because another task may have filled the freed room first.
        if (timeout == 0 || s.tick() >= deadline) return errQUEUE_FULL;
        s.block(&q->senders, deadline);
    }
}

BaseType_t receive(Queue* q, void* item, TickType_t timeout, bool peek, bool* woke) {
    Scheduler& s = Scheduler::get();
    if (q->item_size && !item) s.fail("queue receive without a buffer");
    const uint64_t deadline = s.deadline(timeout);
    for (;;) {
        if (q->count > 0) {
            take_item(q, item, peek);
            *woke = false;
            if (peek) {
                // Other readers may still want the item.
                *woke = wake_first(q->receivers);
            } else {
                if (q->is_mutex()) {
                    // Before the scheduler starts only the boot code runs: there is no task to record.
                    q->holder = s.current();
                    q->recursion = 1;
                    if (q->holder) {
                        // The newly taken mutex goes to the head of the holder's held list.
                        q->next_held = q->holder->held_mutexes;
                        q->holder->held_mutexes = q;
                    }
                }
                *woke = wake_first(q->senders);
            }
            return pdPASS;
        }
        if (timeout == 0 || s.tick() >= deadline) return errQUEUE_EMPTY;
        // Priority inheritance: the holder is raised to the caller's priority before the caller
        // blocks, for example from 1 to 4.
        if (q->is_mutex() && q->holder && q->holder->priority < s.current()->priority)
            s.set_priority(q->holder, s.current()->priority);
        const bool timed_out = s.block(&q->receivers, deadline);
        // A waiter that timed out has left `receivers`, so the holder's boost is recomputed
        // without it. A waiter that got the mutex needs no recompute, because release_mutex
        // already did it.
        if (timed_out && q->is_mutex() && q->holder) update_inherited_priority(q->holder);
    }
}

BaseType_t send_from_task(QueueHandle_t handle, const void* item, TickType_t timeout, bool front) {
    Scheduler& s = Scheduler::get();
    bool woke = false;
    const BaseType_t result = send(queue_of(handle), item, timeout, front, false, &woke);
    // Lets a task readied by the send run at once if it outranks the caller.
    s.yield_if_pending();
    return result;
}

BaseType_t send_from_isr(QueueHandle_t handle, const void* item, BaseType_t* woken, bool front) {
    Scheduler& s = Scheduler::get();
    Queue* q = queue_of(handle);
    // A mutex records a task as holder, so interrupts may not give one. Sends from interrupts
    // never block, since their timeout is 0.
    if (q->is_mutex()) s.fail("mutex given from an interrupt");
    bool woke = false;
    const BaseType_t result = send(q, item, 0, front, false, &woke);
    s.note_yield_from_isr(woke, woken);
    return result;
}

BaseType_t receive_from_task(QueueHandle_t handle, void* item, TickType_t timeout, bool peek) {
    Scheduler& s = Scheduler::get();
    bool woke = false;
    const BaseType_t result = receive(queue_of(handle), item, timeout, peek, &woke);
    s.yield_if_pending();
    return result;
}

}  // namespace
}  // namespace sim::rtos

using namespace sim::rtos;

extern "C" {

QueueHandle_t xQueueCreateStatic(UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                                 StaticQueue_t* queue_buffer) {
    return reinterpret_cast<QueueHandle_t>(init(queue_buffer, QueueKind::Queue, length, item_size, storage));
}

void vQueueDelete(QueueHandle_t handle) {
    Queue* q = queue_of(handle);
    // Deleting a queue that tasks wait on halts the chip.
    if (!q->senders.empty() || !q->receivers.empty())
        Scheduler::get().fail("deleting a queue that tasks wait on");
    // Unlinking keeps the holder's held list from pointing into storage that is no longer a queue.
    // The buffer itself stays the caller's.
    if (q->holder) unlink_held(q->holder, q);
    q->magic = 0;
    q->~Queue();
}

BaseType_t xQueueSendToBack(QueueHandle_t queue, const void* item, TickType_t timeout) {
    return send_from_task(queue, item, timeout, false);
}

BaseType_t xQueueSendToFront(QueueHandle_t queue, const void* item, TickType_t timeout) {
    return send_from_task(queue, item, timeout, true);
}

BaseType_t xQueueSendToBackFromISR(QueueHandle_t queue, const void* item, BaseType_t* woken) {
    return send_from_isr(queue, item, woken, false);
}

BaseType_t xQueueSendToFrontFromISR(QueueHandle_t queue, const void* item, BaseType_t* woken) {
    return send_from_isr(queue, item, woken, true);
}

BaseType_t xQueueOverwrite(QueueHandle_t queue, const void* item) {
    Scheduler& s = Scheduler::get();
    Queue* q = queue_of(queue);
    if (q->length != 1) s.fail("overwrite on a queue longer than one item");
    bool woke = false;
    const BaseType_t result = send(q, item, 0, false, true, &woke);
    // Works from both contexts because it never blocks.
    if (s.in_isr())
        s.note_yield_from_isr(woke, nullptr);
    else
        s.yield_if_pending();
    return result;
}

BaseType_t xQueueReceive(QueueHandle_t queue, void* item, TickType_t timeout) {
    return receive_from_task(queue, item, timeout, false);
}

BaseType_t xQueuePeek(QueueHandle_t queue, void* item, TickType_t timeout) {
    return receive_from_task(queue, item, timeout, true);
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t queue, void* item, BaseType_t* woken) {
    Scheduler& s = Scheduler::get();
    Queue* q = queue_of(queue);
    // Interrupts may not take a mutex either, and they take with timeout 0.
    if (q->is_mutex()) s.fail("mutex taken from an interrupt");
    bool woke = false;
    const BaseType_t result = receive(q, item, 0, false, &woke);
    s.note_yield_from_isr(woke, woken);
    return result;
}

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t queue) {
    return queue_of(queue)->count;
}
UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t queue) {
    return queue_of(queue)->count;
}

UBaseType_t uxQueueSpacesAvailable(QueueHandle_t queue) {
    const Queue* q = queue_of(queue);
    // For a counting semaphore this is its maximum minus the takes available.
    return q->length - q->count;
}

UBaseType_t uxQueueGetQueueLength(QueueHandle_t queue) {
    return queue_of(queue)->length;
}

BaseType_t xQueueReset(QueueHandle_t queue) {
    Scheduler& s = Scheduler::get();
    Queue* q = queue_of(queue);
    // Resetting a mutex would lose its holder and inheritance links, so it halts the chip instead.
    if (q->is_mutex()) s.fail("reset of a mutex");
    q->count = 0;
    q->head = 0;
    // Room has appeared: one waiting sender may go on.
    wake_first(q->senders);
    if (!s.in_isr()) s.yield_if_pending();
    return pdPASS;
}

SemaphoreHandle_t xSemaphoreCreateBinaryStatic(StaticSemaphore_t* buffer) {
    // Length 1 with count 0: a binary semaphore starts empty and must be given before its first
    // take succeeds.
    return reinterpret_cast<SemaphoreHandle_t>(init(buffer, QueueKind::Binary, 1, 0, nullptr));
}

SemaphoreHandle_t xSemaphoreCreateCountingStatic(UBaseType_t max_count, UBaseType_t initial_count,
                                                 StaticSemaphore_t* buffer) {
    if (initial_count > max_count) Scheduler::get().fail("semaphore initial count above its maximum");
    // The maximum count becomes the length. For example, a maximum of 5 with initial count 2
    // allows two takes before blocking.
    Queue* q = init(buffer, QueueKind::Counting, max_count, 0, nullptr);
    q->count = initial_count;
    return reinterpret_cast<SemaphoreHandle_t>(q);
}

SemaphoreHandle_t xSemaphoreCreateMutexStatic(StaticSemaphore_t* buffer) {
    Queue* q = init(buffer, QueueKind::Mutex, 1, 0, nullptr);
    // A count of 1 means the mutex starts free.
    q->count = 1;
    return reinterpret_cast<SemaphoreHandle_t>(q);
}

SemaphoreHandle_t xSemaphoreCreateRecursiveMutexStatic(StaticSemaphore_t* buffer) {
    Queue* q = init(buffer, QueueKind::RecursiveMutex, 1, 0, nullptr);
    q->count = 1;
    return reinterpret_cast<SemaphoreHandle_t>(q);
}

BaseType_t xSemaphoreTake(SemaphoreHandle_t semaphore, TickType_t timeout) {
    return receive_from_task(semaphore, nullptr, timeout, false);
}

BaseType_t xSemaphoreGive(SemaphoreHandle_t semaphore) {
    return send_from_task(semaphore, nullptr, 0, false);
}

BaseType_t xSemaphoreTakeFromISR(SemaphoreHandle_t semaphore, BaseType_t* woken) {
    return xQueueReceiveFromISR(semaphore, nullptr, woken);
}

BaseType_t xSemaphoreGiveFromISR(SemaphoreHandle_t semaphore, BaseType_t* woken) {
    return send_from_isr(semaphore, nullptr, woken, false);
}

BaseType_t xSemaphoreTakeRecursive(SemaphoreHandle_t mutex, TickType_t timeout) {
    Scheduler& s = Scheduler::get();
    Queue* q = queue_of(mutex);
    if (q->kind != QueueKind::RecursiveMutex) s.fail("recursive take of a non-recursive mutex");
    // Held by the caller (before the scheduler starts, the boot code holds it with no task recorded).
    if (q->count == 0 && q->holder == s.current()) {
        // A nested take only deepens `recursion`; `count` stays 0 and nothing blocks.
        ++q->recursion;
        return pdPASS;
    }
    return receive_from_task(mutex, nullptr, timeout, false);
}

BaseType_t xSemaphoreGiveRecursive(SemaphoreHandle_t mutex) {
    Scheduler& s = Scheduler::get();
    Queue* q = queue_of(mutex);
    if (q->kind != QueueKind::RecursiveMutex) s.fail("recursive give of a non-recursive mutex");
    // A give by any task but the holder fails without touching the depth.
    if (q->holder != s.current()) return pdFAIL;
    // Each give undoes one take. After three takes, the first two gives return pdPASS and the
    // mutex stays held.
    if (--q->recursion > 0) return pdPASS;
    q->recursion = 1;  // the give below releases it
    return send_from_task(mutex, nullptr, 0, false);
}

TaskHandle_t xSemaphoreGetMutexHolder(SemaphoreHandle_t mutex) {
    const Queue* q = queue_of(mutex);
    // Null for a free mutex, for one taken before the scheduler started, and for any non-mutex
    // handle.
    return q->is_mutex() ? reinterpret_cast<TaskHandle_t>(q->holder) : nullptr;
}

TaskHandle_t xSemaphoreGetMutexHolderFromISR(SemaphoreHandle_t mutex) {
    return xSemaphoreGetMutexHolder(mutex);
}

}  // extern "C"
