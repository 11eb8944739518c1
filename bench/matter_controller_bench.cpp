// A Matter controller against the whole device booted in virtual time: the virtual and host time of one
// complete commissioning (passcode session, then arm fail-safe, attestation, CSR, root and NOC, complete)
// and of one operational session establishment, then On/Off round trips over that encrypted session (an
// invoke and its answer) per virtual second and per host second (wall clock; the CPU time of the process
// beside it, as the machine may be shared). The device is provisioned through its shell as a factory would.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "chip.h"
#include "cli_session.h"
#include "host_link_figures.h"
#include "main.h"
#include "matter_factory.h"
#include "sim/host/link.h"
#include "sim/host/matter_messages.h"
#include "sim/matter_commissioner.h"
#include "sim/matter_controller.h"
#include "sim/matter_controller_thread.h"
#include "sim/nwp/nwp.h"

namespace {

namespace mc = sim::matter;
using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 500;

double host_seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}
double virtual_seconds(sim::Time duration) {
    return static_cast<double>(duration) / static_cast<double>(sim::seconds(1));
}

// The factory's Matter data through the shell, then the commissioning window opened by the host.
// How long a piece of work took: virtual, wall-clock and CPU seconds of this process.
struct Timing {
    double virtual_s = 0, host_s = 0, cpu_s = 0;
};

// Runs `work` on the controller's thread and times it there, around the work alone; false when it does not
// finish within `limit`.
bool run_timed(sim::Simulation& simulation, mc::ControllerThread& thread, const std::function<void()>& work,
               sim::Time limit, Timing& timing) {
    return thread.run(
        simulation,
        [&] {
            const Clock::time_point host_start = Clock::now();
            const double cpu_start = bench::cpu_seconds();
            const sim::Time virtual_start = sim::now();
            work();
            timing.virtual_s = virtual_seconds(sim::now() - virtual_start);
            timing.host_s = host_seconds_since(host_start);
            timing.cpu_s = bench::cpu_seconds() - cpu_start;
        },
        limit);
}

bool prepare(sim::host::Link& link, const mc::AttestationChain& chain) {
    if (!sim::wait_until([&] { return link.in_sync(); }, sim::seconds(5))) return false;
    sim::wait(sim::ms(500));
    test::CliSession cli(link);
    if (!cli.open()) return false;
    std::vector<std::string> lines = test::matter_identity_lines();
    for (const auto& group :
         {test::matter_pase_lines(), test::matter_attestation_lines(chain, std::vector<uint8_t>(120, 0x5A))})
        lines.insert(lines.end(), group.begin(), group.end());
    for (const std::string& line : lines)
        if (cli.run(line).find("RET: 0") == std::string::npos) return false;
    cli.disconnect();
    sim::wait(sim::ms(300));
    namespace matter = sim::host::matter;
    link.inbox(matter::kChannel).clear();
    const auto frame = matter::encode_commission();
    link.send(matter::kChannel, frame.data(), frame.size());
    const auto answer = link.wait_frame(matter::kChannel, sim::seconds(2));
    const auto codes = answer ? matter::decode_report(answer->data) : std::nullopt;
    return codes && codes->type == matter::Type::PairingCodes && !codes->manual_code.empty();
}

bool measure(sim::Simulation& simulation, sim::host::Link& link, mc::ControllerThread& thread) {
    const mc::AttestationChain chain = mc::make_attestation_chain(0xFFF1, 0x8000);
    if (!prepare(link, chain)) {
        fprintf(stderr, "the device could not be provisioned or gave no pairing codes\n");
        return false;
    }
    mc::InProcessTransport transport;
    mc::Controller controller(transport);
    mc::CertificateAuthority ca(0x0000000000000001ull);
    mc::CommissioningOptions options;
    options.trusted_paa = chain.paa;

    Timing timing;
    mc::CommissioningOutcome outcome;
    outcome.failure = "no passcode session";
    if (!run_timed(
            simulation, thread,
            [&] {
                const mc::PaseOutcome pase = controller.establish_pase(test::kTestPasscode);
                if (pase.established)
                    outcome = mc::Commissioner(controller.invoker(), ca)
                                  .commission(pase.keys.attestation_challenge, options);
            },
            sim::seconds(120), timing) ||
        !outcome.complete) {
        fprintf(stderr, "commissioning failed: %s\n", outcome.failure.c_str());
        return false;
    }
    printf(
        "one complete commissioning (PASE + commissioning): %8.3f virtual s  %8.3f host s (%.3f s of CPU)\n",
        timing.virtual_s, timing.host_s, timing.cpu_s);

    // The passcode session ended with commissioning: the commissioner comes back over CASE.
    mc::CaseOutcome operational;
    operational.failure = "the controller did not run";
    if (!run_timed(
            simulation, thread, [&] { operational = controller.establish_case(outcome.operational); },
            sim::seconds(60), timing) ||
        !operational.established) {
        fprintf(stderr, "no operational session: %s\n", operational.failure.c_str());
        return false;
    }
    printf(
        "one operational session establishment (CASE):     %8.3f virtual s  %8.3f host s (%.3f s of CPU)\n",
        timing.virtual_s, timing.host_s, timing.cpu_s);

    int succeeded = 0;
    if (!run_timed(
            simulation, thread,
            [&] {
                for (int i = 0; i < kRoundTrips; ++i)
                    succeeded += controller.invoke(1, 0x0006, i % 2 == 0 ? 0x01 : 0x00).succeeded() ? 1 : 0;
            },
            sim::seconds(600), timing) ||
        succeeded != kRoundTrips) {
        fprintf(stderr, "%d of %d On/Off commands succeeded\n", succeeded, kRoundTrips);
        return false;
    }
    printf(
        "On/Off round trips: %d in %.3f virtual s and %.3f host s (%.3f s of CPU): %.1f per virtual s, "
        "%.1f per host s (%.1f per CPU s)\n",
        kRoundTrips, timing.virtual_s, timing.host_s, timing.cpu_s, kRoundTrips / timing.virtual_s,
        kRoundTrips / timing.host_s, kRoundTrips / timing.cpu_s);
    return true;
}

}  // namespace

int main() {
    std::string dir = (std::filesystem::temp_directory_path() / "tavibox-bench-matter-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) return 1;
    sim::nwp::set_state_dir(dir);
    int status = 1;
    {
        mc::ControllerThread thread;
        test::Chip chip([&thread] {
            thread.create();
            tavibox_firmware_main();
        });
        sim::host::Link link(chip.soc);
        chip.sim.spawn("host", [&] { status = measure(chip.sim, link, thread) ? 0 : 1; });
        chip.sim.run_actors(sim::seconds(1200));
        fflush(stdout);
    }
    sim::nwp::set_state_dir("");
    std::filesystem::remove_all(dir);
    return status;
}
