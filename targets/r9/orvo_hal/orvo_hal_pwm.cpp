/*
 * Drives the status light's three colours from three channels of the motor-control PWM block, all
 * on one time base. init sets polarity, period and zero duty while the counters are held in reset.
 * start releases and runs the counters and only then hands the pins to the PWM; stop does the same
 * steps in reverse order. set_rgb scales 8-bit levels to the period computed in init, so it must
 * be called after init.
 */
#include "orvo_hal_pwm.h"

#include <array>

#include "chip_core.h"
#include "chip_peripherals.h"
#include "mmio.h"
#include "orvo_hal_bus.h"
#include "orvo_hal_gpio.h"

namespace {

struct Channel {
    uint32_t number;
    const GpioPin* gpio;
};

// number is the hardware channel, so channel 1 goes unused. The array order (red, green, blue)
// must match the order of set_rgb's arguments.
constexpr std::array<Channel, 3> kChannels = {
    {{0, &gpio_pwm_red}, {2, &gpio_pwm_green}, {3, &gpio_pwm_blue}}};
constexpr uint32_t kFrequencyHz = 3000;
constexpr GpioAltFn kPwmAlt = 10;
// Free running, counting at the core clock; the counter held in reset until started.
constexpr uint32_t kPeriodControl = CHIP_MCPWM_PERIOD_CTRL_COUNTER_RESET |
                                    (0u << CHIP_MCPWM_PERIOD_CTRL_MODE_SHIFT) |
                                    (0u << CHIP_MCPWM_PERIOD_CTRL_PRESCALE_SHIFT);

// Counts per PWM period, set by init. Before init it is 0, so set_rgb writes zero duty.
uint32_t period = 0;

// One bit per channel in use: channels 0, 2 and 3 give 1|4|8 = 0x0D.
uint32_t channel_bits() {
    uint32_t bits = 0;
    for (const Channel& channel : kChannels)
        bits |= 1u << channel.number;
    return bits;
}

}  // namespace

extern "C" {

void orvo_hal_pwm_init(void) {
    orvo_hal_bus_enable(OrvoHalBusMCPWM_PCLK);
    mmio_write32(CHIP_MCPWM_POLARITY, channel_bits());  // the LED lights while an output is high
    // Example: a 180 MHz core clock gives 60000 counts per 3 kHz period.
    period = SystemCoreClock / kFrequencyHz;
    for (const Channel& channel : kChannels) {
        mmio_write32(CHIP_MCPWM_PERIOD(channel.number), period);
        mmio_set_bits32(CHIP_MCPWM_OUTPUT_MODE, 1u << channel.number);
        mmio_write32(CHIP_MCPWM_DUTY(channel.number), 0);
    }
    // One time base for all three colours.
    mmio_write32(CHIP_MCPWM_TIMEBASE, 1);
    for (const Channel& channel : kChannels)
        mmio_write32(CHIP_MCPWM_PERIOD_CTRL(channel.number), kPeriodControl);
}

void orvo_hal_pwm_start(void) {
    for (const Channel& channel : kChannels)
        mmio_clear_bits32(CHIP_MCPWM_PERIOD_CTRL(channel.number), CHIP_MCPWM_PERIOD_CTRL_COUNTER_RESET);
    mmio_write32(CHIP_MCPWM_RUN_SET, channel_bits());
    for (const Channel& channel : kChannels)
        orvo_hal_gpio_init_ex(channel.gpio, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, kPwmAlt);
}

void orvo_hal_pwm_stop(void) {
    // The pins are released before the channels stop, the reverse of start.
    for (const Channel& channel : kChannels)
        orvo_hal_gpio_init_simple(channel.gpio, GpioModeInput);
    mmio_write32(CHIP_MCPWM_RUN_CLEAR, channel_bits());
    for (const Channel& channel : kChannels)
        mmio_set_bits32(CHIP_MCPWM_PERIOD_CTRL(channel.number), CHIP_MCPWM_PERIOD_CTRL_COUNTER_RESET);
}

void orvo_hal_pwm_set_rgb(uint8_t red, uint8_t green, uint8_t blue) {
    const uint8_t values[] = {red, green, blue};
    for (size_t i = 0; i < kChannels.size(); i++)
        mmio_write32(CHIP_MCPWM_DUTY(kChannels[i].number), (values[i] * period * 256u) >> 16);
}

}  // extern "C"
