/*
 * Builds, decodes and names the events of the input channel: buttons with a press or release, a
 * switch with several positions, and a signed encoder step count. The builders fill only the
 * fields of their device. decode_event reads a frame of exactly kEventSize bytes, with the device
 * kind in byte 0 and its data from byte 2. describe and the name helpers turn the numeric fields
 * into words, and the parse helpers turn words back into values. The name tables are indexed by
 * enum value, so their order must match the enums.
 */
#include "sim/host/input_messages.h"

#include <cstdio>

namespace sim::host::input {
namespace {

constexpr const char* kButtonNames[] = {"ok", "back", "start"};
constexpr const char* kSwitchNames[] = {"kelo", "status", "off", "apps", "settings"};

template <size_t N>
const char* name_in(const char* const (&names)[N], uint8_t value) {
    // Any value past the table, such as 3 for a button, gives "?" instead of indexing past the
    // array.
    return value < N ? names[value] : "?";
}

// Returns the index of the exact, case-sensitive match cast to T, so "back" gives button value 1;
// an unknown name gives nullopt.
template <typename T, size_t N>
std::optional<T> parse_in(const char* const (&names)[N], const std::string& name) {
    for (size_t i = 0; i < N; ++i)
        if (name == names[i]) return static_cast<T>(i);
    return std::nullopt;
}

}  // namespace

Event button_event(Button button, Action action) {
    Event event;
    event.device = static_cast<uint8_t>(Device::Button);
    event.button = static_cast<uint8_t>(button);
    event.action = static_cast<uint8_t>(action);
    return event;
}

Event switch_event(SwitchPosition position) {
    Event event;
    event.device = static_cast<uint8_t>(Device::Switch);
    event.switch_position = static_cast<uint8_t>(position);
    return event;
}

Event encoder_event(int16_t delta) {
    Event event;
    event.device = static_cast<uint8_t>(Device::Encoder);
    event.encoder_delta = delta;
    return event;
}

std::optional<Event> decode_event(const Frame& frame) {
    // Frames on other channels, or of any other length, are rejected before any byte is read.
    if (frame.channel != kChannel || frame.data.size() != kEventSize) return std::nullopt;
    const uint8_t* bytes = frame.data.data();
    Event event;
    event.device = bytes[0];
    switch (static_cast<Device>(event.device)) {
        case Device::Button:
            event.button = bytes[2];
            event.action = bytes[3];
            break;
        case Device::Switch:
            event.switch_position = bytes[2];
            break;
        case Device::Encoder:
            // The delta is little-endian: bytes 0xFE, 0xFF give 0xFFFE, which as int16_t is -2.
            event.encoder_delta = static_cast<int16_t>(bytes[2] | (bytes[3] << 8));
            break;
        // An unknown device still yields an event with only its device byte set, which describe
        // prints as "device N?".
        default:
            break;
    }
    return event;
}

std::string describe(const Event& event) {
    char text[64];
    switch (static_cast<Device>(event.device)) {
        case Device::Button:
            snprintf(text, sizeof text, "button %s %s", name_in(kButtonNames, event.button),
                     event.action == static_cast<uint8_t>(Action::Press)     ? "press"
                     : event.action == static_cast<uint8_t>(Action::Release) ? "release"
                                                                             : "?");
            break;
        case Device::Switch:
            snprintf(text, sizeof text, "switch %s", name_in(kSwitchNames, event.switch_position));
            break;
        case Device::Encoder:
            // %+d always prints the sign, giving "encoder +3" or "encoder -2".
            snprintf(text, sizeof text, "encoder %+d", event.encoder_delta);
            break;
        default:
            snprintf(text, sizeof text, "device %u?", event.device);
            break;
    }
    return text;
}

std::optional<Button> parse_button(const std::string& name) {
    return parse_in<Button>(kButtonNames, name);
}

std::optional<SwitchPosition> parse_switch_position(const std::string& name) {
    return parse_in<SwitchPosition>(kSwitchNames, name);
}

const char* button_name(uint8_t button) {
    return name_in(kButtonNames, button);
}

const char* switch_position_name(uint8_t position) {
    return name_in(kSwitchNames, position);
}

}  // namespace sim::host::input
