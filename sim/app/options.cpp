/*
 * Builds the usage text and turns argv into an Options record. parse_options reads the arguments
 * once, in order: flag options only set a boolean, and every other option takes the next argument
 * as its value. It stops at the first mistake and returns the message to print. Actions from --do
 * and from each --script file are appended in the order they appear on the command line. Once the
 * loop is done, every action is checked against the known actions, so a run never starts with a
 * misspelt one.
 */
#include "options.h"

#include <fstream>

#include "actions.h"
#include "device_actions.h"

namespace sim::app {

// The action list comes from action_help(), so the text stays in step with the actions that
// parse_options accepts.
std::string usage() {
    return "usage: tavibox-sim [options]\n"
           "  --state DIR          persistent flash and NVM of the device (default: state)\n"
           "  --time virtual|real  virtual: as fast as possible; real: paced by the wall clock\n"
           "  --for DURATION       stop after this much simulated time (e.g. 10s, 250ms, 2m)\n"
           "  --log FILE|-         where the device's log goes (- for standard output; the default, or\n"
           "                       STATE/log.txt when there are actions)\n"
           "  --scenario FILE      the world around the device (default: the scenario shipped with the "
           "program)\n"
           "  --seed N             seed of every random source in the simulation (default 1)\n"
           "  --do ACTION          a host action (repeatable; run in the order given)\n"
           "  --script FILE        host actions, one a line ('#' starts a comment)\n"
           "  --blank              a new state directory starts blank (by default it starts with the Matter\n"
           "                       test identity: passcode 20202021, discriminator 3840)\n"
           "  --nvm-dump           print the NVM objects stored in the state directory (keys, sizes,\n"
           "                       counters) without booting, and exit\n"
           "  --hold BUTTON        ok, back or start held down as the device starts (repeatable; let go\n"
           "                       with the action release BUTTON)\n"
           "  --switch POSITION    the switch at power-up: kelo (default), status, off, apps, settings\n"
           "  --host-silent-for DURATION\n"
           "                       the host answers the device only after that much time\n"
           "  --console pty        the console on a pseudo-terminal of its own (its path is printed), for\n"
           "                       any terminal program to attach to\n"
           "  --pcap DIR           write packet captures of the run into DIR: air-AP.pcap and wired-AP.pcap\n"
           "                       (Ethernet) for each access point, link-chN.pcap for each link channel\n"
           "  --host-tap NAME      the host's IP stack is Linux: the WifiData channel is bridged to a TAP\n"
           "                       interface NAME (needs --time real and CAP_NET_ADMIN)\n"
           "  --lan-tap NAME[=AP]  bridge the wired network of access point AP (default: the scenario's\n"
           "                       first) to a TAP interface NAME (needs --time real and CAP_NET_ADMIN)\n"
           "  --help               this text\n"
           "actions:\n" +
           std::string(action_help());
}

std::optional<std::string> parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i past the value it returns, so the value is never read as an option; yields
        // nullopt when the option is the last argument.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        // Reading does not stop at --help: a bad option that comes later still returns its error.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--blank") {
            options.blank = true;
            continue;
        }
        if (arg == "--nvm-dump") {
            options.nvm_dump = true;
            continue;
        }
        // Every option handled by the else-if chain below must be named here too; one left out is
        // rejected as unknown before it reaches its branch.
        const bool takes_value = arg == "--state" || arg == "--time" || arg == "--for" || arg == "--log" ||
                                 arg == "--scenario" || arg == "--seed" || arg == "--do" ||
                                 arg == "--script" || arg == "--hold" || arg == "--switch" ||
                                 arg == "--host-silent-for" || arg == "--console" || arg == "--pcap" ||
                                 arg == "--host-tap" || arg == "--lan-tap";
        if (!takes_value) return "unknown option: " + arg;
        const auto v = value();
        // For example, "--state" as the last argument gives "--state needs a value". A value that
        // looks like an option, as in "--state --blank", is still taken as the value.
        if (!v) return arg + " needs a value";
        // Repeated scalar options overwrite each other, so "--state a --state b" leaves "b". --do,
        // --script and --hold append instead.
        if (arg == "--state") {
            options.state_dir = *v;
        } else if (arg == "--time") {
            if (*v == "virtual")
                options.time_mode = TimeMode::Virtual;
            else if (*v == "real")
                options.time_mode = TimeMode::Real;
            else
                return "--time takes virtual or real, not " + *v;
            // This records that the mode was chosen explicitly, which the Virtual default alone
            // cannot show.
            options.time_mode_given = true;
        } else if (arg == "--for") {
            // The parsed optional is stored before it is checked; on failure the function returns
            // at once, so the empty value is never used.
            options.run_for = parse_duration(*v);
            if (!options.run_for) return "not a duration: " + *v;
        } else if (arg == "--log") {
            options.log_path = *v;
        } else if (arg == "--scenario") {
            options.scenario_path = *v;
        } else if (arg == "--seed") {
            char* end = nullptr;
            // Base 0 follows the C prefixes: "0x10" gives 16 and "010" gives 8. end must reach the
            // terminator, so "12abc" is rejected. The empty-string test is needed because strtoull
            // on "" leaves end at the terminator.
            options.seed = strtoull(v->c_str(), &end, 0);
            if (v->empty() || *end) return "not a seed: " + *v;
        } else if (arg == "--do") {
            options.actions.push_back(*v);
        } else if (arg == "--hold") {
            // parse_button only validates; the option keeps the original text, which is
            // interpreted later.
            if (!parse_button(*v)) return "--hold takes ok, back or start, not " + *v;
            options.held_at_power_up.push_back(*v);
        } else if (arg == "--switch") {
            // As with --hold, the text is kept and parse_switch_position only checks it.
            if (!parse_switch_position(*v)) return "not a switch position: " + *v;
            options.switch_position = *v;
        } else if (arg == "--host-silent-for") {
            options.host_silent_for = parse_duration(*v);
            if (!options.host_silent_for) return "not a duration: " + *v;
        } else if (arg == "--console") {
            if (*v != "pty") return "--console takes pty, not " + *v;
            options.console_pty = true;
        } else if (arg == "--pcap") {
            options.pcap_dir = *v;
        } else if (arg == "--host-tap") {
            options.host_tap = *v;
        } else if (arg == "--lan-tap") {
            // "tap0=ap2" gives lan_tap "tap0" and lan_ap "ap2". Without '=', substr(0, npos) takes
            // the whole value and lan_ap keeps its earlier value.
            const size_t equals = v->find('=');
            options.lan_tap = v->substr(0, equals);
            if (equals != std::string::npos) options.lan_ap = v->substr(equals + 1);
        } else if (arg == "--script") {
            // The script's lines go in at the position of --script, so "--do a --script f --do b"
            // runs a, then f's lines, then b.
            std::ifstream script(*v);
            if (!script) return "cannot read " + *v;
            for (std::string line; std::getline(script, line);) {
                const auto first = line.find_first_not_of(" \t");
                // Blank lines, lines of only blanks, and lines whose first non-blank character is
                // '#' are skipped. Leading blanks are removed, but trailing text is kept as it is.
                if (first == std::string::npos || line[first] == '#') continue;
                options.actions.push_back(line.substr(first));
            }
        }
    }
    // A misspelt action is reported before the device boots, not when the script reaches it.
    for (const std::string& action : options.actions)
        if (!is_known_action(without_comment(action))) return "unknown action: " + action;
    // No message means every argument was accepted.
    return std::nullopt;
}

}  // namespace sim::app
