#include "orvo/core/memmgr.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "orvo/core/check.h"
#include "orvo/core/memmgr_heap.h"
#include "orvo_hal_memory.h"

// The C library's allocation entry points, bound to the firmware heap.
extern "C" {

void* malloc(size_t size) {
    return pvPortMalloc(size);
}

void free(void* pointer) {
    vPortFree(pointer);
}

void* calloc(size_t count, size_t size) {
    // A product that does not fit is a request nobody can serve.
    if (size != 0 && count > SIZE_MAX / size) orvo_crash("out of memory");
    return pvPortMalloc(count * size);
}

void* realloc(void* pointer, size_t size) {
    if (size == 0) {
        vPortFree(pointer);
        return nullptr;
    }
    void* block = pvPortMalloc(size);
    if (pointer) {
        const size_t old_size = orvo::heap_block_usable_size(pointer);
        memcpy(block, pointer, old_size < size ? old_size : size);
        vPortFree(pointer);
    }
    return block;
}

char* strdup(const char* text) {
    // The C library declares the argument non-null, which would let the compiler drop a plain check.
    const char* volatile checked = text;
    orvo_check(checked != nullptr);
    const size_t size = strlen(text) + 1;
    auto* copy = static_cast<char*>(pvPortMalloc(size));
    memcpy(copy, text, size);
    return copy;
}

size_t memmgr_get_total_heap(void) {
    return xPortGetTotalHeapSize();
}
size_t memmgr_get_free_heap(void) {
    return xPortGetFreeHeapSize();
}
size_t memmgr_get_minimum_free_heap(void) {
    return xPortGetMinimumEverFreeHeapSize();
}

void* memmgr_alloc_from_pool(size_t size) {
    if (void* block = orvo_hal_memory_alloc(size)) return block;
    // No pool on this board: a heap block that is simply never freed.
    return pvPortMalloc(size);
}

size_t memmgr_pool_get_free(void) {
    return orvo_hal_memory_get_free();
}
size_t memmgr_pool_get_max_block(void) {
    return orvo_hal_memory_max_pool_block();
}

}  // extern "C"
