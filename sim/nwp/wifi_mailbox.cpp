// The network processor's mailbox on the Wi-Fi side: command responses, events and received frames queued
// for the host driver, signalled on the processor's interrupt line.
#include <algorithm>

#include "sim/nwp/nwp.h"
#include "sim/nwp/wifi.h"
#include "sim/soc/cpu.h"

namespace sim::nwp {

// Work bits accumulate until take_interrupt. Each raise asserts the line again, and when no CPU
// exists only the bits are recorded.
void WifiRadio::raise(uint32_t bits) {
    work_ |= bits;
    if (soc::Cpu* cpu = soc::Cpu::instance()) cpu->set_line(soc::kFirstIrq + kNwpIrq, true);
}

// Reads and clears the pending bits and lowers the line in one step, so any bit raised afterwards
// causes a fresh interrupt.
uint32_t WifiRadio::take_interrupt() {
    const uint32_t bits = work_;
    work_ = 0;
    if (soc::Cpu* cpu = soc::Cpu::instance()) cpu->set_line(soc::kFirstIrq + kNwpIrq, false);
    return bits;
}

void WifiRadio::respond(uint32_t command, sl_status_t status) {
    // Only one command is pending at a time. A response for a command that was abandoned or
    // superseded, for example by a newer connect, is discarded instead of being stored.
    if (command != pending_command_) return;  // abandoned
    pending_command_ = 0;
    responses_[command] = status;
    raise(kWorkResponse);
}

std::optional<sl_status_t> WifiRadio::take_response(uint32_t command) {
    const auto it = responses_.find(command);
    if (it == responses_.end()) return std::nullopt;
    const sl_status_t status = it->second;
    responses_.erase(it);
    return status;
}

// The stored response is dropped first, so a response that arrived just as the wait timed out
// can't be taken later. Cancelling a join puts the link back to Idle; cancelling a boot leaves
// link_ unchanged.
void WifiRadio::abandon(uint32_t command) {
    responses_.erase(command);
    if (command != pending_command_) return;
    pending_command_ = 0;
    if (join_event_) {
        cancel(join_event_);
        link_ = Link::Idle;
    }
    if (boot_event_) cancel(boot_event_);
}

void WifiRadio::post_event(sl_wifi_event_t event, std::vector<uint8_t> data) {
    // Events posted before the radio has booted are dropped, not queued.
    if (!booted()) return;
    events_.push_back({event, std::move(data)});
    raise(kWorkEvent);
}

std::optional<WifiRadio::Event> WifiRadio::pop_event() {
    if (events_.empty()) return std::nullopt;
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
}

std::optional<std::vector<uint8_t>> WifiRadio::pop_frame() {
    if (frames_.empty()) return std::nullopt;
    std::vector<uint8_t> buffer = std::move(frames_.front());
    frames_.pop_front();
    return buffer;
}

void WifiRadio::receive(const std::vector<uint8_t>& frame) {
    if (link_ != Link::Associated || !ap_ || !ap_->up()) return;
    inject_frame(frame);
}

void WifiRadio::inject_frame(const std::vector<uint8_t>& frame) {
    if (frame.size() > SL_WIFI_MAX_FRAME_SIZE) {
        ++rx_dropped_;
        return;
    }
    // Each buffer starts with a 16-byte header, and the frame length goes into its first two
    // bytes, least significant first, with the rest of the header zero. For example, a 1514-byte
    // frame gives 0xEA, 0x05.
    std::vector<uint8_t> buffer(16 + frame.size());
    buffer[0] = static_cast<uint8_t>(frame.size());
    buffer[1] = static_cast<uint8_t>(frame.size() >> 8);
    std::copy(frame.begin(), frame.end(), buffer.begin() + 16);
    queue_buffer(std::move(buffer));
}

// Unlike inject_frame, the buffer is queued exactly as given, with no size check and no header
// added.
void WifiRadio::inject_raw(std::vector<uint8_t> buffer) {
    queue_buffer(std::move(buffer));
}

void WifiRadio::queue_buffer(std::vector<uint8_t> buffer) {
    // At most kRxQueueLimit buffers can wait. Each buffer refused here counts in rx_dropped_, just
    // like each oversized frame.
    if (!booted() || frames_.size() >= kRxQueueLimit) {
        ++rx_dropped_;
        return;
    }
    frames_.push_back(std::move(buffer));
    raise(kWorkFrame);
}

}  // namespace sim::nwp
