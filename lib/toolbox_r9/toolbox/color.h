// Colour conversion: hue/saturation/value to red/green/blue, in integer arithmetic.
#pragma once

#include <stdint.h>

typedef struct {
    uint8_t r;
    uint8_t g;
    uint8_t b;
} Color;

// Hue 0..255 covers the whole circle.
typedef struct {
    uint8_t h;
    uint8_t s;
    uint8_t v;
} ColorHsv;

Color color_hsv_to_rgb(ColorHsv hsv);
