// Register access: every peripheral register of the chip is reached through these calls.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t mmio_read32(uint32_t address);
void mmio_write32(uint32_t address, uint32_t value);
uint16_t mmio_read16(uint32_t address);
void mmio_write16(uint32_t address, uint16_t value);
uint8_t mmio_read8(uint32_t address);
void mmio_write8(uint32_t address, uint8_t value);

static inline void mmio_set_bits32(uint32_t address, uint32_t bits) {
    mmio_write32(address, mmio_read32(address) | bits);
}
static inline void mmio_clear_bits32(uint32_t address, uint32_t bits) {
    mmio_write32(address, mmio_read32(address) & ~bits);
}
// Replaces the bits of `mask` with those of `value`.
static inline void mmio_modify32(uint32_t address, uint32_t mask, uint32_t value) {
    mmio_write32(address, (mmio_read32(address) & ~mask) | (value & mask));
}

#ifdef __cplusplus
}
#endif
