#include "orvo/core/memmgr_heap.h"

#include <stdint.h>
#include <string.h>

#include <functional>
#include <new>
#include <unordered_map>

#include "FreeRTOS.h"
#include "orvo/core/allocator.h"
#include "orvo/core/check.h"
#include "orvo/core/thread.h"
#include "orvo/core/kernel.h"
#include "orvo_hal_memory.h"
#include "task.h"

namespace {

// The header in front of every block: 8 bytes, as on the chip. The next-free link is kept as a 32-bit
// position inside the region so that the header stays 8 bytes with 64-bit pointers too.
struct BlockLink {
    uint32_t pxNextFreeBlock;  // position of the next free block (0: none); 0 in an allocated block
    uint32_t xBlockSize;       // bytes including the header; the top bit marks an allocated block
};
static_assert(sizeof(BlockLink) == 8, "the block header is 8 bytes");

constexpr uint32_t xBlockAllocatedBit = 0x80000000u;
constexpr size_t kHeaderSize = sizeof(BlockLink);
constexpr size_t kAlignment = 8;
constexpr size_t kMinimumBlockSize = 2 * kHeaderSize;

using AllocDict = std::unordered_map<uint32_t, uint32_t, std::hash<uint32_t>, std::equal_to<uint32_t>,
                                     orvo::Allocator<std::pair<const uint32_t, uint32_t>>>;
using ThreadDict =
    std::unordered_map<OrvoThreadId, AllocDict, std::hash<OrvoThreadId>, std::equal_to<OrvoThreadId>,
                       orvo::Allocator<std::pair<const OrvoThreadId, AllocDict>>>;

bool initialised = false;
uint8_t* heap_base = nullptr;  // the region's start, raised to the alignment
size_t region_size = 0;        // as the board gives it
BlockLink xStart = {};
BlockLink* pxEnd = nullptr;
size_t xFreeBytesRemaining = 0;
size_t xMinimumEverFreeBytesRemaining = 0;

// Allocations per traced thread. The maps allocate from this heap too: while the guard is raised, those
// allocations are not recorded.
ThreadDict* memmgr_heap_thread_dict = nullptr;
volatile uint32_t memmgr_heap_thread_trace_depth = 0;

uint32_t position_of(const BlockLink* block) {
    return block ? static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(block) - heap_base + kAlignment)
                 : 0;
}

BlockLink* block_at(uint32_t position) {
    return position ? reinterpret_cast<BlockLink*>(heap_base + position - kAlignment) : nullptr;
}

uint8_t* end_of(BlockLink* block) {
    return reinterpret_cast<uint8_t*>(block) + (block->xBlockSize & ~xBlockAllocatedBit);
}

void heap_init() {
    const OrvoHalMemoryRegion region = orvo_hal_memory_get_region(OrvoHalMemoryRegionIdHeap);
    const auto start = reinterpret_cast<uintptr_t>(region.start);
    const uintptr_t aligned = (start + kAlignment - 1) & ~uintptr_t{kAlignment - 1};
    orvo_check(region.start && region.size_bytes > aligned - start);
    const size_t size = region.size_bytes - (aligned - start);
    // Sizes must leave the allocated bit free, and the region must hold more than its end marker.
    orvo_check(size >= 2 * kMinimumBlockSize && size < xBlockAllocatedBit);

    heap_base = reinterpret_cast<uint8_t*>(aligned);
    region_size = region.size_bytes;
    const uintptr_t end = (aligned + size - kHeaderSize) & ~uintptr_t{kAlignment - 1};
    pxEnd = reinterpret_cast<BlockLink*>(end);
    pxEnd->pxNextFreeBlock = 0;
    pxEnd->xBlockSize = 0;

    auto* first = reinterpret_cast<BlockLink*>(aligned);
    first->xBlockSize = static_cast<uint32_t>(end - aligned);
    first->pxNextFreeBlock = position_of(pxEnd);
    xStart.pxNextFreeBlock = position_of(first);
    xStart.xBlockSize = 0;
    xFreeBytesRemaining = xMinimumEverFreeBytesRemaining = first->xBlockSize;
    initialised = true;

    memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth + 1;
    memmgr_heap_thread_dict = new (pvPortMalloc(sizeof(ThreadDict))) ThreadDict();
    memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth - 1;
}

// The region is set up on the first use, with the scheduler locked.
void ensure_initialised() {
    if (initialised) return;
    orvo::SchedulerLock lock;
    if (!initialised) heap_init();
}

