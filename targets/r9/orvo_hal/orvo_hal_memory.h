// The board's memory: the heap region, the (absent) dedicated pool and the heap-tracking mode.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum OrvoHalMemoryRegionId : uint32_t {
    OrvoHalMemoryRegionIdHeap = 0,
};

enum OrvoHalMemoryHeapTrackMode : uint32_t {
    OrvoHalMemoryHeapTrackModeNone = 0,
    OrvoHalMemoryHeapTrackModeMain = 1,
    OrvoHalMemoryHeapTrackModeTree = 2,
    OrvoHalMemoryHeapTrackModeAll = 3,
};

typedef struct {
    void* start;
    size_t size_bytes;
} OrvoHalMemoryRegion;

// This board has no external memory pool: nothing to set up.
void orvo_hal_memory_init(void);
// The one internal region; any other id is a fatal check.
OrvoHalMemoryRegion orvo_hal_memory_get_region(OrvoHalMemoryRegionId id);
// The dedicated pool: this board has none (null, 0, 0).
void* orvo_hal_memory_alloc(size_t size);
size_t orvo_hal_memory_get_free(void);
size_t orvo_hal_memory_max_pool_block(void);
OrvoHalMemoryHeapTrackMode orvo_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
