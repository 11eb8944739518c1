// CRC-32 (IEEE 802.3). Start with 0; pass the previous result to continue over the next piece.
#pragma once

#include <stddef.h>
#include <stdint.h>

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);
