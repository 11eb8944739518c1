// Host actions on the status light (the StatusLights channel) and a person's actions on the controls, with
// what the person sees of the light.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "actions.h"

namespace sim::app {

// The verbs below; false when `verb` is not one of them.
bool is_device_action(const std::string& verb);
// Runs one of them; false (with the reason) when it did not do what it asked.
bool device_action(ActionContext& context, const std::vector<std::string>& words, std::string& why);
const char* device_action_help();

// The names the host prints for them: ok, back, start / kelo, status, off, apps, settings.
std::optional<world::Button> parse_button(const std::string& name);
std::optional<world::SwitchPosition> parse_switch_position(const std::string& name);

// From now on every input event the host receives is printed as it arrives ("input: button ok press").
void print_input_events(ActionContext& context);

}  // namespace sim::app
