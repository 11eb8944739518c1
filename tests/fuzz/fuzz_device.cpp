/*
 * Boots the firmware once per process on a simulated chip and drives it in virtual time for the
 * fuzz targets. Device::get() builds the single Device: its constructor creates the chip with
 * boot() as its entry, attaches the host's link, collects the low-power UART's bytes into a
 * bounded log, and runs until the link is in sync. Every other method advances that one
 * simulation: run_until steps it 1 ms at a time, and run_actor, run_on_chip, ensure_in_sync and
 * run_shell are built on it. run_on_chip passes a job to the chip's thread through two globals
 * that the thread polls. fail() prints the log tail, writes the remembered inputs and aborts.
 */
#include "fuzz_device.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>

#include "chip.h"
#include "fast_log.h"
#include "sim/host/cli_messages.h"
#include "main.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"
#include "orvo/core/memmgr_heap.h"
#include "orvo/core/orvo.h"
#include "orvo/core/thread.h"
#include "orvo_hal.h"

namespace fuzz {
namespace {

// What the device logged lately: enough to explain a finding, bounded so a long campaign does not grow it.
constexpr size_t kLogTail = 64 * 1024;
// The constructor waits this long in virtual time for the link to come up after boot.
constexpr sim::Time kBootLimit = sim::seconds(10);
// This is how long ensure_in_sync waits for a requested resync before it reports a finding.
constexpr sim::Time kSyncLimit = sim::seconds(5);

// want_chip_thread sets this. boot() reads it to decide whether to start the "Fuzz" thread, and
// run_on_chip refuses to run without it, so it has to be set before get() first builds the device.
bool g_chip_thread = false;
// The job the chip's thread runs next, and whether it has returned.
std::function<void()> g_job;
// This starts true, so the chip's thread idles until run_on_chip sets g_job and then clears this
// flag. Because of that order, the thread never runs a job that has not been stored yet.
bool g_job_done = true;

// This never returns, despite its int32_t result. It polls the flag, runs the job on the chip's
// own thread, and then sets the flag that run_on_chip is waiting on.
int32_t chip_thread(void*) {
    for (;;) {
        if (!g_job_done) {
            g_job();
            g_job_done = true;
        }
        // The 1 ms delay between polls is the longest a new job waits before it starts.
        orvo_delay_ms(1);
    }
}

// Once the Init thread has set the log up, sets it to the faster rate, and ends.
int32_t log_rate_thread(void*) {
    test::raise_log_rate();
    return 0;
}

// The firmware's own entry (main), with the log's rate raised and, when asked for, the chip's thread started
// beside its Init thread.
void boot() {
    // Kernel, log level and early HAL come first. The threads are then allocated and started, and
    // orvo_run() hands control to the kernel.
    orvo_init();
    orvo_log_set_level(OrvoLogLevelDebug);
    orvo_hal_init_early();
    orvo_thread_start(orvo_thread_alloc_ex("Init", 2048, init_task, nullptr));
    orvo_thread_start(orvo_thread_alloc_ex("FuzzLog", 1024, log_rate_thread, nullptr));
    if (g_chip_thread) orvo_thread_start(orvo_thread_alloc_ex("Fuzz", 8192, chip_thread, nullptr));
    orvo_run();
}

}  // namespace

// The chip and the link are owned here. `log` holds only a trimmed tail, while `log_bytes` counts
// every logged byte and is never trimmed. `trail` holds the latest inputs, up to kTrailInputs of
// them.
struct Device::Parts {
    std::unique_ptr<test::Chip> chip;
    std::unique_ptr<sim::host::Link> link;
    std::string log;
    uint64_t log_bytes = 0;
    std::deque<std::vector<uint8_t>> trail;
};

Device& Device::get() {
    // This is a function-local static, so the first call boots the chip and every later call
    // returns the same device.
    static Device device;
    return device;
}

void Device::want_chip_thread() {
    g_chip_thread = true;
}

Device::Device() : parts_(std::make_unique<Parts>()) {
    parts_->chip = std::make_unique<test::Chip>(boot);
    parts_->link = std::make_unique<sim::host::Link>(parts_->chip->soc);
    auto& log_uart = parts_->chip->soc.peer(sim::soc::UartPort::UlpUart);
    // Received bytes are not kept by the peer; each byte reaches the log only through on_byte.
    log_uart.keep_received(false);
    log_uart.on_byte = [this](const sim::soc::WireByte& byte) {
        std::string& log = parts_->log;
        ++parts_->log_bytes;
        log += static_cast<char>(byte.value);
        // The log is trimmed only once it passes twice the tail, so each erase moves bytes at most
        // once per 64 KiB logged. For example, at 131073 bytes it erases 65537 and keeps 65536.
        if (log.size() > 2 * kLogTail) log.erase(0, log.size() - kLogTail);
    };
    if (!run_until([this] { return link().in_sync(); }, kBootLimit))
        fail("the link never came up after boot");
    // Let the services finish starting before the first input.
    run_for(sim::ms(500));
}

sim::Simulation& Device::sim() {
    return parts_->chip->sim;
}

sim::host::Link& Device::link() {
    return *parts_->link;
}

void Device::run_for(sim::Time duration) {
    // Every advance of time goes through here, so a halt during any wait becomes a finding.
    sim().run_for(duration);
    if (sim().halted()) fail("the chip halted: " + sim().halt_reason());
}

bool Device::run_until(const std::function<bool()>& done, sim::Time limit) {
    const sim::Time deadline = sim().now() + limit;
    while (!done()) {
        if (sim().now() >= deadline) return false;
        // `done` is checked before every step of at most 1 ms, and the last step is cut short so
        // time stops at the deadline. If `done` already holds, no time passes at all.
        run_for(std::min<sim::Time>(sim::ms(1), deadline - sim().now()));
    }
    return true;
}

void Device::run_actor(const std::function<void()>& body, sim::Time limit, const std::string& what) {
    bool finished = false;
    // `finished` lives in this frame. If the limit runs out, fail() aborts instead of returning,
    // so the spawned actor never outlives the local it writes.
    sim().spawn("fuzz", [&] {
        body();
        finished = true;
    });
    if (!run_until([&] { return finished; }, limit)) fail(what);
}

void Device::run_on_chip(std::function<void()> job, sim::Time limit, const std::string& what) {
    if (!g_chip_thread) fail("run_on_chip without a chip thread");
    g_job = std::move(job);
    g_job_done = false;
    if (!run_until([] { return g_job_done; }, limit)) fail(what);
    // Dropping the finished job releases whatever it captured by reference.
    g_job = nullptr;
}

void Device::ensure_in_sync() {
    // Fast path: no resync is requested while the link is in sync and none is pending.
    if (link().in_sync() && !link().resync_pending()) return;
    link().request_resync();
    if (!run_until([this] { return link().in_sync() && !link().resync_pending(); }, kSyncLimit))
        fail("the chip no longer syncs with the host");
}

void Device::run_shell(const std::vector<std::string>& lines, bool must_succeed) {
    namespace cli = sim::host::cli;
    std::string output;
    // This drains every frame on the CLI channel into `output`; the prompt check then searches the
    // whole accumulated text.
    auto read_output = [&] {
        auto& inbox = link().inbox(cli::kChannel);
        while (!inbox.empty()) {
            cli::take(inbox.front(), output);
            inbox.pop_front();
        }
    };
    cli::send_control(link(), cli::kSpawn);
    if (!run_until(
            [&] {
                read_output();
                return output.find(cli::kPrompt) != std::string::npos;
            },
            sim::seconds(3)))
        fail("the shell shows no prompt");
    for (const std::string& line : lines) {
        // `output` is cleared before each line, so a prompt from the previous command cannot count
        // as this one finishing.
        output.clear();
        cli::send_text(link(), line + "\r");
        // The prompt comes back when the command has finished.
        if (!run_until(
                [&] {
                    read_output();
                    return output.find(cli::kPrompt) != std::string::npos;
                },
                sim::seconds(5)))
            fail("the shell did not finish: " + line + "\n" + output);
        if (must_succeed && output.find("RET: 0") == std::string::npos)
            fail("the shell did not run: " + line + "\n" + output);
    }
    // After the disconnect, 50 ms lets the session close, and then the inbox is cleared so its
    // last frames do not reach a later reader.
    cli::send_control(link(), cli::kDisconnect);
    run_for(sim::ms(50));
    link().inbox(cli::kChannel).clear();
}

void Device::check_heap() {
    const size_t total = xPortGetTotalHeapSize();
    const size_t free = xPortGetFreeHeapSize();
    // A finding is reported below 10% free. With 100000 bytes in total, 9999 bytes free fails and
    // 10000 passes.
    if (free < total / 10)
        fail("the firmware heap is nearly used up (" + std::to_string(free) + " of " + std::to_string(total) +
             " bytes free): memory kept across inputs");
}

uint64_t Device::log_bytes() const {
    return parts_->log_bytes;
}

void Device::remember_input(const uint8_t* data, size_t size) {
    auto& trail = parts_->trail;
    // Once kTrailInputs inputs are held, each new input drops the oldest.
    if (trail.size() == kTrailInputs) trail.pop_front();
    trail.emplace_back(data, data + size);
}

namespace {

// Writes `trail` into a new directory "trail-PID" beside the findings; its path, or empty when it could
// not be written.
std::string write_trail(const std::deque<std::vector<uint8_t>>& trail) {
    // The directory is relative to the working directory and carries the PID, so parallel fuzz
    // processes write to separate trails.
    const std::string dir = "trail-" + std::to_string(getpid());
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return {};
    for (size_t i = 0; i < trail.size(); ++i) {
        char name[16];
        snprintf(name, sizeof name, "/%06zu", i);
        std::ofstream(dir + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(trail[i].data()),
                   static_cast<std::streamsize>(trail[i].size()));
    }
    return dir;
}

}  // namespace

void Device::fail(const std::string& what) {
    const std::string& log = parts_->log;
    // The CPU's debug text comes first, followed by at most the last kLogTail bytes of the log.
    fprintf(stderr, "==== finding: %s\n==== device log (tail):\n%s\n==== end of log\n", what.c_str(),
            (parts_->chip->cpu.debug_text() + log.substr(log.size() > kLogTail ? log.size() - kLogTail : 0))
                .c_str());
    // A trail of a single input is not written out.
    if (parts_->trail.size() > 1) {
        const std::string dir = write_trail(parts_->trail);
        if (!dir.empty())
            fprintf(stderr,
                    "==== the last %zu inputs, oldest first, are in %s/ (feed them again with %s/*)\n",
                    parts_->trail.size(), dir.c_str(), dir.c_str());
    }
    fflush(stderr);
    // abort() is what makes libFuzzer record the current input as a crashing one.
    abort();
}

std::vector<std::vector<uint8_t>> split_pieces(const uint8_t* data, size_t size, size_t max_piece,
                                               size_t max_pieces) {
    std::vector<std::vector<uint8_t>> pieces;
    // A trailing single byte cannot hold a length, so it is dropped. A length of 0 yields an empty
    // piece.
    while (size >= 2 && pieces.size() < max_pieces) {
        size_t length = data[0] | static_cast<size_t>(data[1]) << 8;
        data += 2;
        size -= 2;
        // For example, bytes 03 00 AA BB read a length of 3, which is clamped to the 2 bytes left,
        // giving the piece {AA, BB}.
        length = std::min({length, size, max_piece});
        pieces.emplace_back(data, data + length);
        data += length;
        size -= length;
    }
    return pieces;
}

}  // namespace fuzz

// Undefined behaviour is reported with where it happened, and ends the run as a finding.
extern "C" const char* __ubsan_default_options() {
    // halt_on_error makes the first undefined behaviour end the process, so libFuzzer keeps the
    // input that caused it.
    return "print_stacktrace=1:halt_on_error=1";
}
