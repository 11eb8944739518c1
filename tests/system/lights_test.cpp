// The status light of the booted device, as a person sees it (the PWM model's outputs, never the service's
// variables), driven by the host on the StatusLights channel and by the start-up update hook.
#include <cmath>
#include <limits>
#include <random>

#include "orvo/core/kernel.h"
#include "orvo/core/record.h"
#include "person_device.h"
#include "status_lights.h"
#include "toolbox/color.h"

namespace lights = sim::host::lights;
using sim::ms;
using sim::seconds;
using sim::Time;
using sim::world::SeenColour;
using Preset = lights::Preset;

namespace {

// Colours as the eye model reports them; the tests compare them with whole sightings, so each
// component must match exactly.
constexpr SeenColour kDark{0, 0, 0};
constexpr SeenColour kRed{255, 0, 0};
constexpr SeenColour kGreen{0, 255, 0};
constexpr SeenColour kOrange{255, 0xA5, 0};

// Each test boots in SetUp with the link answering at once; `show` is the one helper that sends a
// command and pins down when its effect became visible.
class LightsTest : public test::PersonDeviceTest {
  protected:
    void SetUp() override {
        // The boot hook only calls `arrive()`; unlike the start-up tests below, the host is never
        // silent and Start is not held, so the update hook stays dark.
        boot([this](sim::host::Link&) { arrive(); });
    }

    // Sends `command` and returns when the LED first showed `colour` after it (or fails).
    Time show(const std::vector<uint8_t>& command, const SeenColour& colour) {
        const Time sent = sim::now();
        send_lights(command);
        std::optional<Time> at;
        // The predicate stores each `first_shown` result in `at`, so the last lookup survives the
        // wait; on a 100 ms timeout `at` stays empty.
        sim::wait_until([&] { return (at = first_shown(colour, sent)).has_value(); }, ms(100));
        EXPECT_TRUE(at) << "the light did not turn " << colour.hex() << ", it shows " << eye().now().hex();
        // Falling back to the send time keeps a failed `show` non-fatal: the EXPECT above records
        // the failure and later steps still run with a usable origin.
        return at.value_or(sent);
    }
};

}  // namespace

TEST_F(LightsTest, BlinkShowsTheColourAtOnceDarkAfter500msAndTheColourAgainAfter1000ms) {
    as_host([&] {
        ASSERT_TRUE(link_ready());
        const Time on = show(lights::encode_run_preset(Preset::Blink, 0xFF0000), kRed);
        sim::wait(ms(2100));
        // Each sighting holds a colour and the time it began; indexes 0 to 4 must fall at 0, 500,
        // 1000, 1500 and 2000 ms, which the 2100 ms wait covers.
        const auto shown = eye().since(on);
        ASSERT_GE(shown.size(), 5u);
        const SeenColour expected[] = {kRed, kDark, kRed, kDark, kRed};
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(shown[i].colour, expected[i]) << i;
            // Each step on the 500 ms timer, within a tick.
            const double at_ms = static_cast<double>(shown[i].since - on) / sim::kMillisecond;
            EXPECT_NEAR(at_ms, 500.0 * i, 1.0) << i;
        }
    });
}

TEST_F(LightsTest, BrightnessScalesTheOutputsAtOnceWithGammaAndSurvivesThePattern) {
    as_host([&] {
        ASSERT_TRUE(link_ready());
        show(lights::encode_run_preset(Preset::StaticColor, 0xFF0000), kRed);
        // 0.5 through the gamma of 2.08 is 60 of 255.
        show(lights::encode_set_brightness(0.5f), SeenColour{60, 0, 0});
        show(lights::encode_set_brightness(0.0f), kDark);
        // The pattern still runs: its next steps stay dark at this brightness.
        sim::wait(ms(2100));
        EXPECT_EQ(eye().now(), kDark);
        // The red PWM is still running even though the output is dark, which tells a zero
        // brightness apart from a stopped pattern.
        EXPECT_TRUE(soc().light().now().red.pwm.running);
        // At once, not at the pattern's next step (up to a second away).
        const Time sent = sim::now();
        EXPECT_LT(show(lights::encode_set_brightness(1.0f), kRed) - sent, ms(5));
        // The brightness is kept across presets.
        show(lights::encode_set_brightness(0.5f), SeenColour{60, 0, 0});
        // Blink with full green at the kept brightness of 0.5 shows 60 on green, the same scaled
        // value red had.
        show(lights::encode_run_preset(Preset::Blink, 0x00FF00), SeenColour{0, 60, 0});
    });
}

