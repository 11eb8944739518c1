// The core's memory as the chip's other bus masters (the DMA controller) address it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The bus address of a location in the core's memory, as a DMA descriptor or base pointer must hold it.
// On silicon this is the location's own address.
uint32_t chip_bus_address(const volatile void* location);

#ifdef __cplusplus
}
#endif
