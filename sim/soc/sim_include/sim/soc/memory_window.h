// The simulated chip's view of the core's memory from other bus masters.
//
// Firmware memory lives anywhere in the 64-bit host process, but bus addresses are 32 bits. Host memory is
// aliased into a window of the chip's address space in 16 MiB blocks, assigned on first use; the firmware
// obtains bus addresses with chip_bus_address() and the DMA controller resolves them back here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::soc {

constexpr uint32_t kMemoryWindowBase = 0x80000000u;
constexpr uint32_t kMemoryWindowSize = 0x40000000u;

// The bus address of host memory at `location` (assigns a window block when needed).
uint32_t bus_address_of(const volatile void* location);
// Host memory behind `address`, or null when the address lies outside the window or in an unassigned block.
// Consecutive bus addresses are consecutive host addresses within a block and across blocks assigned
// to neighbouring host blocks.
uint8_t* host_memory_at(uint32_t address);
bool in_memory_window(uint32_t address);

}  // namespace sim::soc
