// The status light's pure parts: the brightness curve (gamma 2.08) and the steps of each pattern.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <vector>

#include "kernel_fixture.h"
#include "presets/status_lights_presets.h"
#include "status_lights.h"
#include "toolbox/color.h"

namespace {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

[[maybe_unused]] std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

class PresetTest : public test::KernelTest {
  protected:
    // `count` steps of `preset` started from `color` (0xAARRGGBB). Presets keep their state on the
    // firmware's heap, so they run on the Kernel.
    std::vector<Rgb> steps(const StatusLightsPresetBase& preset, uint32_t color, size_t count) {
        std::vector<Rgb> out;
        run_before_scheduler([&] {
            const status_lights::Color start = status_lights::color_from_word(color);
            StatusLightsPresetInstance state = preset.alloc(&start);
            for (size_t i = 0; i < count; ++i) {
                status_lights::Color c{};
                preset.run(state, &c);
                out.push_back({c.r, c.g, c.b});
            }
            preset.free(state);
        });
        expect_clean_end();
        return out;
    }
};

}  // namespace

TEST(StatusLightsBrightness, FollowsAGammaOf208AndKeepsDarkDark) {
    struct Case {
        uint8_t component;
        float brightness;
        uint8_t expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& c : std::vector<Case>{
             {255, 1.0f, 255},
             {255, 0.5f, 60},  // 255 x 0.5^2.08 = 60.3
             {128, 0.5f, 30},  // 30.3 + 0.5
             {1, 0.25f, 0},    // 0.056 + 0.5 truncates to 0
             {255, 0.0f, 0},
             {0, 1.0f, 0},
             {0, 0.5f, 0},
             {200, 0.9f, 161},  // 200 x 0.8030 = 160.6, rounded by the + 0.5
             // Out of range or not a number: clamped (the service never lets such a value in).
             {255, 2.0f, 255},
             {255, -1.0f, 0},
             {255, nan, 0},
         })
        EXPECT_EQ(status_lights_scale_component(c.component, c.brightness), c.expected)
            << int(c.component) << " at " << c.brightness;
}

TEST(StatusLightsColor, IsOneWordWithBlueInTheLowestByte) {
    const status_lights::Color red = status_lights::color_from_word(0xFFFF0000);
    EXPECT_EQ(red.r, 255);
    EXPECT_EQ(red.g, 0);
    EXPECT_EQ(red.b, 0);
    EXPECT_EQ(red.a, 255);
    const status_lights::Color orange = status_lights::color_from_word(0xFFFFA500);
    EXPECT_EQ(orange.g, 0xA5);
}

TEST(StatusLightsPresetList, HasEveryPresetButOffWithItsStepTime) {
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetOff], nullptr);
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetStaticColor]->period_ms, 1000);
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetFade]->period_ms, 10);
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetRainbowGradient]->period_ms, 16);
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetBlink]->period_ms, 500);
}

TEST_F(PresetTest, StaticColorRepeatsItsColour) {
    EXPECT_EQ(steps(status_lights_preset_static_color, 0xFF123456, 3),
              (std::vector<Rgb>{{0x12, 0x34, 0x56}, {0x12, 0x34, 0x56}, {0x12, 0x34, 0x56}}));
}

TEST_F(PresetTest, BlinkStartsWithTheColourThenAlternatesWithDark) {
    EXPECT_EQ(steps(status_lights_preset_blink, 0xFFFF0000, 4),
              (std::vector<Rgb>{{255, 0, 0}, {0, 0, 0}, {255, 0, 0}, {0, 0, 0}}));
}

TEST_F(PresetTest, FadeClimbsTo128AndFallsToZeroOnTheStrongChannelsOnly) {
    // r 255 fades, g 100 (below 128) stays dark, b 128 fades too.
    const auto fade = steps(status_lights_preset_fade, 0xFFFF6480, 258);
    ASSERT_EQ(fade.size(), 258u);
    EXPECT_EQ(fade[0], (Rgb{1, 0, 1}));
    EXPECT_EQ(fade[127], (Rgb{128, 0, 128}));  // the peak, after 128 steps
    EXPECT_EQ(fade[128], (Rgb{127, 0, 127}));
    EXPECT_EQ(fade[254], (Rgb{1, 0, 1}));
    EXPECT_EQ(fade[255], (Rgb{0, 0, 0}));  // the end of one 256-step cycle
    EXPECT_EQ(fade[256], (Rgb{1, 0, 1}));  // and the next begins
    for (size_t i = 1; i < 128; ++i)
        EXPECT_EQ(fade[i].r, fade[i - 1].r + 1) << i;
}

TEST_F(PresetTest, RainbowStepsThroughTheToolboxHuesAndIgnoresTheColour) {
    const auto rainbow = steps(status_lights_preset_rainbow_gradient, 0xFFFFFFFF, 300);
    for (size_t i = 0; i < rainbow.size(); ++i) {
        const ::Color expected = color_hsv_to_rgb(::ColorHsv{static_cast<uint8_t>(i + 1), 255, 16});
        ASSERT_EQ(rainbow[i], (Rgb{expected.r, expected.g, expected.b})) << "step " << i;
    }
    EXPECT_EQ(rainbow[84], (Rgb{0, 16, 0}));   // hue 85: green, at value 16
    EXPECT_EQ(rainbow[255], (Rgb{16, 0, 0}));  // hue 256 wraps to 0: red again
}
