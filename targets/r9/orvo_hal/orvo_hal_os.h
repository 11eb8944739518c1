// The board's side of the scheduler: its tick.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void orvo_hal_os_init(void);
// From the SysTick handler: the scheduler's tick, once the scheduler has started.
void orvo_hal_os_tick(void);

#ifdef __cplusplus
}
#endif
