// A person looking at the status light. The LED's three PWM outputs switch at 3 kHz, far too fast for an
// eye, which sees each colour at the share of the time it is lit. The observer reads that share from the
// PWM model (period, duty, polarity, whether the output reaches its pin) and follows it over time.
//
//   sim::world::LightObserver eye(chip.light());
//   eye.now().hex();            // "ff0000"
//   eye.describe(sim::seconds(2));   // "blinking red #ff0000 (on 500 ms, off 500 ms)"
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/soc/light.h"

namespace sim::world {

// What the eye sees of each colour: its lit share of the time in 256ths (255 at most), so an output set
// to n of 256 reads n.
struct SeenColour {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const SeenColour&) const = default;
    bool dark() const { return r == 0 && g == 0 && b == 0; }
    std::string hex() const;  // "rrggbb"
    // A plain name: off, red, orange, yellow, green, cyan, blue, purple, pink or white (dim before it when
    // the brightest channel is under a quarter).
    std::string name() const;
};

SeenColour seen(const soc::LightSample& sample);

class LightObserver {
  public:
    // Shorter than this, a colour is not seen at all.
    static constexpr Time kGlimpse = ms(1);
    // A colour that has stayed this long is no step of a blink (whose steps are 500 ms).
    static constexpr Time kSteady = ms(600);

    explicit LightObserver(const soc::Light& light) : light_(light) {}

    SeenColour now() const;
    // What the LED showed at `time` (no later than now).
    SeenColour at(Time time) const;
    struct Shown {
        Time since;
        SeenColour colour;
    };
    // The colours shown from `from` to now, each from when it appeared (the first from `from`); a change
    // of the outputs that the eye cannot see (no change of colour, or one that lasts less than a glimpse)
    // is not a new entry.
    std::vector<Shown> since(Time from) const;
    // One line for a person about the last `window`: "off" or "steady red #ff0000" (when the colour has not
    // changed for kSteady), "blinking orange #ffa500 (on 500 ms, off 500 ms)", or "changing (...), now ...".
    std::string describe(Time window) const;

  private:
    const soc::Light& light_;
};

}  // namespace sim::world
