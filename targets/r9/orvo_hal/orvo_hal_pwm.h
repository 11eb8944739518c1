// The status light's PWM outputs: red, green and blue at 3 kHz on the motor-control PWM block.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void orvo_hal_pwm_init(void);
// Starts the three channels and routes them to the LED's pins.
void orvo_hal_pwm_start(void);
// Releases the pins and stops the channels.
void orvo_hal_pwm_stop(void);
// Each value is its share of the period in 256ths.
void orvo_hal_pwm_set_rgb(uint8_t red, uint8_t green, uint8_t blue);

#ifdef __cplusplus
}
#endif
