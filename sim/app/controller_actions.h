// Actions of a Matter controller beside the host: it commissions the device into a fabric of its own over a
// passcode session, switches the plug, has it identify, reads and writes attributes by name and leaves the
// fabric. It runs on a thread of the chip
// (the controller's transport reaches the device's stack in this process).
#pragma once

#include <string>
#include <vector>

#include "actions.h"

namespace sim::app {

// `controller commission [PASSCODE] | on | off | toggle | identify SECONDS | read onoff |
// read CLUSTER[@ENDPOINT] ATTRIBUTE | write CLUSTER[@ENDPOINT] ATTRIBUTE VALUE | remove-fabric`; false (with
// the reason) when it did not do what it asked.
bool controller_action(ActionContext& context, const std::vector<std::string>& words, std::string& why);
const char* controller_action_help();

}  // namespace sim::app
