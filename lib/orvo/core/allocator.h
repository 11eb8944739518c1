// A standard-library allocator on the firmware heap, for the containers inside Kernel modules.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "orvo/core/check.h"
#include "orvo/core/memmgr_heap.h"

namespace orvo {

template <typename T>
struct Allocator {
    using value_type = T;

    Allocator() noexcept = default;
    template <typename U>
    Allocator(const Allocator<U>&) noexcept {}

    // The scheduler's names are used here rather than malloc: this header is also compiled into host code
    // (tests), where malloc is the host's.
    T* allocate(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) orvo_crash("out of memory");
        return static_cast<T*>(pvPortMalloc(count * sizeof(T)));
    }
    void deallocate(T* pointer, size_t) noexcept { vPortFree(pointer); }

    template <typename U>
    bool operator==(const Allocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace orvo
