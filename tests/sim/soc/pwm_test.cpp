// The status light: PWM duties and running state as the LED shows them, with their times.
#include <vector>

#include "soc_fixture.h"

using namespace test;
using sim::ms;
using sim::us;

namespace {

constexpr unsigned kChannels[] = {board::kPwmRedChannel, board::kPwmGreenChannel, board::kPwmBlueChannel};
constexpr PinId kPins[] = {board::pwm_red, board::pwm_green, board::pwm_blue};

void route_pin(PinId pin, bool to_pwm) {
    mmio_write32(CHIP_HP_PAD(pin.number), to_pwm ? CHIP_PAD_SPEED : 0u);
    mmio_write32(
        CHIP_GPIO_PIN_CONFIG(CHIP_HP_GPIO_BASE, pin.number),
        to_pwm ? board::kPwmPinFunction << CHIP_GPIO_CONFIG_MODE_SHIFT : CHIP_GPIO_CONFIG_DIRECTION_INPUT);
}

void set_rgb(uint32_t red, uint32_t green, uint32_t blue) {
    const uint32_t values[] = {red, green, blue};
    for (int i = 0; i < 3; ++i) {
        const uint32_t period = mmio_read32(CHIP_MCPWM_PERIOD(kChannels[i]));
        mmio_write32(CHIP_MCPWM_DUTY(kChannels[i]), values[i] * period * 256 >> 16);
    }
}

}  // namespace

TEST_F(SocTest, TheLightShowsDutiesFromTheMomentTheyAreSet) {
    boot([&] {
        soc_gate_on(CHIP_SOC_GATE_MCPWM_PCLK);
        soc_gate_on(CHIP_SOC_GATE_EGPIO_CLK);
        for (unsigned ch : kChannels) {
            mmio_set_bits32(CHIP_MCPWM_POLARITY, 1u << ch);
            mmio_write32(CHIP_MCPWM_PERIOD(ch), SystemCoreClock / 3000);
            mmio_set_bits32(CHIP_MCPWM_OUTPUT_MODE, 1u << ch);
            mmio_write32(CHIP_MCPWM_DUTY(ch), 0);
        }
        mmio_write32(CHIP_MCPWM_TIMEBASE, 1);
        set_rgb(255, 128, 0);  // set while stopped: the LED stays dark
        idle_for(ms(1));
        for (unsigned ch : kChannels) {
            mmio_clear_bits32(CHIP_MCPWM_PERIOD_CTRL(ch), CHIP_MCPWM_PERIOD_CTRL_COUNTER_RESET);
            mmio_write32(CHIP_MCPWM_RUN_SET, 1u << ch);
        }
        idle_for(ms(1));  // running, but the pins are not routed yet
        for (PinId pin : kPins)
            route_pin(pin, true);
        idle_for(ms(1));
        set_rgb(0, 0, 255);
        idle_for(ms(1));
        for (PinId pin : kPins)
            route_pin(pin, false);
        for (unsigned ch : kChannels) {
            mmio_write32(CHIP_MCPWM_RUN_CLEAR, 1u << ch);
            mmio_set_bits32(CHIP_MCPWM_PERIOD_CTRL(ch), CHIP_MCPWM_PERIOD_CTRL_COUNTER_RESET);
        }
    });
    run_for(ms(5));

    // What the LED showed at each moment, in fractions of full brightness.
    auto levels_at = [&](Time t) {
        LightSample last;
        for (const LightSample& s : chip().light().history())
            if (s.time <= t) last = s;
        return last.levels();
    };
    using Levels = std::array<double, 3>;
    EXPECT_EQ(levels_at(us(500)), (Levels{0, 0, 0}));   // duties set, channels stopped
    EXPECT_EQ(levels_at(us(1500)), (Levels{0, 0, 0}));  // running, pins not routed
    const Levels first = levels_at(us(2500));
    EXPECT_DOUBLE_EQ(first[0], 59765.0 / 60000);
    EXPECT_DOUBLE_EQ(first[1], 0.5);
    EXPECT_DOUBLE_EQ(first[2], 0);
    EXPECT_EQ(levels_at(us(3500)), (Levels{0, 0, 59765.0 / 60000}));
    EXPECT_EQ(levels_at(us(4500)), (Levels{0, 0, 0}));  // stopped, pins back to inputs
    EXPECT_EQ(chip().light().now().levels(), (Levels{0, 0, 0}));

    // The first lit sample falls where the red pin was routed, just after 2 ms.
    const auto& history = chip().light().history();
    auto lit =
        std::find_if(history.begin(), history.end(), [](const LightSample& s) { return s.red.level() > 0; });
    ASSERT_NE(lit, history.end());
    EXPECT_GT(lit->time, ms(2));
    EXPECT_LT(lit->time, ms(2) + us(2));
    EXPECT_TRUE(lit->red.pwm.running);
    EXPECT_EQ(lit->red.pwm.period, 60000u);
    EXPECT_DOUBLE_EQ(lit->red.pwm.frequency_hz(), 3000.0);
}
