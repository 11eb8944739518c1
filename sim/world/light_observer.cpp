/*
 * Turns the light's recorded levels into 8-bit colours, names them and summarises a recent window
 * as steady, blinking or changing. `since` rebuilds what an eye would see from the history,
 * dropping short intermediate mixtures and repeated colours. `describe` classifies that sequence,
 * measuring on and off lengths from complete intervals only.
 */
#include "sim/world/light_observer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim::world {
namespace {

uint8_t in_256ths(double level) {
    // 0.5 maps to 128; 1.0 would be 256, so it is capped at 255.
    return static_cast<uint8_t>(std::min(255.0, std::round(level * 256.0)));
}

std::string millis(Time t) {
    // Rounds to the nearest millisecond.
    return std::to_string((t + kMillisecond / 2) / kMillisecond) + " ms";
}

}  // namespace

std::string SeenColour::hex() const {
    char text[8];
    snprintf(text, sizeof text, "%02x%02x%02x", r, g, b);
    return text;
}

std::string SeenColour::name() const {
    const int high = std::max({r, g, b});
    const int low = std::min({r, g, b});
    if (high == 0) return "off";
    std::string hue;
    // Nearly equal channels count as white, e.g. (200, 180, 170): spread 30 ≤ 200/5 = 40.
    if (high - low <= high / 5) {
        hue = "white";
    } else {
        // Hue in degrees.
        const double red = r, green = g, blue = b, span = high - low;
        double h;
        if (high == r)
            h = 60.0 * std::fmod((green - blue) / span + 6.0, 6.0);
        else if (high == g)
            h = 60.0 * ((blue - red) / span + 2.0);
        else
            h = 60.0 * ((red - green) / span + 4.0);
        if (h < 15 || h >= 335)
            hue = "red";
        else if (h < 45)
            hue = "orange";
        else if (h < 70)
            hue = "yellow";
        else if (h < 160)
            hue = "green";
        else if (h < 200)
            hue = "cyan";
        else if (h < 255)
            hue = "blue";
        else if (h < 300)
            hue = "purple";
        else
            hue = "pink";
    }
    return high < 64 ? "dim " + hue : hue;
}

SeenColour seen(const soc::LightSample& sample) {
    const auto levels = sample.levels();
    return {in_256ths(levels[0]), in_256ths(levels[1]), in_256ths(levels[2])};
}

SeenColour LightObserver::now() const {
    return seen(light_.now());
}

SeenColour LightObserver::at(Time time) const {
    const auto& history = light_.history();
    // The last change at or before `time`.
    auto after = std::upper_bound(history.begin(), history.end(), time,
                                  [](Time t, const soc::LightSample& sample) { return t < sample.time; });
    // A time before the first sample takes the first sample's colour; history must not be empty.
    if (after == history.begin()) return seen(history.front());
    return seen(*(after - 1));
}

std::vector<LightObserver::Shown> LightObserver::since(Time from) const {
    std::vector<Shown> raw{{from, at(from)}};
    for (const soc::LightSample& sample : light_.history())
        if (sample.time > from) raw.push_back({sample.time, seen(sample)});
    // The firmware sets the three outputs one after another: the mixtures in between last microseconds,
    // and an eye never sees them.
    std::vector<Shown> shown;
    for (size_t i = 0; i < raw.size(); ++i) {
        const bool last = i + 1 == raw.size();
        // The first entry (the colour at `from`) and the last are always kept; any other is
        // dropped when the next change follows within kGlimpse.
        if (!last && raw[i + 1].since - raw[i].since < kGlimpse && i > 0) continue;
        if (!shown.empty() && shown.back().colour == raw[i].colour) continue;
        shown.push_back(raw[i]);
    }
    return shown;
}

std::string LightObserver::describe(Time window) const {
    const Time end = light_.now().time;
    const auto shown = since(end > window ? end - window : 0);
    const SeenColour current = shown.back().colour;
    const std::string current_text = current.dark() ? "off" : current.name() + " #" + current.hex();
    // Steady when nothing changed in the window, or the last change is at least kSteady old.
    if (shown.size() == 1 || end - shown.back().since >= kSteady)
        return current.dark() ? "off" : "steady " + current_text;
    // Blinking: one colour and dark in turn.
    SeenColour lit;
    bool blinking = true;
    for (const Shown& s : shown) {
        if (s.colour.dark()) continue;
        // `lit` takes the first lit colour met, and every later lit entry must equal it for a
        // blink.
        if (lit.dark()) lit = s.colour;
        blinking = blinking && s.colour == lit;
    }
    if (blinking && shown.size() >= 3) {
        Time on = 0, off = 0;
        // The first interval starts at the window's edge and the last is still running, so only
        // complete intervals set the lengths; the latest of each kind wins.
        for (size_t i = 1; i + 1 < shown.size(); ++i) {
            const Time length = shown[i + 1].since - shown[i].since;
            (shown[i].colour.dark() ? off : on) = length;
        }
        std::string text = "blinking " + lit.name() + " #" + lit.hex();
        if (on && off) text += " (on " + millis(on) + ", off " + millis(off) + ")";
        return text;
    }
    return "changing (" + std::to_string(shown.size()) + " colours in " + millis(window) + "), now " +
           current_text;
}

}  // namespace sim::world
