// The link under full load, each way: frames per virtual second against the wire's limit, and the host CPU
// time the simulation spends per virtual second. Each direction boots its own chip in a child process (the
// firmware's state is global).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "chip.h"
#include "host_link_figures.h"
#include "intercom.h"
#include "main.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"
#include "orvo/core/orvo.h"
#include "orvo/core/record.h"
#include "orvo/core/thread.h"
#include "orvo_hal.h"
#include "sim/host/link.h"

namespace {

using bench::cpu_seconds;
using bench::kWireFramesPerSecond;

constexpr uint8_t kChannel = 9;
constexpr sim::Time kMeasured = sim::seconds(2);

bool chip_sends = false;
uint64_t chip_received = 0;

int32_t load(void*) {
    auto* intercom = static_cast<Intercom*>(orvo_record_open("intercom"));
    intercom_set_rx_callback(
        intercom, kChannel, [](const uint8_t*, size_t, void*) { ++chip_received; }, nullptr);
    static uint8_t payload[INTERCOM_FRAME_DATA_SIZE];
    for (;;) {
        if (chip_sends)
            intercom_tx(intercom, kChannel, payload, sizeof payload, OrvoWaitForever);
        else
            orvo_delay_tick(1000);
    }
}

void run(bool from_chip) {
    chip_sends = from_chip;
    test::Chip chip([] {
        orvo_init();
        orvo_log_set_level(OrvoLogLevelInfo);
        orvo_hal_init_early();
        orvo_thread_start(orvo_thread_alloc_ex("Init", 2048, init_task, nullptr));
        orvo_thread_start(orvo_thread_alloc_ex("Load", 4096, load, nullptr));
        orvo_run();
    });
    sim::host::Link link(chip.soc);
    chip.sim.wait_until([&] { return link.in_sync(); }, sim::seconds(5));
    chip.sim.run_for(sim::ms(200));  // past the settling after the handshake
    const std::vector<uint8_t> payload(INTERCOM_FRAME_DATA_SIZE, 0x5A);
    const uint64_t frames_before = from_chip ? link.frames_received() : chip_received;
    const double cpu_before = cpu_seconds();
    if (!from_chip) {
        // Keep the host's transmitter queue full for the whole window.
        for (int i = 0; i < 4000; ++i)
            link.send(kChannel, payload.data(), payload.size());
    }
    chip.sim.run_for(kMeasured);
    const double cpu = cpu_seconds() - cpu_before;
    const uint64_t frames = (from_chip ? link.frames_received() : chip_received) - frames_before;
    const double per_second = frames / (kMeasured / 1e9);
    printf("%-14s %8.1f frames/s  (%5.1f%% of the wire's %.1f)  %6.3f host CPU s per virtual s\n",
           from_chip ? "chip -> host" : "host -> chip", per_second, 100.0 * per_second / kWireFramesPerSecond,
           kWireFramesPerSecond, cpu / (kMeasured / 1e9));
    fflush(stdout);
}

}  // namespace

int main() {
    for (bool from_chip : {true, false}) {
        const pid_t child = fork();
        if (child == 0) {
            run(from_chip);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    return 0;
}
