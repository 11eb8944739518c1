/*
 * Records the history of the board's RGB light. Each colour pairs a PWM channel's output with
 * whether its pin is an output set to the PWM function. PWM register changes, clock changes and
 * setup changes on the three light pins all trigger a sample. An entry is appended only when some
 * colour differs from the previous one, so history_ holds distinct states starting from
 * construction.
 */
#include "sim/soc/light.h"

#include "sim/soc/board.h"

namespace sim::soc {

bool LightColour::operator==(const LightColour& other) const {
    return pwm.period == other.pwm.period && pwm.duty == other.pwm.duty && pwm.running == other.pwm.running &&
           pwm.active_high == other.pwm.active_high && pwm.prescale == other.pwm.prescale &&
           routed == other.routed;
}

Light::Light(Simulation& sim, Mcpwm& pwm, Pins& pins, Clocks& clocks) : sim_(sim), pwm_(pwm), pins_(pins) {
    history_.push_back(now());
    pwm_.on_change([this] { sample(); });
    clocks.on_change([this] { sample(); });
    pins_.on_setup_change([this](PinId pin) {
        if (pin == board::pwm_red || pin == board::pwm_green || pin == board::pwm_blue) sample();
    });
}

LightSample Light::now() const {
    auto colour = [this](unsigned channel, PinId pin) {
        const PinSetup& setup = pins_.setup(pin);
        return LightColour{pwm_.output(channel), setup.output && setup.function == board::kPwmPinFunction};
    };
    return {sim_.now(), colour(board::kPwmRedChannel, board::pwm_red),
            colour(board::kPwmGreenChannel, board::pwm_green),
            colour(board::kPwmBlueChannel, board::pwm_blue)};
}

void Light::sample() {
    const LightSample current = now();
    const LightSample& last = history_.back();
    // The time is left out of the comparison, so an unchanged light adds no entry.
    if (current.red == last.red && current.green == last.green && current.blue == last.blue) return;
    history_.push_back(current);
}

}  // namespace sim::soc
