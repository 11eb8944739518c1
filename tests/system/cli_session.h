// The host's side of a command-line session on the Cli channel, as a test drives it.
#pragma once

#include <string>
#include <vector>

#include "sim/host/cli_messages.h"
#include "sim/host/link.h"

namespace test {

class CliSession {
  public:
    static constexpr uint8_t kChannel = sim::host::cli::kChannel;
    static constexpr const char* kPrompt = sim::host::cli::kPrompt;

    explicit CliSession(sim::host::Link& link) : link_(link) {}

    void spawn() { sim::host::cli::send_control(link_, sim::host::cli::kSpawn); }
    void disconnect() { sim::host::cli::send_control(link_, sim::host::cli::kDisconnect); }
    void type(const std::string& text) { sim::host::cli::send_text(link_, text); }
    // Spawns a session and reads up to its first prompt.
    bool open(sim::Time timeout = sim::seconds(5)) {
        spawn();
        return read_until(kPrompt, timeout);
    }

    // Reads the session's output until `text` appears (true) or `timeout` passes or the chip disconnects.
    bool read_until(const std::string& text, sim::Time timeout = sim::seconds(5)) {
        const sim::Time deadline = sim::now() + timeout;
        while (output.find(text, consumed_) == std::string::npos) {
            if (sim::now() >= deadline) return false;
            const auto frame = link_.wait_frame(kChannel, deadline - sim::now());
            if (!frame) return false;
            take(*frame);
            if (disconnected) return false;
        }
        consumed_ = output.find(text, consumed_) + text.size();
        return true;
    }

    // Takes in what has already arrived, without waiting.
    void drain() {
        auto& inbox = link_.inbox(kChannel);
        while (!inbox.empty()) {
            take(inbox.front());
            inbox.pop_front();
        }
        consumed_ = output.size();
    }

    // Runs one line and returns what the shell printed before the next prompt.
    std::string run(const std::string& line) {
        drain();
        const size_t from = output.size();
        type(line + "\r");
        if (!read_until(kPrompt, sim::seconds(10))) return "<no prompt>";
        return output.substr(from, output.rfind(kPrompt) - from);
    }

    void take(const sim::host::Frame& frame) {
        statuses.push_back(frame.data.empty() ? 0xFF : frame.data[0]);
        frame_sizes.push_back(frame.data.size());
        if (sim::host::cli::take(frame, output)) disconnected = true;
    }

    std::string output;
    std::vector<uint8_t> statuses;
    std::vector<size_t> frame_sizes;
    bool disconnected = false;

  private:
    sim::host::Link& link_;
    size_t consumed_ = 0;
};

}  // namespace test