TEST_F(LightsTest, OffStopsTheOutputsAndALaterBrightnessShowsNothing) {
    as_host([&] {
        ASSERT_TRUE(link_ready());
        show(lights::encode_run_preset(Preset::StaticColor, 0x00FF00), kGreen);
        show(lights::encode_run_preset(Preset::Off, 0), kDark);
        // After Off the green output is no longer routed to the pin, unlike the zero-brightness
        // case above, where the PWM keeps running.
        EXPECT_FALSE(soc().light().now().green.routed) << "the output pins are given back";
        const Time after_off = sim::now();
        send_lights(lights::encode_set_brightness(1.0f));
        send_lights(lights::encode_set_brightness(0.3f));
        sim::wait(ms(1500));
        // A single sighting, the dark already showing at `after_off`, means neither brightness
        // command lit the LED during 1.5 s.
        EXPECT_EQ(eye().since(after_off).size(), 1u);
        EXPECT_EQ(eye().now(), kDark);
    });
}

TEST_F(LightsTest, FadeOfAnOrangeLightsOnlyRedPeakingAt128After128Steps) {
    as_host([&] {
        ASSERT_TRUE(link_ready());
        // `show` returns when red first reads 1, so `start` is the time of the fade's first step
        // and the origin for the 1270 ms check.
        const Time start = show(lights::encode_run_preset(Preset::Fade, 0xFF6400), SeenColour{1, 0, 0});
        sim::wait(ms(2700));
        const auto shown = eye().since(start);
        uint8_t peak = 0;
        Time peak_at = 0;
        for (const auto& s : shown) {
            EXPECT_EQ(s.colour.g, 0);
            EXPECT_EQ(s.colour.b, 0);
            // A strict comparison keeps the earliest time of the peak, so a 128 seen again on the
            // way down does not move `peak_at`.
            if (s.colour.r > peak) {
                peak = s.colour.r;
                peak_at = s.since;
            }
        }
        EXPECT_EQ(peak, 128);
        // The first step shows 1, the 128th (127 steps of 10 ms later) the peak.
        EXPECT_NEAR(static_cast<double>(peak_at - start) / sim::kMillisecond, 1270.0, 2.0);
        // Down to dark at the end of the 256-step cycle, then up again.
        EXPECT_TRUE(first_shown(kDark, peak_at).has_value());
    });
}

TEST_F(LightsTest, RainbowStepsThroughTheToolboxHuesEvery16ms) {
    as_host([&] {
        ASSERT_TRUE(link_ready());
        const ::Color first = color_hsv_to_rgb(::ColorHsv{1, 255, 16});
        const Time start = show(lights::encode_run_preset(Preset::RainbowGradient, 0x123456),
                                SeenColour{first.r, first.g, first.b});
        // 300 steps of 16 ms, matching the 300 hues built below.
        sim::wait(ms(16 * 300));
        // What the eye saw, in order, against the hues 1, 2, 3, ... converted by the toolbox (equal
        // neighbours are one sight).
        std::vector<SeenColour> expected;
        for (int step = 1; step <= 300; ++step) {
            const ::Color c = color_hsv_to_rgb(::ColorHsv{static_cast<uint8_t>(step), 255, 16});
            const SeenColour colour{c.r, c.g, c.b};
            if (expected.empty() || !(expected.back() == colour)) expected.push_back(colour);
        }
        std::vector<SeenColour> seen;
        for (const auto& s : eye().since(start))
            seen.push_back(s.colour);
        // The eye may have seen more steps than the 300 expected; a shorter `seen` is not padded,
        // so missing steps still fail the comparison.
        seen.resize(std::min(seen.size(), expected.size()));
        EXPECT_EQ(seen, expected);
    });
}

