// tavibox-sim: boots the device's firmware on the simulated chip and runs it, for a person at a console or
// for a script of host actions.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "main.h"
#include "options.h"
#include "sim/simulation.h"
#include "sim/soc/cpu.h"

namespace {

constexpr int kExitHalted = 3;
constexpr int kExitActionFailed = 4;

// Runs one host action; false when it did not do what it asked.
bool run_action(const std::string& action, std::string& why) {
    std::istringstream words(action);
    std::string verb;
    words >> verb;
    if (verb == "wait") {
        std::string duration;
        words >> duration;
        const auto d = sim::parse_duration(duration);
        if (!d) {
            why = "not a duration: " + duration;
            return false;
        }
        sim::wait(*d);
        return true;
    }
    why = "unknown action: " + action;
    return false;
}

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
    mkdir(options.state_dir.c_str(), 0755);

    FILE* log = stdout;
    if (!options.log_path.empty() && options.log_path != "-") {
        log = fopen(options.log_path.c_str(), "w");
        if (!log) {
            perror(options.log_path.c_str());
            return 2;
        }
    }

    sim::Simulation::Options sim_options;
    sim_options.mode = options.time_mode;
    sim_options.seed = options.seed;
    sim::Simulation simulation(sim_options);
    sim::soc::Cpu cpu(simulation, [] { tavibox_firmware_main(); });
    cpu.on_debug_output = [log](const char* data, size_t size) {
        fwrite(data, 1, size, log);
        fflush(log);
    };

    int status = 0;
    if (!options.actions.empty()) {
        simulation.spawn("host", [&] {
            for (const std::string& action : options.actions) {
                std::string why;
                if (!run_action(action, why)) {
                    fprintf(stderr, "tavibox-sim: %s\n", why.c_str());
                    status = kExitActionFailed;
                    return;
                }
            }
        });
    }
    const sim::Time limit = options.run_for ? simulation.now() + *options.run_for : sim::kForever;
    const sim::StopReason reason =
        options.actions.empty() ? simulation.run_until(limit) : simulation.run_actors(limit);
    if (reason == sim::StopReason::Halted) {
        fprintf(stderr, "tavibox-sim: the chip halted: %s\n", simulation.halt_reason().c_str());
        status = kExitHalted;
    } else if (!options.actions.empty() && reason != sim::StopReason::ActorsDone) {
        fprintf(stderr, "tavibox-sim: the actions did not finish (%s)\n", sim::to_string(reason));
        status = kExitActionFailed;
    }
    if (log != stdout) fclose(log);
    return status;
}
