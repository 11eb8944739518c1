// The Matter port's hot paths: events posted from another thread and dispatched on the Matter thread, per
// host second; key-value puts and gets through the NVM service, per virtual second (flash time counts).
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "chip.h"
#include "host_link_figures.h"
#include "orvo/core/kernel.h"
#include "orvo/core/orvo.h"
#include "orvo/core/record.h"
#include "orvo/core/thread.h"
#include "orvo_hal.h"
#include "orvo_hal_random.h"
#include "platform/KeyValueStoreManager.h"
#include "platform/PlatformManager.h"
#include "services/nvm/nvm.h"
#include "sim/nwp/nwp.h"

namespace {

using chip::DeviceLayer::PlatformMgr;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr;

constexpr int kEvents = 50000;
constexpr int kKeys = 40;
constexpr int kPuts = 400;
constexpr int kGets = 50000;

// Atomic because the Matter thread increments it while the Bench thread reads it, and main,
// outside the firmware, reads phase.
std::atomic<int> dispatched{0};
std::atomic<int> phase{0};  // 1: events posted and dispatched, 2: the store measured
// Tick differences around the put and get loops; main reads them as milliseconds of virtual time.
uint32_t put_ms = 0, get_ms = 0;

int32_t matter_thread(void*) {
    if (PlatformMgr().InitChipStack() != CHIP_NO_ERROR) return 1;
    PlatformMgr().RunEventLoop();
    return 0;
}

int32_t bench_thread(void*) {
    orvo_hal_random_init();
    static int wifi_stand_in = 0;
    orvo_record_create("wifi", &wifi_stand_in);
    nvm_on_system_start();
    orvo_thread_start(orvo_thread_alloc_ex("Matter", 8192, matter_thread, nullptr));
    // Polls every 1 ms until the Matter thread has finished InitChipStack, then gives it another
    // 100 ms before anything is posted.
    while (!PlatformMgr().IsInitialized())
        orvo_delay_ms(1);
    orvo_delay_ms(100);
    phase = 0;

    // Posted in bursts that fit the 64-event queue, each burst dispatched before the next.
    for (int posted = 0; posted < kEvents;) {
        for (int i = 0; i < 32; ++i, ++posted)
            PlatformMgr().ScheduleWork([](intptr_t) { ++dispatched; });
        // Yielding lets the Matter thread drain the burst, so the queue is empty again before the
        // next 32 are posted.
        while (dispatched < posted)
            orvo_thread_yield();
    }
    phase = 1;

    uint8_t value[64] = {};
    char key[16];
    // Both store loops run under the Matter stack lock, taken once for all of them rather than
    // once per call.
    PlatformMgr().LockChipStack();
    uint32_t start = orvo_get_tick();
    for (int i = 0; i < kPuts; ++i) {
        // i % kKeys cycles through 40 keys, "f/0/k" to "f/39/k", so the 400 puts overwrite each
        // key 10 times.
        snprintf(key, sizeof key, "f/%d/k", i % kKeys);
        // The first byte changes with every put, so no put stores the same value the key already
        // holds.
        value[0] = static_cast<uint8_t>(i);
        KeyValueStoreMgr().Put(key, value, sizeof value);
    }
    put_ms = orvo_get_tick() - start;
    start = orvo_get_tick();
    for (int i = 0; i < kGets; ++i) {
        snprintf(key, sizeof key, "f/%d/k", i % kKeys);
        size_t read = 0;
        // The bytes read and the result are not checked; the 50000 gets reread the same 40 keys,
        // 1250 times each.
        KeyValueStoreMgr().Get(key, value, sizeof value, &read);
    }
    get_ms = orvo_get_tick() - start;
    PlatformMgr().UnlockChipStack();
    phase = 2;
    // The thread never returns once the figures are set; it only sleeps.
    for (;;)
        orvo_delay_ms(1000);
}

}  // namespace

int main() {
    // A store of the benchmark's own.
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("tavibox-matter-bench-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(dir);
    // Set before the chip boots so the NVM service keeps its state in this run's own directory,
    // named by process id.
    sim::nwp::set_state_dir(dir);
    test::Chip chip([] {
        orvo_init();
        orvo_hal_init_early();
        orvo_thread_start(orvo_thread_alloc_ex(
            "Init", 2048, [](void*) -> int32_t { orvo_background(); }, nullptr));
        orvo_thread_start(orvo_thread_alloc_ex("Bench", 8192, bench_thread, nullptr));
        orvo_run();
    });
    // The CPU clock starts only once the stack is up, so boot and stack init are left out of the
    // events-per-CPU-second figure.
    chip.sim.wait_until([] { return PlatformMgr().IsInitialized(); }, sim::seconds(5));
    const double cpu_before = bench::cpu_seconds();
    chip.sim.wait_until([] { return phase >= 1; }, sim::kForever);
    const double cpu = bench::cpu_seconds() - cpu_before;
    chip.sim.wait_until([] { return phase >= 2; }, sim::kForever);
    printf("events posted and dispatched on the Matter thread: %8.0f per host CPU s  (%d events)\n",
           kEvents / cpu, kEvents);
    printf("key-value puts (64 bytes, %d keys):               %8.1f per virtual s\n", kKeys,
           put_ms ? kPuts * 1000.0 / put_ms : 0.0);
    printf("key-value gets:                                    %8.1f per virtual s\n",
           get_ms ? kGets * 1000.0 / get_ms : 0.0);
    std::filesystem::remove_all(dir);
    return 0;
}
