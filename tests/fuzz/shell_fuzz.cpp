// The shell over the link: one input is the keys a host types into a session (line editing, escapes, control
// keys, whole command lines with their arguments). A session that an input leaves at a clean prompt (no
// half-typed line, no command running) is typed into again by the next, as a host keeps its terminal open;
// any other is closed and a fresh one opened, so that one input's half-typed line or running command does not
// change what the next one does. The rest of the device (its settings, its storage) is kept, as it is for a
// host.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_device.h"
#include "sim/host/cli_messages.h"

namespace {

namespace cli = sim::host::cli;

// Time for the commands typed to run, after the last key has reached the chip.
constexpr sim::Time kSettle = sim::ms(100);
constexpr sim::Time kPromptLimit = sim::seconds(3);
// A closed session's queued keys still run before the next session opens, and every write they make into
// the pipe nobody reads waits 100 ms for room before it gives up. One key can run a command that writes for
// many seconds: `csr` in the crypto tool's shell prints its request line by line, and 31 keys that opened
// that shell and ran it twice took between 31 and 62 s to give the session back (one second a key was too
// little, two was enough). Time that passes idle costs next to nothing, so the bound is generous; a session
// that never comes is still found.
constexpr sim::Time kPromptLimitPerQueuedKey = sim::seconds(10);
constexpr sim::Time kKeysLimit = sim::seconds(10);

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

bool ends_with_prompt(const std::string& output) {
    const std::string prompt = cli::kPrompt;
    return output.size() >= prompt.size() &&
           output.compare(output.size() - prompt.size(), prompt.size(), prompt) == 0;
}

void open_session(fuzz::Device& device, sim::Time limit = kPromptLimit) {
    std::string output;
    cli::send_control(device.link(), cli::kSpawn);
    if (!device.run_until(
            [&] {
                take_output(output);
                return output.find(cli::kPrompt) != std::string::npos;
            },
            limit))
        device.fail("a new session shows no prompt");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Device& device = fuzz::Device::get();
    device.remember_input(data, size);
    device.ensure_in_sync();
    static const bool opened = (open_session(device), true);
    (void)opened;
    std::string output;
    const uint64_t sent = device.link().frames_sent() + (size + cli::kMaxPayload - 1) / cli::kMaxPayload;
    cli::send_text(device.link(), std::string(reinterpret_cast<const char*>(data), size));
    // The keys go out, then the commands get a fixed time to run (virtual time in which nothing happens costs
    // next to nothing).
    if (!device.run_until([&] { return device.link().frames_sent() >= sent; }, kKeysLimit))
        device.fail("the chip stopped taking the host's frames");
    device.run_for(kSettle);
    const bool closed = take_output(output);
    // A session that ends at a clean prompt is kept. The host closes any other (the chip does not answer
    // that) and opens the next one at once, so that a session that cannot be closed, or a shell that takes
    // no new session, is a finding of the input that left it so.
    if (closed || !ends_with_prompt(output)) {
        if (!closed) {
            cli::send_control(device.link(), cli::kDisconnect);
            device.run_for(sim::ms(50));
        }
        device.link().inbox(cli::kChannel).clear();
        open_session(device, kPromptLimit + kPromptLimitPerQueuedKey * size);
    }
    for (uint8_t c = 0; c < sim::host::kChannelCount; ++c)
        device.link().inbox(c).clear();
    device.check_heap();
    return 0;
}
