// Linux on the simulated network, through TAP interfaces (real time only: Linux's timers run on the wall
// clock).
//   HostTap: the host microcontroller's IP stack is Linux. Every frame the device sends the host on the
//            WifiData channel comes out of the interface (frames split over several link frames are joined
//            first); every frame Linux sends into it goes to the device on that channel, as the host would
//            send it. The interface takes the device's MAC address and an MTU of 1005 bytes, so that a frame
//            fits one link frame (1019 bytes); Linux runs no IPv6 on it: IPv6 on this MAC is the device's
//            own.
//   LanTap:  an access point's wired segment is bridged to the interface: Linux is one more wired host.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/host/link.h"
#include "sim/host/wifi_data.h"
#include "sim/simulation.h"
#include "sim/world/world.h"
#include "tap_device.h"

namespace sim::app {

// Why a TAP option cannot be used with `mode`; empty when it can.
std::string tap_time_mode_problem(const std::string& option, TimeMode mode);

class HostTap {
  public:
    static constexpr int kMtu = 1019 - 14;
    static std::unique_ptr<HostTap> open(const std::string& name, Simulation& sim, host::Link& link,
                                         const std::array<uint8_t, 6>& device_mac, std::string& why);
    ~HostTap();
    // Frames from Linux that did not go to the device (too long for a link frame, or IPv6).
    uint64_t dropped() const { return dropped_; }

  private:
    HostTap(Simulation& sim, host::Link& link, std::unique_ptr<TapDevice> tap)
        : sim_(sim), link_(link), tap_(std::move(tap)) {}
    void from_linux(TapDevice::Frame frame);

    Simulation& sim_;
    host::Link& link_;
    std::unique_ptr<TapDevice> tap_;
    host::wifi::FrameJoiner joiner_;
    std::function<bool(const host::Frame&)> previous_on_frame_;
    std::atomic<uint64_t> dropped_{0};
};

class LanTap {
  public:
    static std::unique_ptr<LanTap> open(const std::string& name, Simulation& sim, world::Segment& segment,
                                        std::string& why);
    ~LanTap();

  private:
    LanTap(Simulation& sim, world::Segment& segment, std::unique_ptr<TapDevice> tap)
        : sim_(sim), segment_(segment), tap_(std::move(tap)) {}

    Simulation& sim_;
    world::Segment& segment_;
    std::unique_ptr<TapDevice> tap_;
    world::Segment::AttachmentId port_ = 0;
};

}  // namespace sim::app
