#include "fuzz_device.h"

#include <cstdio>
#include <cstdlib>

#include "chip.h"
#include "main.h"
#include "orvo/core/memmgr_heap.h"

namespace fuzz {
namespace {

// What the device logged lately: enough to explain a finding, bounded so a long campaign does not grow it.
constexpr size_t kLogTail = 64 * 1024;
constexpr sim::Time kBootLimit = sim::seconds(10);
constexpr sim::Time kSyncLimit = sim::seconds(5);

}  // namespace

struct Device::Parts {
    std::unique_ptr<test::Chip> chip;
    std::unique_ptr<sim::host::Link> link;
    std::string log;
};

Device& Device::get() {
    static Device device;
    return device;
}

Device::Device() : parts_(std::make_unique<Parts>()) {
    parts_->chip = std::make_unique<test::Chip>([] { tavibox_firmware_main(); });
    parts_->link = std::make_unique<sim::host::Link>(parts_->chip->soc);
    auto& log_uart = parts_->chip->soc.peer(sim::soc::UartPort::UlpUart);
    log_uart.keep_received(false);
    log_uart.on_byte = [this](const sim::soc::WireByte& byte) {
        std::string& log = parts_->log;
        log += static_cast<char>(byte.value);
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
    sim().run_for(duration);
    if (sim().halted()) fail("the chip halted: " + sim().halt_reason());
}

bool Device::run_until(const std::function<bool()>& done, sim::Time limit) {
    const sim::Time deadline = sim().now() + limit;
    while (!done()) {
        if (sim().now() >= deadline) return false;
        run_for(std::min<sim::Time>(sim::ms(1), deadline - sim().now()));
    }
    return true;
}

void Device::run_actor(const std::function<void()>& body, sim::Time limit, const std::string& what) {
    bool finished = false;
    sim().spawn("fuzz", [&] {
        body();
        finished = true;
    });
    if (!run_until([&] { return finished; }, limit)) fail(what);
}

void Device::ensure_in_sync() {
    if (link().in_sync() && !link().resync_pending()) return;
    link().request_resync();
    if (!run_until([this] { return link().in_sync() && !link().resync_pending(); }, kSyncLimit))
        fail("the chip no longer syncs with the host");
}

void Device::check_heap() {
    const size_t total = xPortGetTotalHeapSize();
    const size_t free = xPortGetFreeHeapSize();
    if (free < total / 10)
        fail("the firmware heap is nearly used up (" + std::to_string(free) + " of " + std::to_string(total) +
             " bytes free): memory kept across inputs");
}

void Device::fail(const std::string& what) {
    const std::string& log = parts_->log;
    fprintf(stderr, "==== finding: %s\n==== device log (tail):\n%s\n==== end of log\n", what.c_str(),
            (parts_->chip->cpu.debug_text() + log.substr(log.size() > kLogTail ? log.size() - kLogTail : 0))
                .c_str());
    fflush(stderr);
    abort();
}

std::vector<std::vector<uint8_t>> split_pieces(const uint8_t* data, size_t size, size_t max_piece,
                                               size_t max_pieces) {
    std::vector<std::vector<uint8_t>> pieces;
    while (size >= 2 && pieces.size() < max_pieces) {
        size_t length = data[0] | static_cast<size_t>(data[1]) << 8;
        data += 2;
        size -= 2;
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
    return "print_stacktrace=1:halt_on_error=1";
}
