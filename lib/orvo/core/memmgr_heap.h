// The firmware heap: first fit over an address-ordered free list with coalescing, zeroed on allocation,
// wiped on release, with per-thread accounting.
#pragma once

#include <stddef.h>

#include "orvo/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

// The allocator under the scheduler's names (the scheduler and the vendor SDK call these).
void* pvPortMalloc(size_t size);
void vPortFree(void* pointer);
size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

// The largest free block, header included.
size_t memmgr_heap_get_max_free_block(void);
// Prints every free block as "A <header address> S <size>" through printf, in address order.
void memmgr_heap_printf_free_blocks(void);

void memmgr_heap_enable_thread_trace(OrvoThreadId thread_id);
void memmgr_heap_disable_thread_trace(OrvoThreadId thread_id);
// Bytes still allocated by the thread (headers included), or SIZE_MAX when it is not traced.
size_t memmgr_heap_get_thread_memory(OrvoThreadId thread_id);

#ifdef __cplusplus
}

namespace orvo {

// The payload size of an allocated block (at least what was asked for).
size_t heap_block_usable_size(void* pointer);

}  // namespace orvo
#endif