TEST_F(LightsTest, CommandsOutsideTheRulesAreIgnoredWithAWarning) {
    // NaN and infinity are sent as brightness values to check that they are rejected and do not
    // reach the outputs.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        show(lights::encode_run_preset(Preset::StaticColor, 0x00FF00), kGreen);
        const Time from = sim::now();
        std::vector<std::vector<uint8_t>> bad = {
            std::vector<uint8_t>(11, 0),               // short
            std::vector<uint8_t>(13, 0),               // long
            lights::encode_run_preset(5, 0xFF0000),    // no such preset
            lights::encode_run_preset(255, 0xFF0000),  //
            lights::encode_set_brightness(1.5f),       // out of range
            lights::encode_set_brightness(-0.1f),      //
            lights::encode_set_brightness(nan),        // not a number
            lights::encode_set_brightness(std::numeric_limits<float>::infinity()),
        };
        auto unknown_id = lights::encode_run_preset(Preset::StaticColor, 0xFF0000);
        // Byte 8 of the 12-byte run-preset command is changed, turning an otherwise valid
        // StaticColor command into one that must be dropped.
        unknown_id[8] = 2;
        bad.push_back(unknown_id);
        for (const auto& command : bad)
            send_lights(command);
        sim::wait(ms(1500));
        // The only sighting since `from` is the green already showing, so none of the nine bad
        // commands changed the light.
        EXPECT_EQ(eye().since(from).size(), 1u) << "the light changed";
        EXPECT_EQ(eye().now(), kGreen);
        // Still listening.
        show(lights::encode_run_preset(Preset::StaticColor, 0xFF0000), kRed);
    });
    // Nine bad commands are sent, eight from the list and `unknown_id`, so at least nine drop
    // warnings are expected.
    EXPECT_GE(count_in_log("[StatusLights] \x1b[0mDropping"), 9u) << log();
}

TEST_F(LightsTest, RandomFramesOnTheLightAndInputChannelsNeverHaltTheChip) {
    as_host([&] {
        ASSERT_TRUE(link_ready());
        // A fixed seed makes every run send the same 400 frames.
        std::mt19937 random(17);
        for (int i = 0; i < 400; ++i) {
            // Sizes 0 to 39; every fourth frame (i % 4 == 1) is forced to 12 bytes so the light's
            // size check passes and the content rules are exercised.
            std::vector<uint8_t> bytes(random() % 40);
            if (i % 4 == 1) bytes.resize(12);  // the light's command size, random content
            for (auto& b : bytes)
                b = static_cast<uint8_t>(random());
            // An empty draw becomes one zero byte, so no frame is sent empty.
            if (bytes.empty()) bytes.push_back(0);
            // Odd frames go to the lights channel and even ones to the input channel.
            link().send(i % 2 ? lights::kChannel : sim::host::input::kChannel, bytes.data(), bytes.size());
            // A 20 ms pause after frames 0, 50, ..., 350 lets the device drain between bursts.
            if (i % 50 == 0) sim::wait(ms(20));
        }
        sim::wait(seconds(2));
        EXPECT_TRUE(link().in_sync());
        show(lights::encode_set_brightness(1.0f), eye().now());
        // Full blue appearing proves the lights service still handles valid commands after the
        // random frames.
        show(lights::encode_run_preset(Preset::StaticColor, 0x0000FF), SeenColour{0, 0, 255});
    });
}

using LocalCallerTest = test::PersonDeviceTest;

// A local caller bypasses the channel's checks, so an unknown preset is not dropped as in the host
// tests above.
TEST_F(LocalCallerTest, APresetThatDoesNotExistHaltsTheChip) {
    static bool asked = false;
    boot_with_thread(
        [] {
            auto* lights = static_cast<StatusLights*>(orvo_record_open("status_lights"));
            status_lights_run_preset(lights, StatusLightsPresetBlink,
                                     status_lights::color_from_word(0xFF00FF00));
            orvo_delay_ms(100);
            // `asked` is set just before the bad call, so a true value with a halt ties the halt
            // to that call.
            asked = true;
            status_lights_run_preset(lights, static_cast<StatusLightsPreset>(5),
                                     status_lights::color_from_word(0));
        },
        [this](sim::host::Link&) { arrive(); });
    // No host function runs here; the simulation simply advances 2 s, enough for the 100 ms delay
    // and the halt.
    sim().run_for(seconds(2));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(first_shown(kGreen, 0).has_value()) << "a valid preset from a local caller runs";
    EXPECT_TRUE(sim().halted());
    EXPECT_EQ(sim().halt_reason(), "orvo_check failed");
}

// --- the start-up update hook ---

class StartupDfuTest : public test::PersonDeviceTest {
  protected:
    // Start held from power-up; the host answers nothing until `host_at`.
    void boot_with_start_held(Time host_at) {
        // Start is pressed inside the boot hook so it is already held when the firmware first
        // reads it, and the host stays silent until `host_at`.
        boot([this, host_at](sim::host::Link& link) {
            arrive();
            controls().press(sim::world::Button::Start);
            link.set_silent(true);
            sim().at(host_at, [&link] { link.set_silent(false); });
        });
    }
};

