// The board: its pin map, the input pins of the controls, and the pins' part of the start-up.
#pragma once

#include <stddef.h>

#include "orvo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

// Open-drain line shared with the host: sync request and its detection.
extern const GpioPin gpio_u5_irq;
// Link UART to the host with flow control.
extern const GpioPin gpio_usart0_rts;
extern const GpioPin gpio_usart0_tx;
extern const GpioPin gpio_usart0_rx;
extern const GpioPin gpio_usart0_cts;
// Log UART: the ULP UART on SoC pads, and its pins inside the ULP domain.
extern const GpioPin gpio_ulp_uart_rx;
extern const GpioPin gpio_ulp_uart_tx;
extern const GpioPin gpio_ulp_2;
extern const GpioPin gpio_ulp_i_3;
// Second UART (set up only when that port is initialised).
extern const GpioPin gpio_uart1_rx;
extern const GpioPin gpio_uart1_tx;
extern const GpioPin gpio_i_uart1_rx;
extern const GpioPin gpio_i_uart1_tx;
// Status light.
extern const GpioPin gpio_pwm_red;
extern const GpioPin gpio_pwm_green;
extern const GpioPin gpio_pwm_blue;
// Rotary encoder, on ULP pads and on SoC pads.
extern const GpioPin gpio_encoder_a;
extern const GpioPin gpio_encoder_b;
extern const GpioPin gpio_i_encoder_a;
extern const GpioPin gpio_i_encoder_b;
// Buttons and the five-position switch.
extern const GpioPin gpio_sw_ok;
extern const GpioPin gpio_sw_start_pause;
extern const GpioPin gpio_sw_back;
extern const GpioPin gpio_sw_off;
extern const GpioPin gpio_sw_kelo;
extern const GpioPin gpio_sw_settings;
extern const GpioPin gpio_sw_apps;
extern const GpioPin gpio_sw_status;

enum InputDevice : uint8_t {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
};

enum InputButton : uint8_t {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
};

enum InputSwitchPosition : uint8_t {
    InputSwitchPositionKelo = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
};

typedef struct {
    const GpioPin* gpio;
    const char* name;
    GpioCondition cond;
    InputDevice device;
    union {
        InputButton button;
        InputSwitchPosition pos;
    };
} InputPin;

extern const InputPin input_pins[];
extern const size_t input_pins_count;

// GPIO clocks, pad selection, the input pins as inputs.
void orvo_hal_resources_init_early(void);
// The pin interrupt lines, once the Kernel runs.
void orvo_hal_resources_init(void);

#ifdef __cplusplus
}
#endif
