// The clock tree: core on the SoC PLL at 180 MHz, QSPI flash on the interface PLL, the scheduler tick.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Each step is a fatal check.
void orvo_hal_clock_init(void);
// Refreshes SystemCoreClock from the clock tree.
void orvo_hal_clock_update_core_clock(void);
// Waits for `status_bits` of the clock status register (a finished switch, a locked PLL); false when they
// do not come within a few milliseconds.
bool orvo_hal_clock_wait_status(uint32_t status_bits);

#ifdef __cplusplus
}
#endif
