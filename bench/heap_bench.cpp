// The firmware heap under churn: a live set of blocks of firmware-like sizes, one block replaced per
// iteration. Reports operations per host second and the fragmentation left behind (the largest free block
// over all free bytes).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "chip.h"
#include "orvo/core/memmgr.h"
#include "orvo/core/memmgr_heap.h"

extern "C" {
void* orvo_heap_malloc(size_t size);
void orvo_heap_free(void* pointer);
}

namespace {

// Mostly small objects (handles, list nodes, short strings), some buffers and frames, a few thread stacks.
size_t firmware_like_size(std::mt19937& random) {
    const unsigned kind = random() % 100;
    if (kind < 60) return 8 + random() % 57;
    if (kind < 85) return 65 + random() % 192;
    if (kind < 95) return 257 + random() % 844;
    return 1024 * (1 + random() % 8);
}

void BM_HeapChurn(benchmark::State& state) {
    // The heap only needs a chip to exist: no task runs, as before the scheduler starts.
    test::Chip chip([] {});
    std::mt19937 random(1);
    std::vector<void*> live(static_cast<size_t>(state.range(0)));
    for (void*& block : live)
        block = orvo_heap_malloc(firmware_like_size(random));

    // The heap calls are out of line, so nothing here can be optimised away. (benchmark::DoNotOptimize on
    // the stored pointer is avoided: with g++ 12 and these sanitizer flags it lost the store.)
    for (auto _ : state) {
        const size_t index = random() % live.size();
        orvo_heap_free(live[index]);
        live[index] = orvo_heap_malloc(firmware_like_size(random));
    }

    state.SetItemsProcessed(state.iterations() * 2);  // one free and one malloc
    const size_t free_bytes = memmgr_get_free_heap();
    state.counters["live_bytes"] = static_cast<double>(memmgr_get_total_heap() - free_bytes);
    state.counters["largest_free_over_free"] =
        static_cast<double>(memmgr_heap_get_max_free_block()) / static_cast<double>(free_bytes);
    for (void* block : live)
        orvo_heap_free(block);
}

// Live sets around the size of the chip's heap use (hundreds of blocks, ~100 KiB).
BENCHMARK(BM_HeapChurn)->Arg(100)->Arg(400);

}  // namespace
