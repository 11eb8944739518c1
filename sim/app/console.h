// The console: a person at a terminal talks to the device's shell over the link, as the host would, with
// the terminal in raw mode. A line that starts with ':' is a host action instead (":quit" leaves).
#pragma once

#include <string_view>

#include "actions.h"

namespace sim::app {

enum class ConsoleTerminal {
    Standard,  // the program's own terminal
    Pty,       // a pseudo-terminal of its own, whose path is printed, for any terminal program to attach
};

// Runs until the session ends (the shell's exit, or ":quit"); the caller runs the simulation meanwhile.
// False (with the reason) when the console cannot start.
bool start_console(ActionContext& context, ConsoleTerminal terminal, std::string& why);

// One line of the device's log: shown inline in the console when the person asked for it (":log").
void console_log_line(std::string_view line);

}  // namespace sim::app
