// The host's side of a command-line session on the Cli channel, as a test drives it.
#pragma once

#include <string>
#include <vector>

#include "sim/host/link.h"

namespace test {

class CliSession {
  public:
    static constexpr uint8_t kChannel = 4;
    static constexpr uint8_t kSpawn = 0x00;
    static constexpr uint8_t kDisconnect = 0x40;
    static constexpr uint8_t kData = 0x80;
    static constexpr const char* kPrompt = "917>: ";

    explicit CliSession(sim::host::Link& link) : link_(link) {}

    void spawn() { send_control(kSpawn); }
    void disconnect() { send_control(kDisconnect); }
    void send_control(uint8_t status) { link_.send(kChannel, &status, 1); }

    // Terminal input, in Data messages of at most 63 bytes.
    void type(const std::string& text) {
        for (size_t i = 0; i < text.size(); i += 63) {
            const std::string piece = text.substr(i, 63);
            std::vector<uint8_t> message{static_cast<uint8_t>(kData | piece.size())};
            message.insert(message.end(), piece.begin(), piece.end());
            link_.send(kChannel, message.data(), message.size());
        }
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
        if (frame.data.empty()) return;
        if (frame.data[0] == kDisconnect) disconnected = true;
        if ((frame.data[0] & 0xC0) == kData) output.append(frame.data.begin() + 1, frame.data.end());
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
