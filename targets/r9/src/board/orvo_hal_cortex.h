// The processor's cycle counter.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Spins `microseconds` x (core clock / 1 000 000) cycles; the product must stay below 2^32.
void orvo_hal_cortex_delay_us(uint32_t microseconds);

#ifdef __cplusplus
}
#endif
