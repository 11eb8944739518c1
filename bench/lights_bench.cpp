// The status light's cost to the simulator: host CPU time per virtual second with the fastest patterns
// running (the rainbow on its 16 ms timer, the fade on its 10 ms timer), against the device idle with the
// light off. Each case boots the whole firmware in a child process of its own (the firmware's state is
// global).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "chip.h"
#include "host_link_figures.h"
#include "main.h"
#include "sim/host/lights_messages.h"
#include "sim/host/link.h"

namespace {

namespace lights = sim::host::lights;
using bench::cpu_seconds;

constexpr sim::Time kMeasured = sim::seconds(20);

void run(const char* name, std::optional<lights::Preset> preset) {
    test::Chip chip([] { tavibox_firmware_main(); });
    sim::host::Link link(chip.soc);
    chip.sim.wait_until([&] { return link.in_sync(); }, sim::seconds(5));
    chip.sim.run_for(sim::ms(500));  // past the boot
    if (preset) {
        const auto command = lights::encode_run_preset(*preset, 0xFF8000);
        link.send(lights::kChannel, command.data(), command.size());
        chip.sim.run_for(sim::ms(50));
    }
    const size_t changes_before = chip.soc.light().history().size();
    const double cpu_before = cpu_seconds();
    chip.sim.run_for(kMeasured);
    const double cpu = cpu_seconds() - cpu_before;
    const double virtual_seconds = kMeasured / 1e9;
    printf("%-8s %7.2f ms of host CPU per virtual s  (%6.1f changes of the PWM outputs per virtual s)\n",
           name, 1000.0 * cpu / virtual_seconds,
           (chip.soc.light().history().size() - changes_before) / virtual_seconds);
    fflush(stdout);
}

}  // namespace

int main() {
    struct Case {
        const char* name;
        std::optional<lights::Preset> preset;
    };
    for (const Case& c : {Case{"off", std::nullopt}, Case{"rainbow", lights::Preset::RainbowGradient},
                          Case{"fade", lights::Preset::Fade}}) {
        const pid_t child = fork();
        if (child == 0) {
            run(c.name, c.preset);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    return 0;
}
