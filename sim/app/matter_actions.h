// Host actions on the Matter channel: commissioning with its pairing codes, the switch, its start-up
// behaviour and the factory reset; and the device's Matter reports printed as they arrive.
#pragma once

#include <string>
#include <vector>

#include "actions.h"

namespace sim::app {

// `matter commission | on | off | startup off|on|toggle|null | reset`; false (with the reason) when it did
// not do what it asked.
bool matter_action(ActionContext& context, const std::vector<std::string>& words, std::string& why);
const char* matter_action_help();

// Prints a report of the Matter channel ("matter: switch on"); the pairing codes are left to the action
// that asked for them. True when the frame was printed (and so consumed).
bool print_matter_report(ActionContext& context, const host::Frame& frame);

}  // namespace sim::app
