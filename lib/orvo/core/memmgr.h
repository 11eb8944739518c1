// The memory manager: heap statistics and the pool of memory that is never returned.
//
// The C library's allocation entry points (malloc, free, calloc, realloc, strdup) are the firmware's own:
// every allocation comes from the firmware heap, returns zeroed memory and never returns null (exhaustion
// halts with "out of memory"). They must not be called from interrupts.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t memmgr_get_total_heap(void);
size_t memmgr_get_free_heap(void);
size_t memmgr_get_minimum_free_heap(void);

// Memory that is never returned: the board's pool when it has one, else a heap block kept for ever.
void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);

#ifdef __cplusplus
}
#endif
