// A Linux TAP interface: Ethernet frames between this process and the kernel's network stack. Frames read
// from the interface are handed to a callback on a reader thread of its own; writes may come from any thread.
// The interface lives as long as the object (it is not persistent).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sim::app {

class TapDevice {
  public:
    using Frame = std::vector<uint8_t>;
    struct Config {
        std::string name;
        std::optional<std::array<uint8_t, 6>> mac;  // default: the kernel's choice
        std::optional<int> mtu;                     // default: 1500
        bool ipv6 = true;                           // false: Linux runs no IPv6 on it
    };

    // Creates the interface and brings it up; null with the reason (privileges, a bad name) in `why`.
    static std::unique_ptr<TapDevice> open(const Config& config, std::string& why);
    ~TapDevice();
    TapDevice(const TapDevice&) = delete;
    TapDevice& operator=(const TapDevice&) = delete;

    const std::string& name() const { return name_; }
    // Starts the reader thread; `on_frame` runs on it for every frame Linux sends out of the interface.
    void start(std::function<void(Frame)> on_frame);
    // Hands a frame to Linux as if it had arrived on the interface; false when Linux did not take it.
    bool write(const Frame& frame);

  private:
    TapDevice(int fd, int stop_fd, std::string name) : fd_(fd), stop_fd_(stop_fd), name_(std::move(name)) {}
    void read_loop(const std::function<void(Frame)>& on_frame);

    int fd_;
    int stop_fd_;  // an eventfd that wakes the reader to end it
    std::string name_;
    std::thread reader_;
};

}  // namespace sim::app
