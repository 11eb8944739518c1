/*
 * Models the device at the far end of a UART's wire. Bytes queued by send() or
 * send_framing_error() go out one frame at a time as scheduled events, each ending in the chip's
 * receive(). The next frame starts from the finishing event, or when the chip's settings or RTS
 * change. Bytes the chip transmits arrive through deliver(), tagged with whether both ends agree
 * on 8N1 framing and rate. With no baud rate set, the peer follows the chip's rate.
 */
#include <cmath>

#include "sim/soc/uart.h"

namespace sim::soc {
namespace {

constexpr unsigned kPeerFrameBits = 10;  // 8N1
// Two ends whose rates differ by more than this misread each other's frames.
constexpr double kRateTolerance = 0.03;

}  // namespace

UartPeer::UartPeer(Uart& uart) : uart_(uart), sim_(uart.cpu_.simulation()) {}

UartPeer::~UartPeer() {
    // The pending frame event captures this, so it is cancelled here.
    if (event_) sim_.cancel(event_);
}

std::vector<uint8_t> UartPeer::received_bytes() const {
    std::vector<uint8_t> bytes;
    bytes.reserve(received_.size());
    for (const WireByte& b : received_)
        bytes.push_back(b.value);
    return bytes;
}

void UartPeer::send(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        queue_.push_back({bytes[i], false});
    start_next();
}

size_t UartPeer::flush() {
    const size_t dropped = queue_.size();
    queue_.clear();
    return dropped;
}

void UartPeer::send_framing_error(uint8_t value) {
    queue_.push_back({value, true});
    start_next();
}

void UartPeer::set_cts(bool clear_to_send) {
    cts_ = clear_to_send;
    uart_.cts_changed();
}

bool UartPeer::rts() const {
    return uart_.rts();
}

void UartPeer::honour_rts(bool honour) {
    honour_rts_ = honour;
    start_next();
}

void UartPeer::set_baud_rate(uint32_t baud) {
    baud_ = baud;
    start_next();
}

FrameTiming UartPeer::timing() const {
    if (baud_) return {kPeerFrameBits * kSecond, baud_};
    // Following the chip: its rate, our framing.
    return uart_.timing(kPeerFrameBits);
}

bool UartPeer::matches_chip() const {
    if (!uart_.frame_is_8n1()) return false;
    if (!baud_) return true;
    const double chip = uart_.baud_rate();
    // The rates must agree within 3%: at 115200 baud, the chip may run from 111744 to 118656.
    return std::fabs(chip - baud_) <= kRateTolerance * baud_;
}

void UartPeer::deliver(uint8_t value, Time start, Time end) {
    const WireByte byte{value, start, end, matches_chip()};
    if (keep_received_) received_.push_back(byte);
    if (on_byte) on_byte(byte);
}

void UartPeer::chip_changed() {
    start_next();
}

void UartPeer::start_next() {
    // Only one frame is in flight; while an event is pending, the next start comes from it.
    if (event_ || queue_.empty()) return;
    if (honour_rts_ && !uart_.rts()) return;  // resumes when the chip's RTS changes
    const FrameTiming frame = timing();
    if (!frame.valid()) return;  // following a chip whose rate is not set yet
    const Outgoing next = queue_.front();
    queue_.pop_front();
    const Time end = stream_.next_end(sim_.now(), frame);
    event_ = sim_.at(end, [this, next] {
        event_ = 0;
        ++sent_;
        // A framing or rate mismatch makes the chip see a framing error.
        uart_.receive(next.value, next.framing_error || !matches_chip());
        start_next();
        if (idle() && on_idle) on_idle();
    });
}

}  // namespace sim::soc
