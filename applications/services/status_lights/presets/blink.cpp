// The colour and dark in turn, starting with the colour.
#include <stdlib.h>

#include "status_lights_presets.h"

using status_lights::Color;

namespace {

// Pattern state that lives across steps.
struct Blink {
    Color color;
    // True when the next step writes dark; it starts false, so the first step shows the colour.
    bool is_on;
};

StatusLightsPresetInstance blink_alloc(const Color* color) {
    auto* state = static_cast<Blink*>(malloc(sizeof(Blink)));
    state->color = *color;
    state->is_on = false;
    return state;
}

void blink_run(StatusLightsPresetInstance instance, Color* out) {
    auto* state = static_cast<Blink*>(instance);
    *out = state->is_on ? Color{0, 0, 0, 255} : state->color;
    state->is_on = !state->is_on;
}

}  // namespace

// At 500 ms per step, one colour-and-dark cycle takes a second.
const StatusLightsPresetBase status_lights_preset_blink = {500, blink_alloc, free, blink_run};
