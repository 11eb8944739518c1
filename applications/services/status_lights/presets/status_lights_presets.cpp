/*
 * Maps each StatusLightsPreset value to its pattern, in enum order; Off's null entry makes the
 * service stop the PWM outputs.
 */
#include "status_lights_presets.h"

const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetsCount] = {
    nullptr,
    &status_lights_preset_static_color,
    &status_lights_preset_fade,
    &status_lights_preset_rainbow_gradient,
    &status_lights_preset_blink,
};
