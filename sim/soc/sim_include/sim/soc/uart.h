// A 16550-compatible UART with a fractional divisor and 16-byte FIFOs, automatic RTS/CTS, DMA request lines
// and its interrupt; bytes cross the wire one frame time each, in virtual time.
//
// Each UART has a peer on the far end of its wire (UartPeer): it receives what the chip transmits, with
// times, sends bytes into the chip's receiver at the wire rate, drives the chip's CTS and sees its RTS.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "sim/soc/clocks.h"
#include "sim/soc/register_block.h"
#include "sim/soc/wire_timing.h"

namespace sim::soc {

class Dma;
class Uart;

// One frame the chip transmitted, as the peer saw it.
struct WireByte {
    uint8_t value;
    Time start;   // start bit
    Time end;     // end of the stop bit
    bool intact;  // framed as the peer expects (8N1 at its rate); false when the chip's settings differ
};

class UartPeer {
  public:
    explicit UartPeer(Uart& uart);
    ~UartPeer();
    UartPeer(const UartPeer&) = delete;
    UartPeer& operator=(const UartPeer&) = delete;

    // --- What the chip sent ---
    const std::vector<WireByte>& received() const { return received_; }
    std::vector<uint8_t> received_bytes() const;
    void clear_received() { received_.clear(); }
    // Whether received() keeps every frame (default); a peer that only listens through on_byte turns it off.
    void keep_received(bool keep) { keep_received_ = keep; }
    // Called for every frame as its stop bit ends.
    std::function<void(const WireByte&)> on_byte;

    // --- Sending to the chip: queued, one frame after another at the wire rate ---
    void send(const void* data, size_t size);
    void send(std::initializer_list<uint8_t> bytes) { send(bytes.begin(), bytes.size()); }
    void send(std::string_view text) { send(text.data(), text.size()); }
    // A frame whose stop bit is missing (the chip sees a framing error).
    void send_framing_error(uint8_t value);
    size_t queued() const { return queue_.size(); }
    bool sending() const { return event_ != 0; }
    uint64_t sent() const { return sent_; }
    // Nothing queued and nothing on the wire.
    bool idle() const { return queue_.empty() && !event_; }
    // Called whenever the last queued frame has left (the peer became idle).
    std::function<void()> on_idle;
    // Drops every frame queued and not yet started, as a transmitter whose FIFO is flushed; the frame on
    // the wire, if any, still completes. Returns how many were dropped.
    size_t flush();

    // --- Flow control ---
    // Clear-to-send towards the chip; false holds its transmitter before the next frame (with auto flow
    // control on).
    void set_cts(bool clear_to_send);
    bool cts() const { return cts_; }
    // The chip's RTS: true while it asks for more.
    bool rts() const;
    // A peer that honours flow control starts no frame while the chip's RTS says stop (default: honours).
    void honour_rts(bool honour);
    std::function<void(bool)> on_rts;

    // The peer's rate; 0 (the default) follows whatever rate the chip is set to.
    void set_baud_rate(uint32_t baud);
    uint32_t baud_rate() const { return baud_; }

  private:
    friend class Uart;
    struct Outgoing {
        uint8_t value;
        bool framing_error;
    };
    void deliver(uint8_t value, Time start, Time end);
    void chip_changed();
    void start_next();
    FrameTiming timing() const;
    bool matches_chip() const;

    Uart& uart_;
    Simulation& sim_;
    std::vector<WireByte> received_;
    std::deque<Outgoing> queue_;
    Simulation::EventId event_ = 0;
    WireStream stream_;
    uint64_t sent_ = 0;
    bool cts_ = true;
    bool honour_rts_ = true;
    bool keep_received_ = true;
    uint32_t baud_ = 0;
};

class Uart : public RegisterBlock {
  public:
    Uart(Cpu& cpu, Clocks& clocks, Dma* dma, UartPort port);
    ~Uart() override;

    UartPeer& peer() { return peer_; }
    UartPort port() const { return port_; }

    // --- Observation ---
    // The programmed rate in baud (0 while the engine has no clock or no divisor).
    double baud_rate() const;
    // 8 data bits, no parity, one stop bit.
    bool frame_is_8n1() const;
    // RTS as the far end sees it: asserted while the chip can take more.
    bool rts() const;
    size_t rx_level() const { return rx_fifo_.size(); }
    size_t tx_level() const { return tx_fifo_.size(); }
    uint64_t overruns() const { return overruns_; }

  protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, unsigned size) override;
    bool interface_clocked() const override;

  private:
    friend class UartPeer;
    struct Received {
        uint8_t value;
        bool framing_error;
    };

    // From the wire (the peer, or the transmitter in loopback).
    void receive(uint8_t value, bool framing_error);
    void cts_changed();

    FrameTiming timing(unsigned bits) const;
    unsigned frame_bits() const;
    size_t depth() const;
    size_t rx_trigger() const;
    bool fifo_enabled() const;
    bool cts_seen() const;
    uint32_t interrupt_id() const;
    uint32_t line_status();
    uint8_t pop_rx();
    void push_tx(uint8_t value);
    void try_start_tx();
    void finish_tx(uint8_t value, Time start);
    void restart_timeout();
    void update_dma_requests();
    // Brings every derived signal (transmitter, DMA requests, RTS, interrupt) up to date after a change.
    void settle();

    Clocks& clocks_;
    Dma* dma_;
    UartPort port_;
    int dma_rx_ = -1, dma_tx_ = -1;
    InterruptLine line_;
    UartPeer peer_;

    std::deque<Received> rx_fifo_;
    std::deque<uint8_t> tx_fifo_;
    uint32_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, fcr_ = 0, dll_ = 0, dlh_ = 0, dlf_ = 0;
    bool overrun_ = false, parity_error_ = false, framing_error_ = false, break_ = false;
    bool thre_pending_ = false, timeout_pending_ = false, cts_delta_ = false;
    bool last_cts_ = true;
    bool tx_busy_ = false;
    Simulation::EventId tx_event_ = 0, timeout_event_ = 0;
    WireStream tx_stream_;
    bool rx_request_ = false, tx_request_ = false, last_rts_ = false;
    uint64_t overruns_ = 0;
    bool settling_ = false, settle_again_ = false;
};

}  // namespace sim::soc
