// The light patterns: each makes its state from a colour and, on every step, writes the next base colour.
#pragma once

#include <stdint.h>

#include "../status_lights.h"

typedef void* StatusLightsPresetInstance;

typedef struct {
    int32_t period_ms;  // time between two steps
    StatusLightsPresetInstance (*alloc)(const status_lights::Color* color);
    void (*free)(StatusLightsPresetInstance instance);
    void (*run)(StatusLightsPresetInstance instance, status_lights::Color* out);
} StatusLightsPresetBase;

extern const StatusLightsPresetBase status_lights_preset_static_color;
extern const StatusLightsPresetBase status_lights_preset_fade;
extern const StatusLightsPresetBase status_lights_preset_rainbow_gradient;
extern const StatusLightsPresetBase status_lights_preset_blink;

// Indexed by StatusLightsPreset; Off has no entry.
extern const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetsCount];
