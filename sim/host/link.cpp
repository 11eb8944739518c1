#include "sim/host/link.h"

#include "sim/soc/board.h"

namespace sim::host {
namespace {

constexpr uint32_t kLinkBaud = 11'250'000;
constexpr Time kSyncPulse = us(10);
constexpr Time kSequenceTimeout = ms(1000);
// The chip clears its FIFOs right after its own handshake ends: frames wait until that is surely done.
constexpr Time kAfterSyncGrace = ms(20);

// The handshake as both ends run it: exchange the first leader until each saw the other's, then one second
// leader each. A pass sends (when due), then reads.
struct SyncRow {
    uint8_t leader;
    Time interval;
    bool repeat_leader;
};
constexpr SyncRow kRows[] = {{0x55, ms(5), true}, {0xAA, ms(1), false}};

}  // namespace

Link::Link(soc::Siwx917& chip) : chip_(chip), sim_(chip.sim()), peer_(chip.peer(soc::UartPort::Usart0)) {
    peer_.keep_received(false);
    peer_.set_baud_rate(kLinkBaud);
    peer_.on_byte = [this](const soc::WireByte& byte) {
        if (byte.intact) on_wire_byte(byte.value);
    };
    chip_.pins().on_edge(soc::board::u5_irq.domain, [this](uint8_t number, bool rising) {
        if (number == soc::board::u5_irq.number) on_line_edge(number, rising);
    });
}

Link::~Link() {
    peer_.on_byte = nullptr;
    if (pass_event_) sim_.cancel(pass_event_);
}

void Link::on_line_edge(uint8_t, bool rising) {
    // Our own pull, a request during a handshake, and a silent host do not start a handshake.
    if (rising || pulling_line_ || silent_ || state_ == State::Syncing) return;
    start_sync();
}

void Link::request_resync() {
    pulling_line_ = true;
    chip_.pins().drive(soc::board::u5_irq, soc::Drive::Low);
    sim_.after(kSyncPulse, [this] {
        chip_.pins().drive(soc::board::u5_irq, soc::Drive::Released);
        pulling_line_ = false;
    });
    start_sync();
}

void Link::start_sync() {
    state_ = State::Syncing;
    rx_fill_ = 0;
    sync_rx_.clear();
    row_ = 0;
    send_leader_ = true;
    row_started_ = sim_.now();
    if (pass_event_) sim_.cancel(pass_event_);
    pass_event_ = sim_.after(0, [this] { sync_pass(); });
}

void Link::sync_pass() {
    pass_event_ = 0;
    if (sim_.now() - row_started_ >= kSequenceTimeout) {
        state_ = State::Waiting;  // the chip will ask again
        return;
    }
    const SyncRow& row = kRows[row_];
    if (send_leader_) {
        peer_.send({row.leader});
        send_leader_ = row.repeat_leader;
    }
    // Unlike the chip, the host looks through everything that arrived (the tail of a frame that was on the
    // wire when the handshake began, say) rather than one byte per pass.
    while (!sync_rx_.empty()) {
        const uint8_t byte = sync_rx_.front();
        sync_rx_.pop_front();
        if (byte == row.leader) {
            if (++row_ == std::size(kRows)) {
                finish_sync();
                return;
            }
            send_leader_ = true;
            row_started_ = sim_.now();
            pass_event_ = sim_.after(0, [this] { sync_pass(); });
            return;
        }
    }
    pass_event_ = sim_.after(row.interval, [this] { sync_pass(); });
}

void Link::finish_sync() {
    ++syncs_;
    state_ = State::InSync;
    rx_fill_ = 0;
    tx_open_ = false;
    sim_.after(kAfterSyncGrace, [this, generation = syncs_] {
        if (generation != syncs_ || state_ != State::InSync) return;
        tx_open_ = true;
        pump();
    });
}

void Link::on_wire_byte(uint8_t value) {
    switch (state_) {
        case State::Waiting:
            return;  // nothing is expected outside a handshake or a session
        case State::Syncing:
            sync_rx_.push_back(value);
            return;
        case State::InSync:
            break;
    }
    rx_[rx_fill_++] = value;
    if (rx_fill_ < kFrameSize) return;
    rx_fill_ = 0;
    const std::optional<Frame> frame = decode_frame(rx_);
    if (!frame) {
        ++corrupt_;
        return;
    }
    ++frames_received_;
    if (on_frame && on_frame(*frame)) return;
    if (frame->channel < kChannelCount) inboxes_[frame->channel].push_back(*frame);
}

void Link::send(uint8_t channel, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    do {
        const size_t chunk = std::min(size, kFramePayload);
        tx_queue_.push_back(encode_frame(channel, bytes, chunk));
        bytes += chunk;
        size -= chunk;
    } while (size > 0);
    pump();
}

void Link::send_corrupt_frame(uint8_t channel) {
    FrameBytes frame = encode_frame(channel, "corrupt", 7);
    frame[1022] ^= 0xFF;
    tx_queue_.push_back(frame);
    pump();
}

void Link::send_raw_frame(const FrameBytes& frame) {
    tx_queue_.push_back(frame);
    pump();
}

void Link::pump() {
    if (state_ != State::InSync || !tx_open_) return;
    // The peer paces the bytes at the wire rate and holds them while the chip's RTS says stop.
    while (!tx_queue_.empty()) {
        peer_.send(tx_queue_.front().data(), kFrameSize);
        tx_queue_.pop_front();
        ++frames_sent_;
    }
}

void Link::hold_cts(Time duration) {
    peer_.set_cts(false);
    sim_.after(duration, [this] { peer_.set_cts(true); });
}

std::optional<Frame> Link::wait_frame(uint8_t channel, Time timeout) {
    std::deque<Frame>& box = inboxes_.at(channel);
    if (!sim_.wait_until([&box] { return !box.empty(); }, timeout)) return std::nullopt;
    Frame frame = std::move(box.front());
    box.pop_front();
    return frame;
}

}  // namespace sim::host
