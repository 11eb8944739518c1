/*
 * Measures time with the core's cycle counter. Init turns on tracing and the counter and zeroes
 * it. A timer records the start count and a budget in cycles taken from the core clock. Expiry
 * subtracts unsigned counts, so the elapsed value is still right after the counter wraps between
 * start and check.
 */
#include "orvo_hal_cortex.h"

#include "chip_core.h"
#include "mmio.h"
#include "orvo_hal_base_check.h"

extern "C" {

void orvo_hal_cortex_init(void) {
    mmio_set_bits32(CHIP_DEMCR, CHIP_DEMCR_TRCENA | CHIP_DEMCR_MON_EN);
    mmio_set_bits32(CHIP_DWT_CTRL, CHIP_DWT_CTRL_CYCCNTENA);
    mmio_write32(CHIP_DWT_CYCCNT, 0);
}

uint32_t orvo_hal_cortex_get_cycles(void) {
    return mmio_read32(CHIP_DWT_CYCCNT);
}

uint32_t orvo_hal_cortex_cycles_per_microsecond(void) {
    return SystemCoreClock / 1000000u;
}

OrvoHalCortexTimer orvo_hal_cortex_timer_get(uint32_t timeout_us) {
    const uint32_t cycles_per_us = orvo_hal_cortex_cycles_per_microsecond();
    // Refuses a timeout whose cycle budget would pass 32 bits: with 100 cycles per microsecond the
    // largest is 42,949,672 µs.
    orvo_hal_base_check(timeout_us <= UINT32_MAX / cycles_per_us);
    return {orvo_hal_cortex_get_cycles(), timeout_us * cycles_per_us};
}

bool orvo_hal_cortex_timer_is_expired(OrvoHalCortexTimer timer) {
    return orvo_hal_cortex_get_cycles() - timer.start >= timer.value;
}

void orvo_hal_cortex_delay_us(uint32_t microseconds) {
    const OrvoHalCortexTimer timer = orvo_hal_cortex_timer_get(microseconds);
    while (!orvo_hal_cortex_timer_is_expired(timer)) {
    }
}

}  // extern "C"
