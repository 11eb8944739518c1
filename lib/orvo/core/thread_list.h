// A snapshot of every scheduler task with its identity, stack and heap use and CPU load, refreshed in
// place by its owner.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "orvo/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    OrvoThread* thread;  // the task handle (for Kernel threads the thread object)
    const char* app_id;  // "system" for tasks that are not Kernel threads
    const char* name;    // the scheduler's copy of the task name
    OrvoThreadPriority priority;
    uintptr_t stack_address;  // lowest address of the stack
    size_t heap;              // bytes attributed to the task, 0 when not traced
    uint32_t stack_size;      // bytes, lowest to highest address plus one word
    uint32_t stack_min_free;  // the lowest free stack ever, in bytes
    const char* state;
    float cpu;  // percent of the last refresh interval
    uint32_t counter_previous;
    uint32_t counter_current;
    uint32_t tick;        // the tick of the refresh that last updated the entry
    uint32_t generation;  // the refresh that last saw the task
} OrvoThreadListItem;

typedef struct OrvoThreadList OrvoThreadList;

OrvoThreadList* orvo_thread_list_alloc(void);
void orvo_thread_list_free(OrvoThreadList* instance);
size_t orvo_thread_list_size(OrvoThreadList* instance);
OrvoThreadListItem* orvo_thread_list_get_at(OrvoThreadList* instance, size_t position);
OrvoThreadListItem* orvo_thread_list_get_or_insert(OrvoThreadList* instance, OrvoThread* thread);
// Closes a refresh: drops tasks the refresh did not see and computes every task's CPU share.
// Refreshes the list from the scheduler; false when no snapshot could be taken.
bool orvo_thread_enumerate(OrvoThreadList* instance);
void orvo_thread_list_process(OrvoThreadList* instance, uint32_t runtime, uint32_t tick);
// The share (0 to 1) of the last refresh interval spent in interrupt handlers.
float orvo_thread_list_get_isr_time(OrvoThreadList* instance);

#ifdef __cplusplus
}
#endif
