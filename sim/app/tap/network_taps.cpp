/*
 * Puts Linux on the simulated network through TAP interfaces. Frames from Linux arrive on the TAP
 * reader thread and reach the simulation only through post_external. Frames going to Linux are
 * written straight to the interface from the simulation's callbacks. HostTap takes over the link's
 * on_frame handler and restores it on destruction. LanTap attaches as one more port of a wired
 * segment. Both destructors reset the TAP first, which stops the reader thread before the hook it
 * uses is removed.
 */
#include "network_taps.h"

#include "sim/host/link_frame.h"
#include "sim/host/wifi_messages.h"

namespace sim::app {
namespace {

constexpr uint16_t kEthertypeIpv6 = 0x86DD;

// Bytes 12 and 13 of an Ethernet frame are its type field; a frame shorter than the 14-byte header
// does not count as IPv6.
bool is_ipv6(const TapDevice::Frame& frame) {
    return frame.size() >= 14 && (frame[12] << 8 | frame[13]) == kEthertypeIpv6;
}

}  // namespace

std::string tap_time_mode_problem(const std::string& option, TimeMode mode) {
    if (mode == TimeMode::Real) return {};
    return option +
           " needs --time real: Linux's network stack runs on the wall clock, and in virtual time "
           "the device would not keep pace with it";
}

std::unique_ptr<HostTap> HostTap::open(const std::string& name, Simulation& sim, host::Link& link,
                                       const std::array<uint8_t, 6>& device_mac, std::string& why) {
    // why is cleared when real time is in use, and it is set only when a step fails.
    if (why = tap_time_mode_problem("--host-tap", sim.mode()); !why.empty()) return nullptr;
    auto tap = TapDevice::open({name, device_mac, kMtu, false}, why);
    if (!tap) {
        why = "--host-tap: " + why;
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<HostTap> bridge(new HostTap(sim, link, std::move(tap)));
    // The lambdas below capture this raw pointer. It stays valid because the destructor stops the
    // reader and puts back the old handler before the object goes away.
    HostTap* self = bridge.get();
    // The device's frames for the host go to Linux instead of the host's inbox.
    self->previous_on_frame_ = std::move(link.on_frame);
    link.on_frame = [self](const host::Frame& frame) {
        if (frame.channel != host::wifi::kDataChannel)
            return self->previous_on_frame_ && self->previous_on_frame_(frame);
        // The joiner returns a frame only once all of its link-frame pieces have arrived. Each
        // piece is still reported as consumed.
        if (auto whole = self->joiner_.add(frame.data)) self->tap_->write(*whole);
        return true;
    };
    self->tap_->start([self](TapDevice::Frame frame) { self->from_linux(std::move(frame)); });
    return bridge;
}

// On the TAP's reader thread: the frame enters the simulation at the current virtual time.
void HostTap::from_linux(TapDevice::Frame frame) {
    // Frames too large for one link frame, and IPv6 frames, are counted. The counter is atomic
    // because this thread increments it while dropped() may read it from another thread.
    if (frame.size() > host::kFramePayload || is_ipv6(frame)) {
        ++dropped_;
        return;
    }
    // The frame is moved into the event, and the send runs on the simulation's side at the current
    // virtual time.
    sim_.post_external([this, frame = std::move(frame)] {
        link_.send(host::wifi::kDataChannel, frame.data(), frame.size());
    });
}

HostTap::~HostTap() {
    tap_.reset();  // the reader stops first
    link_.on_frame = std::move(previous_on_frame_);
}

std::unique_ptr<LanTap> LanTap::open(const std::string& name, Simulation& sim, world::Segment& segment,
                                     std::string& why) {
    if (why = tap_time_mode_problem("--lan-tap", sim.mode()); !why.empty()) return nullptr;
    // No MAC address and no MTU are set, so the kernel's defaults apply, and IPv6 stays on.
    auto tap = TapDevice::open({name, std::nullopt, std::nullopt, true}, why);
    if (!tap) {
        why = "--lan-tap: " + why;
        return nullptr;
    }
    std::unique_ptr<LanTap> bridge(new LanTap(sim, segment, std::move(tap)));
    LanTap* self = bridge.get();
    // Linux sees the whole segment, as a port of a hub would.
    self->port_ = segment.attach(
        world::MacAddress{}, [self](const world::Bytes& frame) { self->tap_->write(frame); }, true);
    self->tap_->start([self](TapDevice::Frame frame) {
        self->sim_.post_external(
            [self, frame = std::move(frame)] { self->segment_.send(self->port_, frame); });
    });
    return bridge;
}

LanTap::~LanTap() {
    // The reader is stopped before the port goes, so no frame is posted for a detached port.
    tap_.reset();
    segment_.detach(port_);
}

}  // namespace sim::app
