// tavibox-sim: boots the device's firmware on the simulated chip and runs it, for a person at a console or
// for a script of host actions.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "actions.h"
#include "captures.h"
#include "console.h"
#include "device_actions.h"
#include "main.h"
#include "network_taps.h"
#include "options.h"
#include "sim/host/link.h"
#include "sim/nvm3/instance.h"
#include "sim/nwp/nwp.h"
#include "sim/nwp/wifi.h"
#include "sim/simulation.h"
#include "sim/soc/siwx917.h"
#include "sim/world/controls.h"
#include "sim/world/light_observer.h"
#include "sim/world/scenario.h"
#include "sim/world/world.h"

namespace {

// A new device leaves the factory with the Matter test identity: the provisioning script stores it through
// the device's own `crypto` command, in a run of this program on the new state directory.
bool provision_matter_identity(const std::string& state_dir) {
    std::error_code unknown;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", unknown).string();
    if (self.empty()) return false;
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(STDERR_FILENO, STDOUT_FILENO);  // what the host receives stays on standard output alone
        execl("/bin/bash", "bash", TAVIBOX_PROVISION_MATTER, "--sim", self.c_str(), state_dir.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr int kExitHalted = 3;
constexpr int kExitActionFailed = 4;

}  // namespace

int main(int argc, char** argv) {
    sim::app::Options options;
    if (auto error = sim::app::parse_options(argc, argv, options)) {
        fprintf(stderr, "tavibox-sim: %s\n%s", error->c_str(), sim::app::usage().c_str());
        return 2;
    }
    if (options.help) {
        fputs(sim::app::usage().c_str(), stdout);
        return 0;
    }
    if (options.nvm_dump) {
        if (sim::nvm3::dump(options.state_dir, stdout)) return 0;
        fprintf(stderr, "tavibox-sim: no NVM store in %s\n", options.state_dir.c_str());
        return 2;
    }
    std::error_code made;
    const bool new_state = std::filesystem::create_directories(options.state_dir, made);
    if (made) {
        fprintf(stderr, "tavibox-sim: --state %s: %s\n", options.state_dir.c_str(), made.message().c_str());
        return 2;
    }
    const char* blank_by_default = getenv("TAVIBOX_SIM_BLANK_STATE");
    if (new_state && !options.blank && !(blank_by_default && strcmp(blank_by_default, "1") == 0) &&
        !provision_matter_identity(options.state_dir)) {
        fprintf(stderr,
                "tavibox-sim: could not store the Matter test identity in %s (--blank starts without)\n",
                options.state_dir.c_str());
        return 2;
    }

    // A person at a terminal gets the console: a shell session over the link, in real time.
    const bool console =
        options.console_pty || (options.actions.empty() && !options.run_for && isatty(STDIN_FILENO));
    if (console && !options.time_mode_given) options.time_mode = sim::TimeMode::Real;
    for (const auto& [option, name] :
         {std::pair{"--host-tap", options.host_tap}, {"--lan-tap", options.lan_tap}}) {
        const std::string problem = sim::app::tap_time_mode_problem(option, options.time_mode);
        if (!name.empty() && !problem.empty()) {
            fprintf(stderr, "tavibox-sim: %s\n", problem.c_str());
            return 2;
        }
    }
    // With scripted actions or the console, standard output shows what the host receives; the log then goes
    // to a file in the state directory unless asked for.
    std::string log_path = options.log_path;
    if (log_path.empty() && (console || !options.actions.empty())) {
        log_path = options.state_dir + "/log.txt";
        // The previous run's log is kept beside it.
        std::error_code ignored;
        std::filesystem::rename(log_path, options.state_dir + "/log.previous.txt", ignored);
    }
    FILE* log = stdout;
    if (!log_path.empty() && log_path != "-") {
        log = fopen(log_path.c_str(), "w");
        if (!log) {
            perror(log_path.c_str());
            return 2;
        }
    }

    sim::Simulation::Options sim_options;
    sim_options.mode = options.time_mode;
    sim_options.seed = options.seed;
    sim::Simulation simulation(sim_options);
    sim::world::World world;
    if (auto error = sim::world::load_scenario_file(options.scenario_path, world)) {
        fprintf(stderr, "tavibox-sim: %s: %s\n", options.scenario_path.c_str(), error->text().c_str());
        return 2;
    }
    sim::nwp::set_state_dir(options.state_dir);
    // A Matter controller's thread beside the firmware, when the run may use one (a console, or a script
    // with controller actions); the firmware boots as always.
    const bool with_controller =
        console || std::any_of(options.actions.begin(), options.actions.end(), [](const std::string& action) {
            std::string verb;
            std::istringstream(action) >> verb;
            return verb == "controller";
        });
    sim::matter::ControllerThread controller_thread;
    sim::soc::Siwx917 chip(simulation, [&controller_thread, with_controller] {
        if (with_controller) controller_thread.create();
        tavibox_firmware_main();
    });
    sim::host::Link link(chip);
    // The device's log: what leaves the low-power UART, and whatever reaches the debug output before it.
    sim::soc::UartPeer& log_uart = chip.peer(sim::soc::UartPort::UlpUart);
    log_uart.keep_received(false);
    log_uart.on_byte = [log, line = std::string()](const sim::soc::WireByte& byte) mutable {
        fputc(byte.value, log);
        if (byte.value != '\n') {
            if (byte.value != '\r') line += static_cast<char>(byte.value);
            return;
        }
        fflush(log);
        sim::app::console_log_line(line);
        line.clear();
    };
    chip.cpu().on_debug_output = [log](const char* data, size_t size) {
        fwrite(data, 1, size, log);
        fflush(log);
    };

    // A person stands at the device from power-up: the switch in its place, any button held as asked.
    sim::world::Controls controls(chip);
    sim::world::LightObserver eye(chip.light());
    controls.move_switch(*sim::app::parse_switch_position(options.switch_position), true);
    for (const std::string& name : options.held_at_power_up)
        controls.press(*sim::app::parse_button(name));
    if (options.host_silent_for) {
        link.set_silent(true);
        simulation.at(*options.host_silent_for, [&link] { link.set_silent(false); });
    }

    int status = 0;
    sim::app::ActionContext console_context{simulation, link, world, stdout, &controls, &eye};
    if (with_controller) console_context.controller_thread = &controller_thread;
    sim::app::print_input_events(console_context);

    std::string setup_error;
    std::unique_ptr<sim::app::Captures> captures;
    if (!options.pcap_dir.empty() &&
        !(captures = sim::app::Captures::start(options.pcap_dir, world, link, setup_error))) {
        fprintf(stderr, "tavibox-sim: --pcap: %s\n", setup_error.c_str());
        return 2;
    }
    std::unique_ptr<sim::app::HostTap> host_tap;
    if (!options.host_tap.empty()) {
        std::array<uint8_t, 6> device_mac{};
        std::copy_n(sim::nwp::WifiRadio::current().mac().octet, 6, device_mac.begin());
        host_tap = sim::app::HostTap::open(options.host_tap, simulation, link, device_mac, setup_error);
        if (!host_tap) {
            fprintf(stderr, "tavibox-sim: %s\n", setup_error.c_str());
            return 2;
        }
    }
    std::unique_ptr<sim::app::LanTap> lan_tap;
    if (!options.lan_tap.empty()) {
        sim::world::AccessPoint* ap =
            options.lan_ap.empty()
                ? (world.access_points().empty() ? nullptr : world.access_points()[0].get())
                : world.find(options.lan_ap);
        if (!ap) {
            fprintf(stderr, "tavibox-sim: --lan-tap: no access point %s in the scenario\n",
                    options.lan_ap.empty() ? "at all" : ("'" + options.lan_ap + "'").c_str());
            return 2;
        }
        lan_tap = sim::app::LanTap::open(options.lan_tap, simulation, ap->segment(), setup_error);
        if (!lan_tap) {
            fprintf(stderr, "tavibox-sim: %s\n", setup_error.c_str());
            return 2;
        }
    }
    if (console) {
        std::string why;
        const auto terminal =
            options.console_pty ? sim::app::ConsoleTerminal::Pty : sim::app::ConsoleTerminal::Standard;
        if (!sim::app::start_console(console_context, terminal, why)) {
            fprintf(stderr, "tavibox-sim: %s\n", why.c_str());
            return 2;
        }
    }
    if (!options.actions.empty()) {
        simulation.spawn("host", [&] {
            sim::app::ActionContext context{simulation, link, world, stdout, &controls, &eye};
            if (with_controller) context.controller_thread = &controller_thread;
            for (const std::string& action : options.actions) {
                std::string why;
                if (!sim::app::run_action(context, action, why)) {
                    fprintf(stderr, "tavibox-sim: %s\n", why.c_str());
                    status = kExitActionFailed;
                    return;
                }
            }
        });
    }
    const sim::Time limit = options.run_for ? simulation.now() + *options.run_for : sim::kForever;
    sim::StopReason reason =
        options.actions.empty() ? simulation.run_until(limit) : simulation.run_actors(limit);
    // With --for the device runs on after the last action until that time; with a TAP, until stopped.
    if (reason == sim::StopReason::ActorsDone && (options.run_for || host_tap || lan_tap) && status == 0) {
        reason = simulation.run_until(limit);
        if (reason != sim::StopReason::Halted) reason = sim::StopReason::ActorsDone;
    }
    if (reason == sim::StopReason::Halted) {
        fprintf(stderr, "tavibox-sim: the chip halted: %s\n", simulation.halt_reason().c_str());
        status = kExitHalted;
    } else if (!options.actions.empty() && reason != sim::StopReason::ActorsDone) {
        fprintf(stderr, "tavibox-sim: the actions did not finish (%s)\n", sim::to_string(reason));
        status = kExitActionFailed;
    }
    fflush(log);
    if (log != stdout) fclose(log);
    return status;
}
