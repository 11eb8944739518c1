// Pins: configuration, reads, open-drain writes and edge interrupts with callbacks, on the HP and ULP GPIO
// ports and the four always-on (UULP) pins.
//
// Interrupt bookkeeping compares pins by address: always pass the board's pin constants
// (orvo_hal_resources.h), never a copy.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum GpioType : uint8_t {
    GpioTypeHp = 0,    // high-power SoC pads
    GpioTypeUlp = 1,   // ultra-low-power pads
    GpioTypeUulp = 2,  // always-on pads of the power-management domain
};

typedef struct {
    GpioType type;
    uint8_t pin;  // number within the type
} GpioPin;

enum GpioMode : uint8_t {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
};

enum GpioPull : uint8_t {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
};

enum GpioSpeed : uint8_t {
    GpioSpeedLow = 0,
    GpioSpeedHigh = 1,
};

// The pad multiplexer function, 0 to 15: 2 USART0 pins, 3 ULP UART and decoder inputs on ULP pads, 6 UART1
// on ULP pads, 9 ULP peripherals on SoC pads, 10 PWM outputs.
typedef uint8_t GpioAltFn;
#define GpioAltFnUnused ((GpioAltFn)0)

enum GpioCondition : uint8_t {
    GpioConditionRise = 0,
    GpioConditionFall = 1,
    GpioConditionRiseFall = 2,
};

// Called in interrupt context.
typedef void (*GpioExtiCallback)(void* context);

void orvo_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn);
void orvo_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
void orvo_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);
// Selects which ULP peripheral drives a ULP pin (3-bit function).
void orvo_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn);

bool orvo_hal_gpio_read(const GpioPin* gpio);
// Open drain by direction: true releases the line, false drives the prepared 0.
void orvo_hal_gpio_write_open_drain(const GpioPin* gpio, bool state);

// Eight interrupt slots per HP and ULP port, one per always-on pin. Callable from interrupts (a callback may
// remove itself).
void orvo_hal_gpio_add_int_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx);
void orvo_hal_gpio_remove_int_callback(const GpioPin* gpio);

#ifdef __cplusplus
}
#endif

// The board's named pins.
#include "orvo_hal_resources.h"
