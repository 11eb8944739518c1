/*
 * Turns the host's text verbs into actions on the simulated device. `lights` builds a pattern or
 * brightness command and sends it on the lights channel once the link is up. `light` prints what
 * the observer saw over the last two seconds. press, release, hold, switch and turn drive the
 * world's controls directly. device_action dispatches on the first word and checks that an eye or
 * controls exist before using them, and hold and turn wait on the simulation while the hand is
 * busy, so the next action starts only afterwards. print_input_events installs the link's frame
 * handler that prints input events and passes matter frames to print_matter_report.
 */
#include "device_actions.h"

#include <cstdlib>

#include "matter_actions.h"
#include "sim/host/input_messages.h"
#include "sim/host/lights_messages.h"
#include "sim/host/matter_messages.h"

namespace sim::app {
namespace {

namespace lights = host::lights;
namespace input = host::input;

// How far back `light` looks to tell a blink from a steady colour.
constexpr Time kLookBack = seconds(2);

// Takes only six characters that strtoul reads to the end in base 16, e.g. "ff8000" gives
// 0xFF8000; anything left unread makes it fail.
std::optional<uint32_t> parse_rgb(const std::string& text) {
    if (text.size() != 6) return std::nullopt;
    char* end = nullptr;
    const unsigned long value = strtoul(text.c_str(), &end, 16);
    if (*end) return std::nullopt;
    return static_cast<uint32_t>(value);
}

bool lights_action(ActionContext& context, const std::vector<std::string>& words, std::string& why) {
    std::vector<uint8_t> command;
    if (words.size() >= 3 && words.size() <= 4 && words[1] == "preset") {
        const auto preset = lights::parse_preset(words[2]);
        // With only the preset named (three words) the colour is white, 0xFFFFFF; a fourth word
        // must be a valid colour or the whole command is refused.
        const auto rgb = words.size() == 4 ? parse_rgb(words[3]) : std::optional<uint32_t>(0xFFFFFF);
        if (!preset || !rgb) {
            why = "lights preset off|static|fade|rainbow|blink [RRGGBB]";
            return false;
        }
        command = lights::encode_run_preset(*preset, *rgb);
    } else if (words.size() == 3 && words[1] == "brightness") {
        char* end = nullptr;
        const float value = strtof(words[2].c_str(), &end);
        // The empty check is needed because strtof on "" stops at once with *end == 0 and yields
        // 0; the negated range test also rejects NaN, since every comparison with NaN is false.
        if (words[2].empty() || *end || !(value >= 0.0f && value <= 1.0f)) {
            why = "a brightness is 0.0 to 1.0";
            return false;
        }
        command = lights::encode_set_brightness(value);
    } else {
        why = "lights preset NAME [RRGGBB] | lights brightness 0.0-1.0";
        return false;
    }
    // The command is encoded before waiting, so a bad argument fails at once without waiting for
    // the link.
    if (!wait_for_link(context, why)) return false;
    context.link.send(lights::kChannel, command.data(), command.size());
    return true;
}

bool controls_action(ActionContext& context, const std::vector<std::string>& words, std::string& why) {
    world::Controls& controls = *context.controls;
    const std::string& verb = words[0];
    if (verb == "press" || verb == "release" || verb == "hold") {
        const auto which = words.size() >= 2 ? parse_button(words[1]) : std::nullopt;
        const auto duration = verb == "hold" && words.size() == 3 ? parse_duration(words[2]) : std::nullopt;
        // The word count must be exact: three for hold (with a valid DURATION), two for press and
        // release; the usage message in `why` is chosen by verb.
        if (!which || words.size() != (verb == "hold" ? 3u : 2u) || (verb == "hold" && !duration)) {
            why = verb + (verb == "hold" ? " ok|back|start DURATION" : " ok|back|start");
            return false;
        }
        if (verb == "release") {
            controls.release(*which);
        } else {
            controls.press(*which);
            if (verb == "hold") {
                // The person keeps it down meanwhile.
                context.sim.wait(*duration);
                controls.release(*which);
            }
        }
        return true;
    }
    if (verb == "switch") {
        const auto position = words.size() == 2 ? parse_switch_position(words[1]) : std::nullopt;
        if (!position) {
            why = "switch kelo|status|off|apps|settings";
            return false;
        }
        controls.move_switch(*position);
        return true;
    }
    // turn +N|-N [INTERVAL]
    char* end = nullptr;
    // When there is no second word, `end` stays null, but the `words.size() < 2` test comes first
    // in the condition below, so `*end` is never read then.
    const long detents = words.size() >= 2 ? strtol(words[1].c_str(), &end, 10) : 0;
    const auto interval = words.size() == 3 ? parse_duration(words[2])
                                            : std::optional<Time>(world::Controls::kDefaultDetentInterval);
    // Example: `turn -3 40ms` passes (nonzero, within ±10000, nonzero interval), calls turn(-3,
    // 40ms) and then waits 3 × 40 ms = 120 ms.
    if (words.size() < 2 || words.size() > 3 || words[1].empty() || *end || detents == 0 || detents > 10000 ||
        detents < -10000 || !interval || *interval == 0) {
        why = "turn +N|-N [INTERVAL] (N detents, one every INTERVAL, default 40ms)";
        return false;
    }
    controls.turn(static_cast<int>(detents), *interval);
    // The person's hand is on the knob until the last detent.
    context.sim.wait(*interval * static_cast<Time>(std::abs(detents)));
    return true;
}

}  // namespace

std::optional<world::Button> parse_button(const std::string& name) {
    const auto button = input::parse_button(name);
    if (!button) return std::nullopt;
    return static_cast<world::Button>(*button);
}

std::optional<world::SwitchPosition> parse_switch_position(const std::string& name) {
    const auto position = input::parse_switch_position(name);
    if (!position) return std::nullopt;
    return static_cast<world::SwitchPosition>(*position);
}

bool is_device_action(const std::string& verb) {
    return verb == "lights" || verb == "light" || verb == "press" || verb == "release" || verb == "hold" ||
           verb == "switch" || verb == "turn";
}

bool device_action(ActionContext& context, const std::vector<std::string>& words, std::string& why) {
    // at() throws on an empty word list rather than reading past it.
    const std::string& verb = words.at(0);
    if (verb == "lights") return lights_action(context, words, why);
    if (verb == "light") {
        // `light` needs an observer and no arguments; the reason given depends on which of the two
        // failed.
        if (!context.eye || words.size() != 1) {
            why = context.eye ? "light takes no arguments" : "nobody is looking at the light";
            return false;
        }
        fprintf(context.out, "light: %s\n", context.eye->describe(kLookBack).c_str());
        fflush(context.out);
        return true;
    }
    // Every remaining verb needs the controls, and controls_action dereferences them without
    // checking again.
    if (!context.controls) {
        why = "nobody is at the controls";
        return false;
    }
    return controls_action(context, words, why);
}

const char* device_action_help() {
    return "  lights preset off|static|fade|rainbow|blink [RRGGBB]\n"
           "                            run a light pattern (colour default ffffff)\n"
           "  lights brightness X       the light's brightness, 0.0 to 1.0\n"
           "  light                     what the LED shows (looking at it for the last 2 s)\n"
           "  press|release ok|back|start\n"
           "                            press or let go of a button\n"
           "  hold ok|back|start DURATION\n"
           "                            keep a button down that long, then let go\n"
           "  switch kelo|status|off|apps|settings\n"
           "                            move the five-position switch\n"
           "  turn +N|-N [INTERVAL]     turn the knob N detents, one every INTERVAL (default 40ms); lasts\n"
           "                            as long as the turning\n";
}

void print_input_events(ActionContext& context) {
    // Replaces any earlier handler; the lambda holds `context` by reference, so the context must
    // outlive the link's use of it. Input frames and other channels return false, while matter
    // frames return whatever print_matter_report gives (false for pairing codes).
    context.link.on_frame = [&context](const host::Frame& frame) {
        if (frame.channel == host::matter::kChannel) return print_matter_report(context, frame);
        if (frame.channel != input::kChannel) return false;
        const auto event = input::decode_event(frame);
        if (event)
            fprintf(context.out, "input: %s\n", input::describe(*event).c_str());
        else
            fprintf(context.out, "input: malformed message of %zu bytes\n", frame.data.size());
        fflush(context.out);
        return false;
    };
}

}  // namespace sim::app
