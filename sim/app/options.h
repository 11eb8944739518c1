// Command-line options of the simulator program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/simulation.h"

namespace sim::app {

struct Options {
    std::string state_dir = "state";  // persistent flash and NVM of the device
    TimeMode time_mode = TimeMode::Virtual;
    bool time_mode_given = false;
    std::optional<Time> run_for;  // stop after this much simulated time
    std::string log_path;         // the log UART: a file, "-" for standard output, empty for the default
    std::string scenario_path = TAVIBOX_DEFAULT_SCENARIO;  // the world around the device
    uint64_t seed = 1;
    std::vector<std::string> actions;           // scripted host actions, in order
    std::vector<std::string> held_at_power_up;  // buttons the person holds as the device starts
    std::string switch_position = "kelo";       // where the five-position switch stands at power-up
    std::optional<Time> host_silent_for;        // the host answers no sync request before this time
    bool console_pty = false;  // the console on a pseudo-terminal of its own instead of this terminal
    std::string pcap_dir;      // packet captures of the run, when given
    std::string host_tap;      // the host's IP stack is Linux, through this TAP interface
    std::string lan_tap;       // an access point's wired segment bridged to this TAP interface
    std::string lan_ap;        // ... that access point (default: the scenario's first)
    bool help = false;
    bool nvm_dump = false;  // print the stored NVM objects and exit
    // A new state directory starts without the Matter test identity (also with TAVIBOX_SIM_BLANK_STATE=1).
    bool blank = false;
};

// Parses argv; on a mistake returns the message to print.
std::optional<std::string> parse_options(int argc, char** argv, Options& options);
std::string usage();

}  // namespace sim::app
