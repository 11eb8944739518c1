/*
 * Keeps a per-task table of scheduler statistics that persists across refreshes. Enumerate locks
 * the scheduler, snapshots every task, and finds or adds an item keyed by the task handle, through
 * a hash map with a vector that keeps the order. It stamps each item it sees with a new
 * generation; process then drops items with an older stamp and computes CPU shares from the change
 * in each run-time counter against the change in total run time.
 */
#include "orvo/core/thread_list.h"

#include <stdlib.h>

#include <new>
#include <unordered_map>
#include <vector>

#include "FreeRTOS.h"
#include "chip_memory.h"
#include "orvo/core/allocator.h"
#include "orvo/core/check.h"
#include "orvo/core/kernel.h"
#include "orvo/core/memmgr_heap.h"
#include "orvo_hal_interrupt.h"
#include "task.h"

struct OrvoThreadList {
    std::vector<OrvoThreadListItem*, orvo::Allocator<OrvoThreadListItem*>> items;  // in order of first sight
    std::unordered_map<uintptr_t, OrvoThreadListItem*, std::hash<uintptr_t>, std::equal_to<uintptr_t>,
                       orvo::Allocator<std::pair<const uintptr_t, OrvoThreadListItem*>>>
        search;
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
    // Example: after the third refresh, items still stamped 2 were not in the latest snapshot.
    uint32_t generation;  // counts refreshes; an entry not seen by the latest one belongs to a vanished task
};

namespace {

// Example: counters going from 1000 to 1500 over 1000 elapsed give 50%. A zero counter on either
// side, which is the case on an item's first refresh, gives 0.
float cpu_share(const OrvoThreadListItem& item, uint32_t elapsed) {
    if (!item.counter_previous || !item.counter_current || item.counter_previous == item.counter_current)
        return 0;
    if (!elapsed) return 0;
    const float share = static_cast<float>(item.counter_current - item.counter_previous) / elapsed * 100.0f;
    // Beyond 200 % the counter wrapped or the previous value is stale.
    return share > 200.0f ? 0 : share;
}

}  // namespace

extern "C" {

// Built with placement new on malloc memory; free runs the destructor explicitly before releasing
// it.
OrvoThreadList* orvo_thread_list_alloc(void) {
    return new (malloc(sizeof(OrvoThreadList))) OrvoThreadList();
}

void orvo_thread_list_free(OrvoThreadList* instance) {
    orvo_check(instance);
    for (OrvoThreadListItem* item : instance->items)
        free(item);
    instance->~OrvoThreadList();
    free(instance);
}

size_t orvo_thread_list_size(OrvoThreadList* instance) {
    orvo_check(instance);
    return instance->items.size();
}

OrvoThreadListItem* orvo_thread_list_get_at(OrvoThreadList* instance, size_t position) {
    orvo_check(instance);
    orvo_check(position < instance->items.size());
    return instance->items[position];
}

// The key is the thread address. A new item is zeroed by calloc, so its generation and counters
// start at 0.
OrvoThreadListItem* orvo_thread_list_get_or_insert(OrvoThreadList* instance, OrvoThread* thread) {
    orvo_check(instance);
    const auto key = reinterpret_cast<uintptr_t>(thread);
    auto found = instance->search.find(key);
    if (found != instance->search.end()) return found->second;
    auto* item = static_cast<OrvoThreadListItem*>(calloc(1, sizeof(OrvoThreadListItem)));
    instance->items.push_back(item);
    instance->search.emplace(key, item);
    return item;
}

// Items are erased in place, and `i` advances only when an item is kept, so the item that slides
// into slot `i` is not skipped.
void orvo_thread_list_process(OrvoThreadList* instance, uint32_t runtime, uint32_t tick) {
    orvo_assert(instance);
    (void)tick;
    instance->runtime_previous = instance->runtime_current;
    instance->runtime_current = runtime;
    instance->isr_previous = instance->isr_current;
    instance->isr_current = orvo_hal_interrupt_get_time_in_isr_total();
    const uint32_t elapsed = instance->runtime_current - instance->runtime_previous;
    for (size_t i = 0; i < instance->items.size();) {
        OrvoThreadListItem* item = instance->items[i];
        if (item->generation != instance->generation) {
            instance->search.erase(reinterpret_cast<uintptr_t>(item->thread));
            instance->items.erase(instance->items.begin() + static_cast<ptrdiff_t>(i));
            free(item);
            continue;
        }
        item->cpu = cpu_share(*item, elapsed);
        ++i;
    }
}

// A fraction, not a percentage: 50 interrupt units over 1000 elapsed give 0.05; no elapsed time
// gives 0.
float orvo_thread_list_get_isr_time(OrvoThreadList* instance) {
    orvo_check(instance);
    const uint32_t elapsed = instance->runtime_current - instance->runtime_previous;
    if (!elapsed) return 0;
    return static_cast<float>(instance->isr_current - instance->isr_previous) / static_cast<float>(elapsed);
}

// A failed snapshot allocation returns false before the generation changes, so the table keeps its
// previous contents.
bool orvo_thread_enumerate(OrvoThreadList* instance) {
    orvo_check(instance);
    orvo_check(!orvo::in_isr());
    orvo::SchedulerLock lock;
    const uint32_t tick = orvo_get_tick();
    const UBaseType_t count = uxTaskGetNumberOfTasks();
    auto* snapshot = static_cast<TaskStatus_t*>(malloc(count * sizeof(TaskStatus_t)));
    if (!snapshot) return false;
    uint32_t runtime = 0;
    const UBaseType_t taken = uxTaskGetSystemState(snapshot, count, &runtime);
    // Bumped before the loop, so every task in this snapshot gets the new stamp and process
    // removes only the missing ones.
    ++instance->generation;
    for (UBaseType_t i = 0; i < taken; ++i) {
        const TaskStatus_t& task = snapshot[i];
        auto* thread = reinterpret_cast<OrvoThread*>(task.xHandle);
        OrvoThreadListItem* item = orvo_thread_list_get_or_insert(instance, thread);
        const size_t heap = memmgr_heap_get_thread_memory(task.xHandle);
        item->thread = thread;
        item->app_id = orvo_thread_get_appid(task.xHandle);
        item->name = task.pcTaskName;
        item->priority = static_cast<OrvoThreadPriority>(task.uxCurrentPriority);
        // The bus address: the stack's own address on the chip, and a 32-bit one where the firmware runs in
        // a wider address space, so the listing keeps its columns.
        item->stack_address = chip_bus_address(task.pxStackBase);
        item->heap = heap == SIZE_MAX ? 0 : heap;
        // Both ends are word addresses, so one word is added: a base of 0x1000 and an end of
        // 0x13FC with 4-byte words give 1024 bytes.
        item->stack_size =
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(task.pxEndOfStack) -
                                  reinterpret_cast<uintptr_t>(task.pxStackBase) + sizeof(StackType_t));
        item->stack_min_free = orvo_thread_get_stack_space(task.xHandle);
        item->state = orvo_thread_state_name(task.eCurrentState);
        // The last counter becomes the previous one, which gives process the difference for
        // cpu_share.
        item->counter_previous = item->counter_current;
        item->counter_current = task.ulRunTimeCounter;
        item->tick = tick;
        item->generation = instance->generation;
    }
    free(snapshot);
    orvo_thread_list_process(instance, runtime, tick);
    return true;
}

}  // extern "C"
