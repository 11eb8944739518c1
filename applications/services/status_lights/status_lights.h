// The status light: one RGB LED on three PWM outputs, running a light pattern ("preset") with an overall
// brightness. The host chooses them on the StatusLights channel; local services through the record
// "status_lights".
#pragma once

#include <stdint.h>

namespace status_lights {

// The light's own colour, one 32-bit word with `b` in the lowest byte (0xFFFF0000 is opaque red). `a` is
// carried but never shown. Not the toolbox's 3-byte colour, hence its own namespace.
struct Color {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
};
static_assert(sizeof(Color) == 4);

// The first three bytes are what the toolbox's HSV conversion reads.
struct ColorHsv {
    uint8_t h;
    uint8_t s;
    uint8_t v;
    uint8_t a;
};
static_assert(sizeof(ColorHsv) == 4);

constexpr Color color_from_word(uint32_t word) {
    return Color{static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                 static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
}

}  // namespace status_lights

#ifdef __cplusplus
extern "C" {
#endif

enum StatusLightsPreset : uint8_t {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetBlink = 4,
    StatusLightsPresetsCount = 5,
};

enum StatusLightsCommandId : uint8_t {
    StatusLightsCommandIdRunPreset = 0,
    StatusLightsCommandIdSetBrightness = 1,
};

// The StatusLights channel's payload and the service's queue entry: 12 bytes, little-endian.
typedef struct __attribute__((packed)) {
    union {
        struct __attribute__((packed)) {
            uint8_t preset;  // StatusLightsPreset
            status_lights::Color color;
            uint8_t unused[3];
        } run_preset;
        struct __attribute__((packed)) {
            float brightness;  // 0.0 to 1.0
            uint8_t unused[4];
        } set_brightness;
    };
    uint8_t id;  // StatusLightsCommandId
    uint8_t padding[3];
} StatusLightsCommand;
static_assert(sizeof(StatusLightsCommand) == 12);

typedef struct StatusLights StatusLights;

// Queues a RunPreset (`preset` at most 4, a fatal check) and returns; the pattern starts on the service's
// thread.
void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, status_lights::Color color);

// The service thread's entry.
int32_t status_lights_srv(void* p);

// One colour component scaled by the brightness, with a gamma of 2.08 (0 stays 0).
uint8_t status_lights_scale_component(uint8_t component, float brightness);

#ifdef __cplusplus
}
#endif
