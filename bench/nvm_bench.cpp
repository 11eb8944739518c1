// The NVM service on the booted firmware: writes and reads per virtual second for 32-byte and 1 KiB objects,
// and the wear of overwriting a working set that fills half the instance — repacks and page erases per 1,000
// overwrites — with the host CPU time the simulation spends on it.
//
// Each case boots its own chip in a child process (the firmware's state is global) with a state directory
// of its own; the child sends its figures back through a pipe.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chip.h"
#include "measure_in_child.h"
#include "host_link_figures.h"
#include "main.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"
#include "orvo/core/orvo.h"
#include "orvo/core/record.h"
#include "orvo/core/thread.h"
#include "orvo_hal.h"
#include "services/nvm/nvm.h"
#include "sim/nvm3/instance.h"
#include "sim/nwp/nwp.h"

namespace {

using bench::cpu_seconds;

constexpr size_t kInstanceBytes = 40 * 1024;
constexpr uint32_t kFirstKey = 0x10100;
constexpr int kOverwrites = 1000;

struct Result {
    char error[120];
    uint32_t objects;      // the working set
    double write_seconds;  // virtual time of kOverwrites writes
    double read_seconds;   // virtual time of kOverwrites reads
    uint64_t repacks;      // during the measured overwrites
    uint64_t erases;       // page erases during them
    double cpu_seconds;    // host CPU time of the measured writes and reads
};

struct Job {
    size_t size;
    Result* result;
};

// On a Kernel thread of the booted firmware: fills the working set, overwrites it once round to reach the
// steady state, then measures.
void measure_on_chip(Job& job) {
    Result& result = *job.result;
    Nvm* nvm = static_cast<Nvm*>(orvo_record_open("nvm"));
    const size_t record =
        sim::nvm3::Engine::kRecordHeaderSize + (job.size + 3) / 4 * 4 + sim::nvm3::Engine::kCommitSize;
    result.objects = static_cast<uint32_t>(kInstanceBytes / 2 / record);
    std::vector<uint8_t> value(job.size, 0x5A);
    auto write_round = [&](int count, int from) {
        for (int i = 0; i < count; ++i) {
            value[0] = static_cast<uint8_t>(from + i);
            if (!nvm_write(nvm, kFirstKey + static_cast<uint32_t>(from + i) % result.objects, value.data(),
                           value.size()))
                return false;
        }
        return true;
    };
    if (!write_round(static_cast<int>(result.objects) * 2, 0)) {
        snprintf(result.error, sizeof result.error, "filling the working set failed");
        return;
    }
    const sim::nvm3::Instance& store = sim::nvm3::default_instance();
    const uint64_t repacks = store.engine.repacks(), erases = store.flash.erases();
    const double cpu_before = cpu_seconds();
    sim::Time start = sim::now();
    if (!write_round(kOverwrites, static_cast<int>(result.objects) * 2)) {
        snprintf(result.error, sizeof result.error, "an overwrite failed");
        return;
    }
    result.write_seconds = static_cast<double>(sim::now() - start) / sim::kSecond;
    result.repacks = store.engine.repacks() - repacks;
    result.erases = store.flash.erases() - erases;
    start = sim::now();
    for (int i = 0; i < kOverwrites; ++i) {
        if (!nvm_read(nvm, kFirstKey + static_cast<uint32_t>(i) % result.objects, value.data(),
                      value.size())) {
            snprintf(result.error, sizeof result.error, "a read failed");
            return;
        }
    }
    result.read_seconds = static_cast<double>(sim::now() - start) / sim::kSecond;
    result.cpu_seconds = cpu_seconds() - cpu_before;
}

Result measure(size_t size) {
    Result result{};
    Job job{size, &result};
    bool finished = false;
    static Job* current;
    static bool* done;
    current = &job;
    done = &finished;
    test::Chip chip([] {
        orvo_init();
        orvo_log_set_level(OrvoLogLevelWarn);
        orvo_hal_init_early();
        orvo_thread_start(orvo_thread_alloc_ex("Init", 2048, init_task, nullptr));
        orvo_thread_start(orvo_thread_alloc_ex(
            "Bench", 8192,
            [](void*) -> int32_t {
                measure_on_chip(*current);
                *done = true;
                return 0;
            },
            nullptr));
        orvo_run();
    });
    chip.soc.peer(sim::soc::UartPort::UlpUart).keep_received(false);
    while (!finished && !chip.sim.halted() && chip.sim.now() < sim::seconds(600))
        chip.sim.run_for(sim::seconds(1));
    if (chip.sim.halted())
        snprintf(result.error, sizeof result.error, "the chip halted: %s", chip.sim.halt_reason().c_str());
    else if (!finished && !result.error[0])
        snprintf(result.error, sizeof result.error, "the measurement did not finish");
    return result;
}

void BM_NvmOverwrites(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const auto measured = bench::measure_in_child<Result>(state, "nvm", [&] { return measure(size); });
    if (!measured) return;
    const Result& result = *measured;
    for (auto _ : state)
        state.SetIterationTime(result.cpu_seconds);  // host CPU time of the measured writes and reads

    const double virtual_seconds = result.write_seconds + result.read_seconds;
    state.counters["objects"] = result.objects;
    state.counters["writes/virtual_s"] = kOverwrites / result.write_seconds;
    state.counters["reads/virtual_s"] = kOverwrites / result.read_seconds;
    state.counters["repacks/1000_writes"] = static_cast<double>(result.repacks) * 1000 / kOverwrites;
    state.counters["erases/1000_writes"] = static_cast<double>(result.erases) * 1000 / kOverwrites;
    state.counters["cpu_s/virtual_s"] = result.cpu_seconds / virtual_seconds;
    state.counters["cpu_us/op"] = result.cpu_seconds * 1e6 / (2 * kOverwrites);
}

BENCHMARK(BM_NvmOverwrites)
    ->ArgName("object_bytes")
    ->Arg(32)
    ->Arg(1024)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
