// The processor's cycle counter: busy-wait delays and timeouts.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t start;  // cycle count when the timer was taken
    uint32_t value;  // cycles until it expires
} OrvoHalCortexTimer;

// Turns the cycle counter on (and clears it).
void orvo_hal_cortex_init(void);
uint32_t orvo_hal_cortex_get_cycles(void);
uint32_t orvo_hal_cortex_cycles_per_microsecond(void);

// Spins `microseconds` x (core clock / 1 000 000) cycles; the product must stay below 2^32.
void orvo_hal_cortex_delay_us(uint32_t microseconds);

// Same bound as the delay. Expiry is wrap-safe for timeouts below the counter's period (about 23 s).
OrvoHalCortexTimer orvo_hal_cortex_timer_get(uint32_t timeout_us);
bool orvo_hal_cortex_timer_is_expired(OrvoHalCortexTimer timer);

#ifdef __cplusplus
}
#endif
