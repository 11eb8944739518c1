// A colour that stays: the step only repeats it.
#include <stdlib.h>

#include "status_lights_presets.h"

using status_lights::Color;

namespace {

StatusLightsPresetInstance static_color_alloc(const Color* color) {
    // A copy of the colour, so the pointer passed in need not outlive the call.
    auto* state = static_cast<Color*>(malloc(sizeof(Color)));
    *state = *color;
    return state;
}

// Writes the stored copy, alpha included, on every step; each step rewrites the same value.
void static_color_run(StatusLightsPresetInstance instance, Color* out) {
    *out = *static_cast<const Color*>(instance);
}

}  // namespace

const StatusLightsPresetBase status_lights_preset_static_color = {1000, static_color_alloc, free,
                                                                  static_color_run};
