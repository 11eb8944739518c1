// The host microcontroller's end of the link: it answers the chip's sync handshake over the UART and the
// shared open-drain line, asks for a re-sync by pulling that line, frames and checks what crosses the wire,
// and offers one inbox and one send call per channel. On request it misbehaves, for tests.
//
// As a careful host does, it pauses its traffic during a handshake: what its UART had not yet put on the
// wire is withdrawn, and a frame cut short goes again whole afterwards. A frame of the chip that was under
// way when the handshake began is received whole (the chip finishes what it sends first). A request the
// chip does not answer is repeated, a few times.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/host/link_frame.h"
#include "sim/simulation.h"
#include "sim/soc/siwx917.h"

namespace sim::host {

class Link {
  public:
    explicit Link(soc::Siwx917& chip);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    enum class State { Waiting, Syncing, InSync };
    State state() const { return state_; }
    bool in_sync() const { return state_ == State::InSync; }
    uint64_t syncs_completed() const { return syncs_; }
    // Handshakes this host started that the chip never answered.
    uint64_t syncs_unanswered() const { return unanswered_; }
    // Re-sync requests not yet answered by a completed handshake, the one under way included.
    bool resync_pending() const { return resync_attempts_ > 0; }

    // Queues `size` bytes on `channel`, split into frames of at most 1019 bytes; they go out once in sync.
    void send(uint8_t channel, const void* data, size_t size);
    // Frames received on `channel`, oldest first.
    std::deque<Frame>& inbox(uint8_t channel) { return inboxes_.at(channel); }
    // Actor side: the next frame on `channel`, waiting up to `timeout` of virtual time.
    std::optional<Frame> wait_frame(uint8_t channel, Time timeout);
    // Called for every valid frame as it arrives (before it is put in its inbox; return true to consume it).
    std::function<bool(const Frame&)> on_frame;
    // Sees every whole frame that crosses the wire, as its 1024 bytes: the chip's as they arrive (whether
    // their check holds or not), the host's once they are fully sent.
    std::function<void(bool from_host, const FrameBytes& frame)> watch_frames;
    // Frames the host could not accept (bad size or check).
    uint64_t corrupt_frames() const { return corrupt_; }
    uint64_t frames_received() const { return frames_received_; }
    uint64_t frames_sent() const { return frames_sent_; }

    // Pulls the shared line for 10 µs and syncs again. A request during a handshake is part of it; one
    // right after a handshake waits until the chip has surely finished its side (it listens for requests
    // again only then). Unanswered, the request is repeated up to kResyncAttempts times in all.
    void request_resync();
    static constexpr unsigned kResyncAttempts = 3;

    // --- Misbehaviour ---
    // Does not answer sync requests while set (a host that is not there yet); its own re-sync requests
    // then only pull the line (a host that asks and does not answer).
    void set_silent(bool silent) { silent_ = silent; }
    // The next frame goes out with a wrong check.
    void send_corrupt_frame(uint8_t channel);
    // A frame exactly as given, whatever its size field and check say.
    void send_raw_frame(const FrameBytes& frame);
    // Bytes on the wire as they are, outside any frame (after what is already queued for the wire).
    void send_wire_bytes(const std::vector<uint8_t>& bytes);
    // Deasserts CTS for `duration`: the chip cannot transmit meanwhile.
    void hold_cts(Time duration);

  private:
    void on_line_edge(uint8_t number, bool rising);
    void pull_line();
    void start_sync();
    void sync_timed_out();
    void sync_pass();
    void finish_when_sent();
    void finish_sync();
    void on_wire_byte(uint8_t value);
    void on_frame_byte(uint8_t value);
    void pump();
    void on_transmitted();

    soc::Siwx917& chip_;
    Simulation& sim_;
    soc::UartPeer& peer_;
    State state_ = State::Waiting;
    bool silent_ = false;
    bool pulling_line_ = false;
    // Sync handshake.
    size_t row_ = 0;
    bool send_leader_ = false;
    Time row_started_ = 0;
    Time last_sync_end_ = 0;
    unsigned resync_attempts_ = 0;
    Simulation::EventId deferred_request_ = 0;
    uint64_t unanswered_ = 0;
    std::deque<uint8_t> sync_rx_;
    Simulation::EventId pass_event_ = 0;
    uint64_t syncs_ = 0;
    bool tx_open_ = false;
    uint64_t frames_sent_ = 0;
    uint64_t frames_received_ = 0;
    // Framing.
    FrameBytes rx_{};
    size_t rx_fill_ = 0;
    std::deque<FrameBytes> tx_queue_;
    // The frame the UART is putting on the wire (one at a time, so a handshake can withdraw the rest).
    std::optional<FrameBytes> on_wire_;
    std::array<std::deque<Frame>, kChannelCount> inboxes_;
    uint64_t corrupt_ = 0;
};

}  // namespace sim::host