// Address order, merging with the neighbours it touches.
void insert_free_block(BlockLink* block) {
    BlockLink* before = &xStart;
    while (block_at(before->pxNextFreeBlock) < block)
        before = block_at(before->pxNextFreeBlock);

    if (before != &xStart && end_of(before) == reinterpret_cast<uint8_t*>(block)) {
        before->xBlockSize += block->xBlockSize;
        block = before;
    }
    BlockLink* after = block_at(before->pxNextFreeBlock);
    if (after != pxEnd && end_of(block) == reinterpret_cast<uint8_t*>(after)) {
        block->xBlockSize += after->xBlockSize;
        block->pxNextFreeBlock = after->pxNextFreeBlock;
    } else {
        block->pxNextFreeBlock = position_of(after);
    }
    if (before != block) before->pxNextFreeBlock = position_of(block);
}

AllocDict* traced_allocations(OrvoThreadId thread_id) {
    auto it = memmgr_heap_thread_dict->find(thread_id);
    return it == memmgr_heap_thread_dict->end() ? nullptr : &it->second;
}

// Runs `record` on the current thread's allocation map, if the thread is traced and the heap is not
// already inside its own bookkeeping.
template <typename Record>
void record_for_current_thread(Record record) {
    if (memmgr_heap_thread_trace_depth != 0) return;
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    if (!task) return;
    memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth + 1;
    if (AllocDict* allocations = traced_allocations(task)) record(*allocations);
    memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth - 1;
}

// The header of a block handed out by this heap. The pointer is checked against the region before its
// header is read or written, so that a stray pointer cannot corrupt memory outside the heap.
BlockLink* allocated_header(void* pointer) {
    auto* p = static_cast<uint8_t*>(pointer);
    orvo_assert(initialised && p >= heap_base + kHeaderSize && p < reinterpret_cast<uint8_t*>(pxEnd));
    if ((p - heap_base) % kAlignment != 0) orvo_crash("FreeRTOS Assert");
    auto* block = reinterpret_cast<BlockLink*>(p - kHeaderSize);
    if (!(block->xBlockSize & xBlockAllocatedBit) || block->pxNextFreeBlock != 0)
        orvo_crash("FreeRTOS Assert");
    return block;
}

}  // namespace

namespace orvo {

size_t heap_block_usable_size(void* pointer) {
    SchedulerLock lock;
    return (allocated_header(pointer)->xBlockSize & ~xBlockAllocatedBit) - kHeaderSize;
}

}  // namespace orvo

