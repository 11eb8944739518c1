// Every hue in turn at a low value; the given colour is not used.
#include <stdlib.h>

#include "status_lights_presets.h"
#include "toolbox/color.h"

namespace {

StatusLightsPresetInstance rainbow_gradient_alloc(const status_lights::Color*) {
    // Starts at hue 0, full saturation, value 16; the first step already shows hue 1 because the
    // run increments before converting.
    auto* state = static_cast<status_lights::ColorHsv*>(malloc(sizeof(status_lights::ColorHsv)));
    *state = status_lights::ColorHsv{0, 255, 16, 0};
    return state;
}

void rainbow_gradient_run(StatusLightsPresetInstance instance, status_lights::Color* out) {
    auto* state = static_cast<status_lights::ColorHsv*>(instance);
    // `h` is a uint8_t and wraps from 255 to 0, so the hues repeat every 256 steps, 4096 ms at 16
    // ms per step.
    state->h++;
    // Copies the three HSV bytes into the toolbox's type for the conversion; only r, g and b are
    // written back, so `out->a` keeps its old value.
    const Color rgb = color_hsv_to_rgb(::ColorHsv{state->h, state->s, state->v});
    out->r = rgb.r;
    out->g = rgb.g;
    out->b = rgb.b;
}

}  // namespace

const StatusLightsPresetBase status_lights_preset_rainbow_gradient = {16, rainbow_gradient_alloc, free,
                                                                      rainbow_gradient_run};
