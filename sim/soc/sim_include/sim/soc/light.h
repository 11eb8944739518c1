// The status light as the world sees it: the three PWM outputs that reach the RGB LED, with a timestamped
// record of every change.
#pragma once

#include <array>
#include <vector>

#include "sim/soc/clocks.h"
#include "sim/soc/pins.h"
#include "sim/soc/pwm.h"

namespace sim::soc {

struct LightColour {
    PwmOutput pwm;
    bool routed = false;  // the PWM output reaches its pin (pad function and output driver set)
    // Fraction of the time the LED is lit.
    double level() const { return routed ? pwm.high_fraction() : 0.0; }
    bool operator==(const LightColour& other) const;
};

struct LightSample {
    Time time = 0;
    LightColour red, green, blue;
    std::array<double, 3> levels() const { return {red.level(), green.level(), blue.level()}; }
};

class Light {
  public:
    Light(Simulation& sim, Mcpwm& pwm, Pins& pins, Clocks& clocks);
    LightSample now() const;
    // Every change of what the LED shows or how its channels are set, oldest first (starts with power-up).
    const std::vector<LightSample>& history() const { return history_; }

  private:
    void sample();

    Simulation& sim_;
    Mcpwm& pwm_;
    Pins& pins_;
    std::vector<LightSample> history_;
};

}  // namespace sim::soc
