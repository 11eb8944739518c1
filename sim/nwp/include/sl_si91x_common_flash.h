// The network processor's common flash: a 20 KiB area the application reaches through processor commands.
// It behaves as NOR flash: programming only clears bits, and erasing (whole 4 KiB sectors) sets every byte
// to 0xFF.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// Reads `length` bytes at `address` into `output_buffer`.
sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, size_t length, uint8_t* output_buffer);

// With `flash_sector_erase_enable` 0, programs `write_data_length` bytes of `write_data` at `write_address`;
// with 1, erases the sectors from `write_address` over `write_data_length` bytes (sector-aligned;
// `write_data` is not used).
sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address, const uint8_t* write_data,
                                                   uint32_t write_data_length,
                                                   uint8_t flash_sector_erase_enable);

#ifdef __cplusplus
}
#endif
