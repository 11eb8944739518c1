// The shell over the link: one input is the keys of one session (line editing, escapes, control keys, whole
// command lines with their arguments), typed into a fresh session that is closed afterwards. A fresh session
// per input keeps one input's half-typed line or running command from changing what the next one does; the
// rest of the device (its settings, its storage) is kept, as it is for a host.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_device.h"
#include "sim/host/cli_messages.h"

namespace {

namespace cli = sim::host::cli;

// What the session printed, read from the host's inbox; true once the chip closed the session.
bool take_output(std::string& output) {
    auto& inbox = fuzz::Device::get().link().inbox(cli::kChannel);
    bool closed = false;
    while (!inbox.empty()) {
        closed |= cli::take(inbox.front(), output);
        inbox.pop_front();
        // Only the tail is looked at.
        if (output.size() > 4096) output.erase(0, output.size() - 256);
    }
    return closed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Device& device = fuzz::Device::get();
    device.ensure_in_sync();
    std::string output;
    cli::send_control(device.link(), cli::kSpawn);
    if (!device.run_until(
            [&] {
                take_output(output);
                return output.find(cli::kPrompt) != std::string::npos;
            },
            sim::seconds(3)))
        device.fail("a new session shows no prompt");
    cli::send_text(device.link(), std::string(reinterpret_cast<const char*>(data), size));
    // Each 63-byte message takes a little over a millisecond; then time for the commands typed to run.
    device.run_for(sim::ms(size / 32) + sim::ms(100));
    // The host closes what the input left open (the chip does not answer that); a session that stays open
    // shows up as the next input's spawn getting no prompt.
    if (!take_output(output)) {
        cli::send_control(device.link(), cli::kDisconnect);
        device.run_for(sim::ms(50));
    }
    for (uint8_t c = 0; c < sim::host::kChannelCount; ++c)
        device.link().inbox(c).clear();
    device.check_heap();
    return 0;
}
