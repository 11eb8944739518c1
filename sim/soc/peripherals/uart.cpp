/*
 * Models one UART port: registers behind a divisor-latch switch, transmit and receive FIFOs, a
 * wire timed from the clock tree and the divisor, and a UartPeer at the far end. Register
 * accesses, received bytes, CTS changes, clock changes and finished frames all end in settle(). It
 * starts the next transmit frame, updates the DMA requests, tracks CTS and RTS edges and
 * recomputes the interrupt line, looping until nothing changes. Each frame ends in a scheduled
 * event that hands its byte to the peer or, in loopback, back to receive().
 */
#include "sim/soc/uart.h"

#include "chip_peripherals.h"
#include "sim/soc/dma.h"

namespace sim::soc {
namespace {

// Per-port bus base, interrupt and DMA request numbers; -1 marks a port with no DMA requests.
struct PortResources {
    const char* name;
    uint32_t base;
    int irq;
    int dma_rx;
    int dma_tx;
};

PortResources resources(UartPort port) {
    switch (port) {
        case UartPort::Usart0:
            return {"usart0", CHIP_USART0_BASE, CHIP_IRQ_USART0, CHIP_UDMA_REQUEST_USART0_RX,
                    CHIP_UDMA_REQUEST_USART0_TX};
        case UartPort::Uart1:
            return {"uart1", CHIP_UART1_BASE, CHIP_IRQ_UART1, CHIP_UDMA_REQUEST_UART1_RX,
                    CHIP_UDMA_REQUEST_UART1_TX};
        case UartPort::UlpUart:
            return {"ulp uart", CHIP_ULP_UART_BASE, CHIP_IRQ_ULP_UART, -1, -1};
    }
    // A value outside the enumeration gives a zeroed record.
    return {};
}

constexpr uint32_t kFrameFormatMask = 0x3Fu;  // word length, stop bits, parity
constexpr uint32_t kFormat8N1 = 0x03u;
constexpr unsigned kTimeoutFrames = 4;  // character timeout: four frame times without activity

}  // namespace

Uart::Uart(Cpu& cpu, Clocks& clocks, Dma* dma, UartPort port)
    : RegisterBlock(cpu, resources(port).base, 0x100, resources(port).name),
      clocks_(clocks),
      dma_(dma),
      port_(port),
      line_(cpu, resources(port).irq),
      peer_(*this) {
    // The request numbers are taken only when a DMA controller is passed, so update_dma_requests()
    // never uses the ULP UART's -1 values.
    if (dma_) {
        dma_rx_ = resources(port).dma_rx;
        dma_tx_ = resources(port).dma_tx;
    }
    // A gate or clock-select change can start or stall a transmission and changes the rate the
    // peer follows, so both are re-evaluated.
    clocks_.on_change([this] {
        settle();
        peer_.chip_changed();
    });
    // The first settle sets the initial RTS, DMA requests and interrupt line.
    settle();
}

Uart::~Uart() {
    // Both events capture this, so they are cancelled here.
    if (tx_event_) sim_.cancel(tx_event_);
    if (timeout_event_) sim_.cancel(timeout_event_);
}

bool Uart::interface_clocked() const {
    return clocks_.uart_interface_clocked(port_);
}

// ---------------------------------------------------------------------------------------------------------
// Derived quantities

bool Uart::fifo_enabled() const {
    return fcr_ & CHIP_UART_FCR_FIFO_ENABLE;
}
size_t Uart::depth() const {
    // Without FIFOs each direction holds a single byte.
    return fifo_enabled() ? CHIP_UART_FIFO_DEPTH : 1;
}

size_t Uart::rx_trigger() const {
    if (!fifo_enabled()) return 1;
    // The two FCR trigger bits select a level: for a depth of 16 the levels are 1, 4, 8 and 14.
    const size_t levels[] = {1, depth() / 4, depth() / 2, depth() - 2};
    return levels[(fcr_ >> CHIP_UART_FCR_RX_TRIGGER_SHIFT) & 3u];
}

unsigned Uart::frame_bits() const {
    // Word-length code 3 with one stop bit and no parity gives 1 start + 8 data + 0 + 1 stop = 10
    // bits.
    const unsigned data = 5 + (lcr_ & CHIP_UART_LCR_WORD_LENGTH_MASK);
    const unsigned parity = (lcr_ & CHIP_UART_LCR_PARITY_ENABLE) ? 1 : 0;
    const unsigned stop = (lcr_ & CHIP_UART_LCR_TWO_STOP_BITS) ? 2 : 1;
    return 1 + data + parity + stop;
}

FrameTiming Uart::timing(unsigned bits) const {
    const uint64_t hz = clocks_.uart_clock_hz(port_);
    // The divisor in 64ths: DLH and DLL form the integer part and DLF the six fraction bits, so
    // DLL 13 with DLH and DLF 0 gives 832, that is 13.
    const uint64_t d64 = (uint64_t{dlh_} << 14) | (uint64_t{dll_} << 6) | (dlf_ & 0x3Fu);
    // A stopped clock or a zero divisor yields the default timing, which callers test with valid()
    // before using.
    if (!hz || !d64) return {};
    // 16 clocks per bit and the divisor in 64ths: a bit lasts d64 / (4 x hz) seconds.
    return {bits * d64 * kSecond, 4 * hz};
}

double Uart::baud_rate() const {
    const FrameTiming one_bit = timing(1);
    return one_bit.valid() ? static_cast<double>(one_bit.den) * kSecond / static_cast<double>(one_bit.num)
                           : 0.0;
}

bool Uart::frame_is_8n1() const {
    return (lcr_ & kFrameFormatMask) == kFormat8N1;
}

bool Uart::rts() const {
    // RTS needs the MCR bit; with auto flow control it also drops once the receive FIFO reaches
    // the trigger level, so trigger 8 drops it at the eighth byte held.
    if (!(mcr_ & CHIP_UART_MCR_RTS)) return false;
    if (!(mcr_ & CHIP_UART_MCR_AUTO_FLOW)) return true;
    return rx_fifo_.size() < rx_trigger();
}

bool Uart::cts_seen() const {
    // In loopback, CTS follows this port's own RTS bit instead of the peer.
    if (mcr_ & CHIP_UART_MCR_LOOPBACK) return mcr_ & CHIP_UART_MCR_RTS;
    return peer_.cts();
}

uint32_t Uart::interrupt_id() const {
    // Sources are checked in priority order: line errors, received data at the trigger level,
    // character timeout, transmitter empty, then modem status. Only the first one pending and
    // enabled is reported.
    if ((ier_ & CHIP_UART_IER_RLS) && (overrun_ || parity_error_ || framing_error_ || break_))
        return CHIP_UART_IIR_RLS;
    if ((ier_ & CHIP_UART_IER_RDA) && !rx_fifo_.empty() && rx_fifo_.size() >= rx_trigger())
        return CHIP_UART_IIR_RDA;
    if ((ier_ & CHIP_UART_IER_RDA) && timeout_pending_) return CHIP_UART_IIR_TIMEOUT;
    if ((ier_ & CHIP_UART_IER_THRE) && thre_pending_) return CHIP_UART_IIR_THRE;
    if ((ier_ & CHIP_UART_IER_MS) && cts_delta_) return CHIP_UART_IIR_MS;
    return CHIP_UART_IIR_NONE;
}

// ---------------------------------------------------------------------------------------------------------
// Registers

uint32_t Uart::read_register(uint32_t offset) {
    // With DLAB set, the RBR/THR and IER offsets reach the divisor latch bytes instead.
    const bool dlab = lcr_ & CHIP_UART_LCR_DLAB;
    switch (offset) {
        case CHIP_UART_RBR:
            return dlab ? dll_ : pop_rx();
        case CHIP_UART_IER:
            return dlab ? dlh_ : ier_;
        case CHIP_UART_IIR: {
            const uint32_t id = interrupt_id();
            if (id == CHIP_UART_IIR_THRE) {
                thre_pending_ = false;  // reading the identification acknowledges "transmitter empty"
                // Acknowledging may drop the interrupt line, so the port is resettled.
                settle();
            }
            return id | (fifo_enabled() ? CHIP_UART_IIR_FIFOS_ENABLED : 0u);
        }
        case CHIP_UART_LCR:
            return lcr_;
        case CHIP_UART_MCR:
            return mcr_;
        case CHIP_UART_LSR:
            return line_status();
        case CHIP_UART_MSR: {
            const uint32_t value =
                (cts_seen() ? CHIP_UART_MSR_CTS : 0u) | (cts_delta_ ? CHIP_UART_MSR_DCTS : 0u);
            // Reading MSR clears the CTS-change flag, which can end a modem-status interrupt.
            cts_delta_ = false;
            settle();
            return value;
        }
        case CHIP_UART_SCR:
            return scr_;
        case CHIP_UART_USR:
            // BUSY covers both a frame on the wire and bytes still queued.
            return (tx_busy_ || !tx_fifo_.empty() ? CHIP_UART_USR_BUSY : 0u) |
                   (tx_fifo_.size() < depth() ? CHIP_UART_USR_TFNF : 0u) |
                   (tx_fifo_.empty() ? CHIP_UART_USR_TFE : 0u) |
                   (!rx_fifo_.empty() ? CHIP_UART_USR_RFNE : 0u) |
                   (rx_fifo_.size() >= depth() ? CHIP_UART_USR_RFF : 0u);
        case CHIP_UART_TFL:
            return static_cast<uint32_t>(tx_fifo_.size());
        case CHIP_UART_RFL:
            return static_cast<uint32_t>(rx_fifo_.size());
        case CHIP_UART_DLF:
            return dlf_;
        default:
            return 0;
    }
}

void Uart::write_register(uint32_t offset, uint32_t value, unsigned) {
    const bool dlab = lcr_ & CHIP_UART_LCR_DLAB;
    switch (offset) {
        case CHIP_UART_THR:
            if (dlab) {
                dll_ = value & 0xFFu;
                peer_.chip_changed();
            } else {
                push_tx(static_cast<uint8_t>(value));
            }
            break;
        case CHIP_UART_IER:
            if (dlab) {
                dlh_ = value & 0xFFu;
                peer_.chip_changed();
            } else {
                // Only a 0-to-1 change of the THRE enable counts, so rewriting IER with THRE
                // already set does not raise it again.
                const bool thre_enabled = !(ier_ & CHIP_UART_IER_THRE) && (value & CHIP_UART_IER_THRE);
                ier_ = value & 0x0Fu;
                // Enabling "transmitter empty" while it is empty interrupts at once.
                if (thre_enabled && tx_fifo_.empty()) thre_pending_ = true;
                // The character timeout depends on the RDA enable, so it is rescheduled on every
                // IER write.
                restart_timeout();
            }
            break;
        case CHIP_UART_FCR: {
            const bool was_enabled = fifo_enabled();
            // The reset bits act once and are not stored.
            fcr_ = value & ~(CHIP_UART_FCR_RX_RESET | CHIP_UART_FCR_TX_RESET);
            const bool toggled = was_enabled != fifo_enabled();
            // Switching FIFO mode on or off empties both FIFOs, as the reset bits do; an emptied
            // transmit FIFO counts as transmitter empty.
            if (toggled || (value & CHIP_UART_FCR_RX_RESET)) {
                rx_fifo_.clear();
                timeout_pending_ = false;
            }
            if (toggled || (value & CHIP_UART_FCR_TX_RESET)) {
                tx_fifo_.clear();
                thre_pending_ = true;
            }
            update_dma_requests();
            break;
        }
        case CHIP_UART_LCR:
            lcr_ = value & 0xFFu;
            break;
        case CHIP_UART_MCR:
            mcr_ = value & 0x3Fu;
            break;
        case CHIP_UART_SCR:
            scr_ = value & 0xFFu;
            break;
        case CHIP_UART_DLF:
            dlf_ = value & 0x3Fu;
            // The fractional divisor is written whatever DLAB holds.
            peer_.chip_changed();
            break;
        default:
            // Unknown offsets return without settling, since nothing changed.
            return;
    }
    settle();
}

uint32_t Uart::line_status() {
    uint32_t value = 0;
    if (!rx_fifo_.empty()) value |= CHIP_UART_LSR_DR;
    if (overrun_) value |= CHIP_UART_LSR_OE;
    if (parity_error_) value |= CHIP_UART_LSR_PE;
    if (framing_error_) value |= CHIP_UART_LSR_FE;
    if (break_) value |= CHIP_UART_LSR_BI;
    if (tx_fifo_.empty()) value |= CHIP_UART_LSR_THRE;
    // THRE needs only an empty FIFO; TEMT also needs no frame on the wire.
    if (tx_fifo_.empty() && !tx_busy_) value |= CHIP_UART_LSR_TEMT;
    // RX_ERROR reports any held byte received with a framing error, and this read does not clear
    // it.
    for (const Received& r : rx_fifo_)
        if (r.framing_error) value |= CHIP_UART_LSR_RX_ERROR;
    // Reading the line status clears its error bits.
    overrun_ = parity_error_ = framing_error_ = break_ = false;
    // Clearing the error bits may end a line-status interrupt.
    settle();
    return value;
}

uint8_t Uart::pop_rx() {
    // An empty FIFO reads as 0 with no side effects.
    if (rx_fifo_.empty()) return 0;
    const uint8_t value = rx_fifo_.front().value;
    rx_fifo_.pop_front();
    // Every read restarts the character timeout and may drop the receive DMA request.
    restart_timeout();
    update_dma_requests();
    settle();
    return value;
}

void Uart::push_tx(uint8_t value) {
    // Any write clears a pending THRE, even one dropped on a full FIFO.
    thre_pending_ = false;
    if (tx_fifo_.size() >= depth()) {
        sim_.trace(name() + ": write to a full transmit FIFO dropped");
        return;
    }
    tx_fifo_.push_back(value);
    update_dma_requests();
    settle();
}

// ---------------------------------------------------------------------------------------------------------
// The wire

void Uart::try_start_tx() {
    // One frame at a time: the next starts from finish_tx() through settle().
    if (tx_busy_ || tx_fifo_.empty()) return;
    if ((mcr_ & CHIP_UART_MCR_AUTO_FLOW) && !cts_seen()) return;  // the far end holds us
    const FrameTiming frame = timing(frame_bits());
    // Without a clock or divisor the byte stays queued until a later settle().
    if (!frame.valid()) return;
    const uint8_t value = tx_fifo_.front();
    tx_fifo_.pop_front();
    // THRE rises when the last byte leaves the FIFO, before its frame ends, while TEMT waits for
    // finish_tx().
    if (tx_fifo_.empty()) thre_pending_ = true;
    tx_busy_ = true;
    const Time start = sim_.now();
    const Time end = tx_stream_.next_end(start, frame);
    // The start time travels with the byte so the peer sees the frame's whole span.
    tx_event_ = sim_.at(end, [this, value, start] { finish_tx(value, start); });
    update_dma_requests();
}

void Uart::finish_tx(uint8_t value, Time start) {
    tx_event_ = 0;
    tx_busy_ = false;
    const uint8_t data =
        static_cast<uint8_t>(value & ((1u << (5 + (lcr_ & CHIP_UART_LCR_WORD_LENGTH_MASK))) - 1));
    if (mcr_ & CHIP_UART_MCR_LOOPBACK) {
        receive(data, false);
    } else {
        peer_.deliver(data, start, sim_.now());
    }
    settle();
}

void Uart::receive(uint8_t value, bool framing_error) {
    // A receiver with no clock or divisor drops the byte without setting any error flag.
    if (!timing(frame_bits()).valid()) {
        sim_.trace(name() + ": byte lost, the receiver has no clock");
        return;
    }
    if (rx_fifo_.size() >= depth()) {
        // On overrun the new byte is discarded and the bytes already held are kept.
        overrun_ = true;
        ++overruns_;
        sim_.trace(name() + ": receive FIFO overrun");
    } else {
        const unsigned data_bits = 5 + (lcr_ & CHIP_UART_LCR_WORD_LENGTH_MASK);
        rx_fifo_.push_back({static_cast<uint8_t>(value & ((1u << data_bits) - 1)), framing_error});
    }
    // The framing error is flagged even when the byte itself was lost to overrun.
    if (framing_error) framing_error_ = true;
    restart_timeout();
    update_dma_requests();
    settle();
}

void Uart::cts_changed() {
    // Compared with the last CTS seen, so repeated calls at the same level raise no delta.
    if (cts_seen() != last_cts_) {
        last_cts_ = cts_seen();
        cts_delta_ = true;
    }
    settle();
}

void Uart::restart_timeout() {
    timeout_pending_ = false;
    if (timeout_event_) sim_.cancel(timeout_event_);
    timeout_event_ = 0;
    // The timeout runs only in FIFO mode, with RDA enabled and bytes waiting.
    if (!(ier_ & CHIP_UART_IER_RDA) || !fifo_enabled() || rx_fifo_.empty()) return;
    const FrameTiming frame = timing(frame_bits());
    if (!frame.valid()) return;
    // Fires after four frame times with no byte received or read, and flags only if bytes are
    // still waiting.
    timeout_event_ = sim_.after(frame.frames(kTimeoutFrames), [this] {
        timeout_event_ = 0;
        timeout_pending_ = !rx_fifo_.empty();
        settle();
    });
}

void Uart::update_dma_requests() {
    if (!dma_) return;
    const bool rx = !rx_fifo_.empty();
    // The transmit request stays up while there is room; each request reaches the DMA only when it
    // changes.
    const bool tx = tx_fifo_.size() < depth();
    if (rx != rx_request_) {
        rx_request_ = rx;
        dma_->set_request(static_cast<unsigned>(dma_rx_), rx);
    }
    if (tx != tx_request_) {
        tx_request_ = tx;
        dma_->set_request(static_cast<unsigned>(dma_tx_), tx);
    }
}

void Uart::settle() {
    // A nested call, for example from a peer callback, only asks for one more pass.
    if (settling_) {
        settle_again_ = true;
        return;
    }
    settling_ = true;
    // Passes repeat until one ends with no nested request, so the interrupt line reflects the
    // final state.
    do {
        settle_again_ = false;
        try_start_tx();
        update_dma_requests();
        if (cts_seen() != last_cts_) {
            last_cts_ = cts_seen();
            cts_delta_ = true;
        }
        const bool rts_now = rts();
        if (rts_now != last_rts_) {
            last_rts_ = rts_now;
            // RTS edges go to the peer, which may now resume sending.
            if (peer_.on_rts) peer_.on_rts(rts_now);
            peer_.chip_changed();
        }
        line_.update(interrupt_id() != CHIP_UART_IIR_NONE);
    } while (settle_again_);
    settling_ = false;
}

}  // namespace sim::soc
