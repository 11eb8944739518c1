#include "sim/soc/memory_window.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "chip_memory.h"

namespace sim::soc {
namespace {

constexpr unsigned kBlockBits = 24;
constexpr size_t kBlockCount = kMemoryWindowSize >> kBlockBits;

// Host block number (host address >> kBlockBits) per window block; 0 = unassigned (host block 0 is never
// firmware memory).
std::array<uintptr_t, kBlockCount> g_blocks{};

size_t assign(size_t block, uintptr_t host_block) {
    g_blocks[block] = host_block;
    return block;
}

size_t window_block_for(uintptr_t host_block) {
    for (size_t i = 0; i < kBlockCount; ++i)
        if (g_blocks[i] == host_block) return i;
    auto free = [](size_t i) { return i < kBlockCount && !g_blocks[i]; };
    // Next to a window block that holds a neighbouring host block, so that buffers straddling a block
    // boundary stay contiguous on the bus too.
    for (size_t i = 0; i < kBlockCount; ++i) {
        if (!free(i)) continue;
        if ((i > 0 && g_blocks[i - 1] == host_block - 1) ||
            (i + 1 < kBlockCount && g_blocks[i + 1] == host_block + 1))
            return assign(i, host_block);
    }
    // Otherwise where both neighbours are still free, leaving room for the host block's own neighbours.
    for (size_t i = 0; i < kBlockCount; ++i)
        if (free(i) && (i == 0 || free(i - 1)) && (i + 1 == kBlockCount || free(i + 1)))
            return assign(i, host_block);
    for (size_t i = 0; i < kBlockCount; ++i)
        if (free(i)) return assign(i, host_block);
    fprintf(stderr, "sim: the bus memory window is full\n");
    abort();
}

}  // namespace

uint32_t bus_address_of(const volatile void* location) {
    const auto host = reinterpret_cast<uintptr_t>(location);
    const size_t block = window_block_for(host >> kBlockBits);
    return kMemoryWindowBase + static_cast<uint32_t>(block << kBlockBits) +
           static_cast<uint32_t>(host & ((uintptr_t{1} << kBlockBits) - 1));
}

bool in_memory_window(uint32_t address) {
    return address >= kMemoryWindowBase && address - kMemoryWindowBase < kMemoryWindowSize;
}

uint8_t* host_memory_at(uint32_t address) {
    if (!in_memory_window(address)) return nullptr;
    const uint32_t offset = address - kMemoryWindowBase;
    const uintptr_t host_block = g_blocks[offset >> kBlockBits];
    if (!host_block) return nullptr;
    return reinterpret_cast<uint8_t*>((host_block << kBlockBits) | (offset & ((1u << kBlockBits) - 1)));
}

}  // namespace sim::soc

extern "C" uint32_t chip_bus_address(const volatile void* location) {
    return sim::soc::bus_address_of(location);
}
