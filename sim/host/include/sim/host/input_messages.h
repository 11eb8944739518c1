// The host's side of the Input channel: the device reports each button, switch and encoder event in one
// 4-byte message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/host/link.h"

namespace sim::host::input {

constexpr uint8_t kChannel = 0;
constexpr size_t kEventSize = 4;

enum class Device : uint8_t { Button = 0, Switch = 1, Encoder = 2 };
enum class Button : uint8_t { Ok = 0, Back = 1, Start = 2 };
enum class Action : uint8_t { Press = 0, Release = 1 };
enum class SwitchPosition : uint8_t { Kelo = 0, Status = 1, Off = 2, Apps = 3, Settings = 4 };

struct Event {
    uint8_t device = 0;
    uint8_t button = 0;           // Button
    uint8_t action = 0;           // Button
    uint8_t switch_position = 0;  // Switch
    int16_t encoder_delta = 0;    // Encoder
    bool operator==(const Event&) const = default;
};

Event button_event(Button button, Action action);
Event switch_event(SwitchPosition position);
Event encoder_event(int16_t delta);

// Nothing when the frame is not a 4-byte message of the Input channel.
std::optional<Event> decode_event(const Frame& frame);
// "button ok press", "switch apps", "encoder +3".
std::string describe(const Event& event);

// ok, back, start / kelo, status, off, apps, settings.
std::optional<Button> parse_button(const std::string& name);
std::optional<SwitchPosition> parse_switch_position(const std::string& name);
const char* button_name(uint8_t button);
const char* switch_position_name(uint8_t position);

}  // namespace sim::host::input
