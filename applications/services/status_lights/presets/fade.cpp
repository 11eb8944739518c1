// The colour's strong channels rising 1..128 and falling 127..0 over 256 steps.
#include <stdlib.h>

#include "status_lights_presets.h"

using status_lights::Color;

namespace {

struct Fade {
    uint8_t tick;
    Color color;
};

StatusLightsPresetInstance fade_alloc(const Color* color) {
    auto* state = static_cast<Fade*>(malloc(sizeof(Fade)));
    state->tick = 0;
    state->color = *color;
    return state;
}

void fade_run(StatusLightsPresetInstance instance, Color* out) {
    auto* state = static_cast<Fade*>(instance);
    const uint8_t old = state->tick++;
    const uint8_t level = old < 128 ? static_cast<uint8_t>(old + 1) : static_cast<uint8_t>(~old);
    // A channel of 128 or more fades between 0 and 128; a weaker one stays dark. `a` is left as it was.
    out->r = static_cast<uint8_t>((state->color.r >> 7) * level);
    out->g = static_cast<uint8_t>((state->color.g >> 7) * level);
    out->b = static_cast<uint8_t>((state->color.b >> 7) * level);
}

}  // namespace

const StatusLightsPresetBase status_lights_preset_fade = {10, fade_alloc, free, fade_run};
