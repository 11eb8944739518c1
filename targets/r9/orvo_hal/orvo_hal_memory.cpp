/*
 * Provides the board's one memory region, a static heap array sized by the build setting. It also
 * reports that no dedicated pool exists: alloc returns null and both pool sizes are zero.
 */
#include "orvo_hal_memory.h"

#include "orvo_hal_base_check.h"

#ifndef ORVO_HAL_HEAP_SIZE
#error "ORVO_HAL_HEAP_SIZE: the heap region's size, a build setting"
#endif

namespace {

// Aligned to 8 so blocks carved from its start are 8-byte aligned.
alignas(8) uint8_t heap_region[ORVO_HAL_HEAP_SIZE];

}  // namespace

extern "C" {

void orvo_hal_memory_init(void) {}

OrvoHalMemoryRegion orvo_hal_memory_get_region(OrvoHalMemoryRegionId id) {
    orvo_hal_base_check(id == OrvoHalMemoryRegionIdHeap);
    return {heap_region, sizeof(heap_region)};
}

void* orvo_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

size_t orvo_hal_memory_get_free(void) {
    return 0;
}

size_t orvo_hal_memory_max_pool_block(void) {
    return 0;
}

OrvoHalMemoryHeapTrackMode orvo_hal_memory_get_heap_track_mode(void) {
    return OrvoHalMemoryHeapTrackModeNone;
}

}  // extern "C"