extern "C" {

void* pvPortMalloc(size_t xWantedSize) {
    if (orvo::in_isr()) orvo_crash("memmgt in ISR");
    ensure_initialised();

    void* result = nullptr;
    {
        orvo::SchedulerLock lock;
        // Sizes with the top bit set cannot be represented in a header.
        if (xWantedSize != 0 && xWantedSize < xBlockAllocatedBit) {
            const size_t wanted = (xWantedSize + kHeaderSize + kAlignment - 1) & ~(kAlignment - 1);
            if (wanted <= xFreeBytesRemaining) {
                BlockLink* previous = &xStart;
                BlockLink* block = block_at(xStart.pxNextFreeBlock);
                while (block->xBlockSize < wanted && block->pxNextFreeBlock != 0) {
                    previous = block;
                    block = block_at(block->pxNextFreeBlock);
                }
                if (block != pxEnd) {
                    result = reinterpret_cast<uint8_t*>(block) + kHeaderSize;
                    previous->pxNextFreeBlock = block->pxNextFreeBlock;
                    if (block->xBlockSize - wanted > kMinimumBlockSize) {
                        auto* rest = reinterpret_cast<BlockLink*>(reinterpret_cast<uint8_t*>(block) + wanted);
                        if (reinterpret_cast<uintptr_t>(rest) % kAlignment != 0)
                            orvo_crash("FreeRTOS Assert");
                        rest->xBlockSize = static_cast<uint32_t>(block->xBlockSize - wanted);
                        block->xBlockSize = static_cast<uint32_t>(wanted);
                        insert_free_block(rest);
                    }
                    xFreeBytesRemaining -= block->xBlockSize;
                    if (xFreeBytesRemaining < xMinimumEverFreeBytesRemaining) {
                        xMinimumEverFreeBytesRemaining = xFreeBytesRemaining;
                    }
                    block->xBlockSize |= xBlockAllocatedBit;
                    block->pxNextFreeBlock = 0;

                    const uint32_t position = position_of(block);
                    const uint32_t size = block->xBlockSize & ~xBlockAllocatedBit;
                    record_for_current_thread([&](AllocDict& allocations) { allocations[position] = size; });
                }
            }
        }
    }

    if (!result) orvo_crash(xWantedSize == 0 ? "malloc(0)" : "out of memory");
    if (reinterpret_cast<uintptr_t>(result) % kAlignment != 0) orvo_crash("FreeRTOS Assert");
    memset(result, 0, xWantedSize);
    return result;
}

void vPortFree(void* pointer) {
    if (orvo::in_isr()) orvo_crash("memmgt in ISR");
    if (!pointer) return;

    orvo::SchedulerLock lock;
    BlockLink* block = allocated_header(pointer);
    block->xBlockSize &= ~xBlockAllocatedBit;
    orvo_assert(block->xBlockSize >= kHeaderSize);
    orvo_assert(block->xBlockSize - kHeaderSize < region_size);
    orvo_assert(end_of(block) <= reinterpret_cast<uint8_t*>(pxEnd));

    xFreeBytesRemaining += block->xBlockSize;
    const uint32_t position = position_of(block);
    record_for_current_thread([&](AllocDict& allocations) { allocations.erase(position); });
    // No stale data survives a release.
    memset(static_cast<uint8_t*>(pointer), 0, block->xBlockSize - kHeaderSize);
    insert_free_block(block);
}

size_t xPortGetTotalHeapSize(void) {
    return initialised ? region_size : orvo_hal_memory_get_region(OrvoHalMemoryRegionIdHeap).size_bytes;
}

size_t xPortGetFreeHeapSize(void) {
    return xFreeBytesRemaining;
}

size_t xPortGetMinimumEverFreeHeapSize(void) {
    return xMinimumEverFreeBytesRemaining;
}

size_t memmgr_heap_get_max_free_block(void) {
    orvo::SchedulerLock lock;
    size_t largest = 0;
    if (!initialised) return 0;
    for (BlockLink* block = block_at(xStart.pxNextFreeBlock); block != pxEnd;
         block = block_at(block->pxNextFreeBlock)) {
        if (block->xBlockSize > largest) largest = block->xBlockSize;
    }
    return largest;
}

void memmgr_heap_printf_free_blocks(void) {
    struct Entry {
        const void* address;
        size_t size;
    };
    // Gathered first and printed afterwards, because printing allocates.
    size_t count = 0;
    {
        orvo::SchedulerLock lock;
        for (BlockLink* block = initialised ? block_at(xStart.pxNextFreeBlock) : pxEnd;
             block && block != pxEnd; block = block_at(block->pxNextFreeBlock)) {
            count++;
        }
    }
    if (count == 0) return;
    // Room for the blocks that allocating this list, or another thread, may add meanwhile.
    const size_t capacity = count + 2;
    auto* entries = static_cast<Entry*>(pvPortMalloc(capacity * sizeof(Entry)));
    size_t filled = 0;
    {
        orvo::SchedulerLock lock;
        for (BlockLink* block = block_at(xStart.pxNextFreeBlock); block != pxEnd && filled < capacity;
             block = block_at(block->pxNextFreeBlock)) {
            entries[filled++] = {block, block->xBlockSize};
        }
    }
    for (size_t i = 0; i < filled; i++) {
        orvo_thread_stdout_printf("A %p S %lu\r\n", entries[i].address,
                                  static_cast<unsigned long>(entries[i].size));
    }
    vPortFree(entries);
}

void memmgr_heap_enable_thread_trace(OrvoThreadId thread_id) {
    ensure_initialised();
    orvo::SchedulerLock lock;
    memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth + 1;
    orvo_check(!traced_allocations(thread_id));
    memmgr_heap_thread_dict->try_emplace(thread_id);
    memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth - 1;
}

void memmgr_heap_disable_thread_trace(OrvoThreadId thread_id) {
    orvo_check(initialised);
    orvo::SchedulerLock lock;
    memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth + 1;
    orvo_check(memmgr_heap_thread_dict->erase(thread_id) == 1);
    memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth - 1;
}

size_t memmgr_heap_get_thread_memory(OrvoThreadId thread_id) {
    if (!initialised) return SIZE_MAX;
    orvo::SchedulerLock lock;
    memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth + 1;
    size_t total = SIZE_MAX;
    if (AllocDict* allocations = traced_allocations(thread_id)) {
        total = 0;
        for (const auto& [position, size] : *allocations) {
            // Blocks released by another thread stay listed here; count only those still allocated as
            // they were recorded.
            const BlockLink* block = block_at(position);
            if (block->pxNextFreeBlock == 0 && block->xBlockSize == (size | xBlockAllocatedBit))
                total += size;
        }
    }
    memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth - 1;
    return total;
}

}  // extern "C"
