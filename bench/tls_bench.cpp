// Signatures for the host's TLS through the TlsCrypto channel: the host asks for one signature after another
// (each waiting for the previous answer, as a TLS stack does), with a plain and with a wrapped key, and the
// benchmark reports signatures per virtual second and the host CPU time the simulation spends per signature.
//
// Each key kind boots its own chip in a child process (the firmware's state is global); the child sends its
// figures back through a pipe.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "chip.h"
#include "measure_in_child.h"
#include "host_link_figures.h"
#include "main.h"
#include "sim/host/cli_messages.h"
#include "sim/host/link.h"
#include "sim/host/tls_messages.h"
#include "sim/nwp/nwp.h"

namespace {

using bench::cpu_seconds;
namespace cli = sim::host::cli;
namespace tls = sim::host::tls;

constexpr sim::Time kMeasured = sim::seconds(2);
constexpr size_t kSignedBytes = 104;  // about what a TLS 1.2 client signs: two randoms and the key share

struct Result {
    char error[160];
    double cpu_seconds;
    uint64_t signatures;
};

// Runs one shell command line and waits for its RET line.
bool run_command(sim::Simulation& sim, sim::host::Link& link, const std::string& line) {
    std::string output;
    cli::send_control(link, cli::kSpawn);
    cli::send_text(link, line + "\r");
    const bool done = sim.wait_until(
        [&] {
            auto& inbox = link.inbox(cli::kChannel);
            while (!inbox.empty()) {
                cli::take(inbox.front(), output);
                inbox.pop_front();
            }
            return output.find("RET: ") != std::string::npos;
        },
        sim::seconds(10));
    cli::send_control(link, cli::kDisconnect);
    return done && output.find("RET: 0") != std::string::npos;
}

Result measure(bool wrapped) {
    Result result{};
    auto fail = [&](const std::string& why) {
        snprintf(result.error, sizeof result.error, "%s", why.c_str());
        return result;
    };
    test::Chip chip([] { tavibox_firmware_main(); });
    sim::host::Link link(chip.soc);
    chip.soc.peer(sim::soc::UartPort::UlpUart).keep_received(false);
    sim::Simulation& sim = chip.sim;

    if (!sim.wait_until([&] { return link.in_sync(); }, sim::seconds(5)))
        return fail("the link never synced");
    // A key of slot 0 made on the device: `gen_csr` stores it wrapped.
    if (!run_command(sim, link, wrapped ? "crypto gen_csr 0 10 0 CN=bench" : "crypto gen 0 8 10 0"))
        return fail("no key");

    const std::vector<uint8_t> request =
        tls::encode(tls::Type::SignRequest, 0, std::vector<uint8_t>(kSignedBytes, 7));
    uint64_t signatures = 0;
    std::string error;
    sim.spawn("host", [&] {
        const sim::Time end = sim.now() + kMeasured;
        while (sim.now() < end) {
            const auto answer = tls::ask(link, request);
            if (!answer || answer->type != static_cast<uint32_t>(tls::Type::SignResponse)) {
                error = "a signature was refused";
                return;
            }
            ++signatures;
        }
    });
    const double cpu_before = cpu_seconds();
    sim.run_actors(sim.now() + kMeasured + sim::seconds(1));
    result.cpu_seconds = cpu_seconds() - cpu_before;
    if (sim.halted()) return fail("the chip halted: " + sim.halt_reason());
    if (!error.empty()) return fail(error);
    result.signatures = signatures;
    return result;
}

void BM_TlsSignatures(benchmark::State& state) {
    const bool wrapped = state.range(0) != 0;
    const auto measured = bench::measure_in_child<Result>(state, "tls", [&] { return measure(wrapped); });
    if (!measured) return;
    const Result& result = *measured;
    for (auto _ : state)
        state.SetIterationTime(result.cpu_seconds);  // host CPU time of the measured window

    const double seconds = static_cast<double>(kMeasured) / sim::kSecond;
    state.counters["signatures/virtual_s"] = result.signatures / seconds;
    state.counters["cpu_ms/signature"] = result.signatures ? 1e3 * result.cpu_seconds / result.signatures : 0;
}

BENCHMARK(BM_TlsSignatures)
    ->ArgName("wrapped_key")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
