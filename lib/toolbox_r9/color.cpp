/*
 * Converts an 8-bit HSV colour to RGB with integer arithmetic. The hue is cut into six regions of
 * 43 steps, which choose which channel is the value, the floor p, or the falling q or rising t
 * ramp. Example: h 50, s 255, v 255 gives region 1 and remainder 42, so q is 213 and the result is
 * {213, 255, 0}. Dividing by 256 with >> 8 makes a full ramp reach slightly under v. Hues 215 to
 * 255 fall in region 5, the default case.
 */
#include "toolbox/color.h"

Color color_hsv_to_rgb(ColorHsv hsv) {
    // Zero saturation is a grey of brightness v.
    if (hsv.s == 0) return Color{hsv.v, hsv.v, hsv.v};
    // Six regions of 43 hue steps; every intermediate value fits 16 bits.
    const uint16_t region = hsv.h / 43;
    const uint16_t remainder = static_cast<uint16_t>((hsv.h - region * 43) * 6);
    const uint16_t v = hsv.v, s = hsv.s;
    const auto p = static_cast<uint8_t>((v * (255 - s)) >> 8);
    const auto q = static_cast<uint8_t>((v * (255 - ((s * remainder) >> 8))) >> 8);
    const auto t = static_cast<uint8_t>((v * (255 - ((s * (255 - remainder)) >> 8))) >> 8);
    const auto value = static_cast<uint8_t>(v);
    switch (region) {
        case 0:
            return Color{value, t, p};
        case 1:
            return Color{q, value, p};
        case 2:
            return Color{p, value, t};
        case 3:
            return Color{p, q, value};
        case 4:
            return Color{t, p, value};
        default:
            return Color{value, p, q};
    }
}
