#include "sim/host/link.h"

#include "sim/soc/board.h"

namespace sim::host {
namespace {

constexpr uint32_t kLinkBaud = 11'250'000;
constexpr Time kSyncPulse = us(10);
constexpr Time kSequenceTimeout = ms(1000);
// The chip clears its FIFOs right after its own handshake ends: frames wait until that is surely done.
constexpr Time kAfterSyncGrace = ms(20);
// The chip listens for requests again once it has read our second leader, which it polls for every
// millisecond: a request sooner than this after our side ended would go unseen.
constexpr Time kChipListensAgain = ms(3);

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
    peer_.on_idle = [this] { on_transmitted(); };
    chip_.pins().on_edge(soc::board::u5_irq.domain, [this](uint8_t number, bool rising) {
        if (number == soc::board::u5_irq.number) on_line_edge(number, rising);
    });
}

Link::~Link() {
    peer_.on_byte = nullptr;
    peer_.on_idle = nullptr;
    if (pass_event_) sim_.cancel(pass_event_);
    if (deferred_request_) sim_.cancel(deferred_request_);
}

void Link::on_line_edge(uint8_t, bool rising) {
    // The chip asks only until its first sync and after each failed attempt: every request of its own
    // starts a fresh handshake on this side too.
    if (rising || pulling_line_ || silent_) return;
    start_sync();
}

void Link::pull_line() {
    pulling_line_ = true;
    chip_.pins().drive(soc::board::u5_irq, soc::Drive::Low);
    sim_.after(kSyncPulse, [this] {
        chip_.pins().drive(soc::board::u5_irq, soc::Drive::Released);
        pulling_line_ = false;
    });
}

void Link::request_resync() {
    if (state_ == State::Syncing || deferred_request_) return;  // the handshake under way answers it
    const Time listening = last_sync_end_ + kChipListensAgain;
    if (state_ == State::InSync && syncs_ > 0 && sim_.now() < listening) {
        deferred_request_ = sim_.at(listening, [this] {
            deferred_request_ = 0;
            request_resync();
        });
        return;
    }
    resync_attempts_ = 1;
    pull_line();
    if (silent_) {
        resync_attempts_ = 0;
        state_ = State::Waiting;
        return;
    }
    start_sync();
}

void Link::start_sync() {
    // A frame the chip was sending is completed first; from a host that had given up, nothing is.
    if (state_ != State::InSync) rx_fill_ = 0;
    state_ = State::Syncing;
    tx_open_ = false;
    // Pause our own traffic: withdraw what the UART had not sent; a frame cut short goes again whole.
    if (peer_.flush() > 0 && on_wire_) tx_queue_.push_front(*on_wire_);
    on_wire_.reset();
    sync_rx_.clear();
    row_ = 0;
    send_leader_ = true;
    row_started_ = sim_.now();
    if (pass_event_) sim_.cancel(pass_event_);
    pass_event_ = sim_.after(0, [this] { sync_pass(); });
}

void Link::sync_timed_out() {
    state_ = State::Waiting;
    ++unanswered_;
    // Before its first sync the chip asks again by itself; after it, only we can.
    if (resync_attempts_ == 0) return;
    if (resync_attempts_ >= kResyncAttempts) {
        resync_attempts_ = 0;
        return;
    }
    ++resync_attempts_;
    pull_line();
    start_sync();
}

void Link::sync_pass() {
    pass_event_ = 0;
    if (sim_.now() - row_started_ >= kSequenceTimeout) {
        sync_timed_out();
        return;
    }
    const SyncRow& row = kRows[row_];
    // A pass sends before it reads, as the chip's does: the first leader that answers the chip's goes out
    // after the chip's handshake began, when the chip no longer drops what it receives as stale.
    if (send_leader_) {
        peer_.send({row.leader});
        send_leader_ = row.repeat_leader;
    }
    // Unlike the chip, the host looks through everything that arrived rather than one byte per pass.
    while (!sync_rx_.empty()) {
        const uint8_t byte = sync_rx_.front();
        sync_rx_.pop_front();
        if (byte == row.leader) {
            if (++row_ == std::size(kRows)) {
                finish_when_sent();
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

// The handshake is done once our own last leader has left the wire: a later request must not withdraw it.
void Link::finish_when_sent() {
    if (peer_.idle()) {
        finish_sync();
        return;
    }
    if (sim_.now() - row_started_ >= kSequenceTimeout) {
        sync_timed_out();  // the chip holds the line's flow for good
        return;
    }
    pass_event_ = sim_.after(kRows[std::size(kRows) - 1].interval, [this] {
        pass_event_ = 0;
        finish_when_sent();
    });
}

void Link::finish_sync() {
    if (pass_event_) sim_.cancel(pass_event_);
    pass_event_ = 0;
    ++syncs_;
    state_ = State::InSync;
    resync_attempts_ = 0;
    last_sync_end_ = sim_.now();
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
            // Between frames only leaders count; a channel number there starts a frame the chip sent
            // before it turned to the handshake.
            if (rx_fill_ == 0 && (syncs_ == 0 || value >= kChannelCount)) {
                sync_rx_.push_back(value);
                return;
            }
            break;
        case State::InSync:
            break;
    }
    on_frame_byte(value);
}

void Link::on_frame_byte(uint8_t value) {
    rx_[rx_fill_++] = value;
    if (rx_fill_ < kFrameSize) return;
    rx_fill_ = 0;
    if (watch_frames) watch_frames(false, rx_);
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

void Link::send_wire_bytes(const std::vector<uint8_t>& bytes) {
    peer_.send(bytes.data(), bytes.size());
}

void Link::pump() {
    if (state_ != State::InSync || !tx_open_ || on_wire_ || tx_queue_.empty()) return;
    // The peer paces the bytes at the wire rate and holds them while the chip's RTS says stop.
    on_wire_ = tx_queue_.front();
    tx_queue_.pop_front();
    peer_.send(on_wire_->data(), kFrameSize);
}

void Link::on_transmitted() {
    if (state_ == State::Syncing && row_ == std::size(kRows)) {
        finish_sync();
        return;
    }
    if (!on_wire_) return;  // handshake bytes
    if (watch_frames) watch_frames(true, *on_wire_);
    on_wire_.reset();
    ++frames_sent_;
    pump();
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
