// The board's start-up: the early part runs in main before the Kernel's threads exist, the rest on the first
// thread once the Kernel runs.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Cycle counter, core clock, DMA controller, board pins, the interrupt vectors.
void orvo_hal_init_early(void);
// Clock tree, random generator, serial control, interrupts, pin interrupts, PWM.
void orvo_hal_init(void);

#ifdef __cplusplus
}
#endif
