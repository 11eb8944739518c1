// Actions of a Matter controller beside the host: it commissions the device into a fabric of its own over a
// passcode session, switches the plug, reads it back and leaves the fabric. It runs on a thread of the chip
// (the controller's transport reaches the device's stack in this process).
#pragma once

#include <string>
#include <vector>

#include "actions.h"

namespace sim::app {

// `controller commission [PASSCODE] | on | off | toggle | read onoff | remove`; false (with the reason)
// when it did not do what it asked.
bool controller_action(ActionContext& context, const std::vector<std::string>& words, std::string& why);
const char* controller_action_help();

}  // namespace sim::app