TEST_F(StartupDfuTest, StartHeldWithoutHostBlinksOrangeFor3sThenRedUntilTheLinkComesUpThenOff) {
    // The host answers at 6 s, after the 3 s of orange, so red appears before the link comes up.
    boot_with_start_held(seconds(6));
    as_host([&] {
        ASSERT_TRUE(sim::wait_until([&] { return first_shown(kOrange, 0).has_value(); }, seconds(2)));
        const Time warn = *first_shown(kOrange, 0);
        ASSERT_TRUE(link_up(seconds(10)));
        const Time linked = sim::now();
        sim::wait(ms(500));
        const auto shown = eye().since(warn);
        // Orange blinking for 3 s: six half-second steps.
        ASSERT_GE(shown.size(), 8u);
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(shown[i].colour, i % 2 ? kDark : kOrange) << i;
            EXPECT_NEAR(static_cast<double>(shown[i].since - warn) / sim::kMillisecond, 500.0 * i, 2.0) << i;
        }
        // Then steady red...
        EXPECT_EQ(shown[6].colour, kRed);
        // Red follows the sixth orange step at 3000 ms, with 5 ms allowed.
        EXPECT_NEAR(static_cast<double>(shown[6].since - warn) / sim::kMillisecond, 3000.0, 5.0);
        // ...until the link comes up, then dark.
        EXPECT_EQ(shown[7].colour, kDark);
        // Dark must come no later than 5 ms after `link_up` returned and at most 200 ms before it,
        // tying the light going off to the link coming up.
        EXPECT_LE(shown[7].since, linked + ms(5));
        EXPECT_GE(shown[7].since + ms(200), linked);
        // Exactly eight sightings: the light changes no more once dark.
        EXPECT_EQ(shown.size(), 8u);
    });
    EXPECT_EQ(count_in_log("Waiting for the host"), 1u);
}

TEST_F(StartupDfuTest, ReleasingStartWithin3sTurnsTheLightOff) {
    // The host stays silent past the 5 s wait, so only the release can turn the light off.
    boot_with_start_held(seconds(8));
    as_host([&] {
        ASSERT_TRUE(sim::wait_until([&] { return first_shown(kOrange, 0).has_value(); }, seconds(2)));
        const Time warn = *first_shown(kOrange, 0);
        sim::wait(ms(1200));
        const Time released = sim::now();
        controls().release(sim::world::Button::Start);
        sim::wait(seconds(5));
        // Dark once the release is debounced (about 22 ms), and never red.
        EXPECT_EQ(eye().now(), kDark);
        EXPECT_FALSE(first_shown(kRed, warn).has_value());
        const auto last = eye().since(warn).back();
        EXPECT_EQ(last.colour, kDark);
        // 30 ms leaves room beyond the roughly 22 ms debounce.
        EXPECT_LE(last.since, released + ms(30));
    });
    // Cancelled before 3 s, the hook never reaches the stage that logs waiting for the host.
    EXPECT_EQ(count_in_log("Waiting for the host"), 0u);
}

TEST_F(StartupDfuTest, AMomentaryOpeningOfTheHeldStartDoesNotCancel) {
    boot_with_start_held(seconds(8));
    as_host([&] {
        ASSERT_TRUE(sim::wait_until([&] { return first_shown(kOrange, 0).has_value(); }, seconds(2)));
        // The contact of the held button lets go for 4 ms, as a worn contact does.
        sim::wait(ms(1000));
        // The pin is released and driven low again 4 ms later, shorter than the debounce, so no
        // release is seen.
        soc().pins().drive_sequence(sim::world::pin_of(sim::world::Button::Start),
                                    {{0, sim::soc::Drive::Released}, {ms(4), sim::soc::Drive::Low}});
        sim::wait(ms(3000));
        // 4 s after orange began, past the 3 s mark, the light is red, so the hook was not
        // cancelled.
        EXPECT_EQ(eye().now(), kRed);
    });
    EXPECT_EQ(count_in_log("Waiting for the host"), 1u);
}

TEST_F(StartupDfuTest, WithoutStartHeldTheLightStaysDark) {
    boot([this](sim::host::Link& link) {
        arrive();
        link.set_silent(true);
    });
    as_host([&] { sim::wait(seconds(5)); });
    // Since time zero the eye saw one colour only, the initial dark.
    EXPECT_EQ(eye().since(0).size(), 1u);
    EXPECT_EQ(count_in_log("StartupDfuHook"), 0u);
}
