// The console: a person at a terminal talks to the device's shell over the link, as the host would, with
// the terminal in raw mode. A line that starts with ':' is a host action instead (":quit" leaves).
#pragma once

#include "actions.h"

namespace sim::app {

// Runs until the session ends (the shell's exit, or ":quit"); the caller runs the simulation meanwhile.
void start_console(ActionContext& context);

}  // namespace sim::app
