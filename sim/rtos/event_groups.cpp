// Event groups: tasks wait for any or all of a set of bits; interrupts hand their changes to the timer task.
#include "event_groups.h"

#include "kernel.h"
#include "timers.h"

namespace sim::rtos {
namespace {

// Only the low 24 bits can be used. A request that touches any higher bit is reported through
// fail().
constexpr EventBits_t kUsableBits = 0x00FFFFFFu;

// The group lives inside the caller's StaticEventGroup_t storage. The magic value marks a live
// group, so a bad or deleted handle is caught.
struct EventGroup {
    static constexpr uint32_t kMagic = 0xE6E6E6E6;
    uint32_t magic = kMagic;
    EventBits_t value = 0;
    WaitList waiters;
};

static_assert(sizeof(EventGroup) <= sizeof(StaticEventGroup_t), "StaticEventGroup_t too small");

EventGroup* group_of(EventGroupHandle_t handle) {
    auto* g = reinterpret_cast<EventGroup*>(handle);
    if (!g || g->magic != EventGroup::kMagic) Scheduler::get().fail("not an event group");
    return g;
}

void check_bits(EventBits_t bits) {
    if (bits & ~kUsableBits) Scheduler::get().fail("event group bits beyond bit 23");
}

bool satisfied(EventBits_t value, EventBits_t bits, bool all) {
    return all ? (value & bits) == bits : (value & bits) != 0;
}

// Wakes every waiter whose condition now holds, and each one sees the value before any clearing.
// Bits for clear-on-exit waiters are removed only after the whole list is walked, so two waiters
// on the same bit both wake. For example, with waiters for 0x1 (clearing) and for 0x1|0x2 (all),
// setting 0x1 wakes only the first and leaves the value at 0.
EventBits_t set_bits(EventGroup* g, EventBits_t bits) {
    Scheduler& s = Scheduler::get();
    g->value |= bits;
    EventBits_t to_clear = 0;
    for (Node* n = g->waiters.list.head.next; n != &g->waiters.list.head;) {
        Task* task = n->owner;
        // The next node is read before wake(), which may take this task off the list.
        n = n->next;
        if (!satisfied(g->value, task->wait_bits, task->wait_all)) continue;
        task->wait_result = g->value;
        if (task->wait_clear) to_clear |= task->wait_bits;
        s.wake(task, false);
    }
    g->value &= ~to_clear;
    return g->value;
}

void set_bits_deferred(void* group, uint32_t bits) {
    xEventGroupSetBits(static_cast<EventGroupHandle_t>(group), bits);
}

void clear_bits_deferred(void* group, uint32_t bits) {
    xEventGroupClearBits(static_cast<EventGroupHandle_t>(group), bits);
}

}  // namespace
}  // namespace sim::rtos

using namespace sim::rtos;

extern "C" {

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* buffer) {
    if (!buffer) Scheduler::get().fail("event group without storage");
    // Constructs the group in place in the caller's buffer, and the handle is that buffer.
    return reinterpret_cast<EventGroupHandle_t>(new (buffer) EventGroup());
}

void vEventGroupDelete(EventGroupHandle_t handle) {
    EventGroup* g = group_of(handle);
    // Waiters are released with what the group holds, as if their time had run out.
    while (Task* task = g->waiters.first()) {
        task->wait_result = g->value;
        Scheduler::get().wake(task, true);
    }
    // The magic is cleared, so a released waiter can tell that the group is gone and any later use
    // of the handle fails.
    g->magic = 0;
    g->~EventGroup();
    Scheduler::get().yield_if_pending();
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t handle, EventBits_t bits) {
    check_bits(bits);
    Scheduler& s = Scheduler::get();
    const EventBits_t value = set_bits(group_of(handle), bits);
    // In a task, this yields if waking a waiter made a switch pending. From an interrupt, no yield
    // happens here.
    if (!s.in_isr()) s.yield_if_pending();
    return value;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t handle, EventBits_t bits) {
    check_bits(bits);
    EventGroup* g = group_of(handle);
    const EventBits_t before = g->value;
    // Clearing bits wakes no one and returns the bits as they were before the clear.
    g->value &= ~bits;
    return before;
}

EventBits_t xEventGroupGetBits(EventGroupHandle_t handle) {
    return group_of(handle)->value;
}
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t handle) {
    return group_of(handle)->value;
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t handle, EventBits_t bits, BaseType_t clear_on_exit,
                                BaseType_t wait_for_all, TickType_t timeout) {
    check_bits(bits);
    Scheduler& s = Scheduler::get();
    EventGroup* g = group_of(handle);
    if (bits == 0) s.fail("event group wait for no bits");
    if (s.in_isr()) s.fail("event group wait in an interrupt");
    // When the condition already holds, this returns at once without blocking, giving the value
    // before any clearing.
    if (satisfied(g->value, bits, wait_for_all)) {
        const EventBits_t value = g->value;
        if (clear_on_exit) g->value &= ~bits;
        return value;
    }
    // A zero timeout is a poll and returns the current bits.
    if (timeout == 0) return g->value;
    Task* task = s.current();
    task->wait_bits = bits;
    task->wait_all = wait_for_all;
    task->wait_clear = clear_on_exit;
    task->wait_result = 0;
    // When block() returns false, set_bits has already woken the task and stored the value in
    // wait_result.
    if (!s.block(&g->waiters, s.deadline(timeout))) return task->wait_result;
    // Timed out: report what the group holds now, consuming the bits if the condition holds after all.
    if (g->magic != EventGroup::kMagic) return task->wait_result;
    const EventBits_t value = g->value;
    if (satisfied(value, bits, wait_for_all) && clear_on_exit) g->value &= ~bits;
    return value;
}

BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t handle, EventBits_t bits, BaseType_t* woken) {
    check_bits(bits);
    group_of(handle);
    // Only the handle and bits are checked now. The change itself is handed to the timer task and
    // applied later through xEventGroupSetBits.
    return xTimerPendFunctionCallFromISR(&set_bits_deferred, handle, bits, woken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t handle, EventBits_t bits) {
    check_bits(bits);
    group_of(handle);
    return xTimerPendFunctionCallFromISR(&clear_bits_deferred, handle, bits, nullptr);
}

}  // extern "C"
