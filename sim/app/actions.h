// Scripted host actions: what a person or a script asks the simulated host to do, one line each.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "sim/host/link.h"
#include "sim/matter_controller_thread.h"
#include "sim/simulation.h"
#include "sim/world/controls.h"
#include "sim/world/light_observer.h"
#include "sim/world/world.h"

namespace sim::app {

struct ActionContext {
    Simulation& sim;
    host::Link& link;
    world::World& world;
    FILE* out;                            // what the host receives, readable
    world::Controls* controls = nullptr;  // the person at the buttons, switch and knob
    world::LightObserver* eye = nullptr;  // the person looking at the status light
    // The console holds the shell session itself: a `cli` action would wait for a second one in vain.
    bool shell_session_open = false;
    // True once the person asked to stop the action under way (Ctrl+C at the console).
    std::function<bool()> cancelled{};
    // What the last action received (the shell's output, the Wi-Fi messages, a frame), for `expect`.
    std::string last_output{};
    std::optional<uint8_t> wifi_state{};  // the link state the device last reported
    // The chip's thread for a Matter controller, when the run has one.
    sim::matter::ControllerThread* controller_thread = nullptr;
};

// Runs one action on an actor; false (with the reason) when it did not do what it asked.
bool run_action(ActionContext& context, const std::string& action, std::string& why);
// The action without a trailing comment: '#' at the start or after a blank, outside double quotes.
std::string without_comment(const std::string& action);
// Whether the action's first word names an action (a script is checked before the device boots).
bool is_known_action(const std::string& action);
// One line per action, for the usage text.
std::string action_help();
// Waits up to 10 s for the link to come up; false (with the reason) when it does not.
bool wait_for_link(ActionContext& context, std::string& why);

}  // namespace sim::app
