/*
 * Models a quadrature decoder that the test side drives with turn() and the firmware reads through
 * registers. A step counts only while the peripheral clock gate is on and a mode is set in the
 * control register. Each counted step moves the signed position, adds to the open velocity window
 * and raises the position-change flag. While velocity measurement runs, a timer closes each window
 * after window_us_ microseconds, copies its net count into the velocity register, raises a
 * velocity or stop flag and opens the next window. Every register change ends in update_line().
 */
#include "sim/soc/qei.h"

#include <cstdlib>

#include "chip_peripherals.h"
#include "sim/soc/clocks.h"

namespace sim::soc {

Qei::Qei(Cpu& cpu, Clocks& clocks)
    : RegisterBlock(cpu, CHIP_QEI_BASE, 0x100, "qei"), clocks_(clocks), line_(cpu, CHIP_IRQ_QEI) {}

// The pending window and step events capture this, so they are cancelled before the object goes
// away.
Qei::~Qei() {
    if (window_event_) sim_.cancel(window_event_);
    for (auto id : steps_)
        sim_.cancel(id);
}

bool Qei::interface_clocked() const {
    return clocks_.soc_gate(CHIP_SOC_GATE_QEI_PCLK);
}

// Applies every step at once, in the current instant: 0 does nothing, and -3 gives three steps of
// -1.
void Qei::turn(int steps) {
    const int direction = steps < 0 ? -1 : 1;
    for (int i = 0; i < std::abs(steps); ++i)
        step(direction);
}

// Schedules the i-th step at i intervals from now, so turn(3, t) steps at t, 2t and 3t; each id is
// kept in steps_ for the destructor.
void Qei::turn(int steps, Time interval) {
    const int direction = steps < 0 ? -1 : 1;
    for (int i = 1; i <= std::abs(steps); ++i)
        steps_.push_back(sim_.after(interval * static_cast<Time>(i), [this, direction] { step(direction); }));
}

void Qei::step(int direction) {
    // A step arriving with the clock gated or no mode set is lost, not queued, and leaves every
    // register unchanged.
    if (!interface_clocked() || !(control_ & CHIP_QEI_CTRL_MODE_MASK)) {
        sim_.trace("qei: step lost, the decoder is off");
        return;
    }
    position_ += direction;
    // A nonzero limit wraps the count to zero once its magnitude passes the limit: with limit 100,
    // position 100 stays, and a step to 101 or -101 resets it to 0.
    if (limit_ && static_cast<uint32_t>(std::abs(position_)) > limit_) position_ = 0;
    // window_count_ is the net count while window_steps_ counts steps in either direction, so +1
    // then -1 leaves 0 and 2.
    window_count_ += direction;
    ++window_steps_;
    status_ |= CHIP_QEI_INT_POSITION_CHANGE;
    update_line();
}

// Cancels any pending window and zeroes both counts before deciding whether to schedule another,
// so stopping measurement or a zero window leaves no event behind.
void Qei::start_window() {
    if (window_event_) sim_.cancel(window_event_);
    window_event_ = 0;
    window_count_ = 0;
    window_steps_ = 0;
    if (!velocity_running_ || !window_us_) return;
    window_event_ = sim_.after(us(window_us_), [this] {
        // Cleared first so that start_window(), called from window_ended(), does not cancel the
        // event that is running.
        window_event_ = 0;
        window_ended();
    });
}

void Qei::window_ended() {
    velocity_ = window_count_;
    // STOP is raised only when no step arrived at all, so +2 then -2 gives velocity 0 with the
    // VELOCITY flag.
    status_ |= window_steps_ ? CHIP_QEI_INT_VELOCITY : CHIP_QEI_INT_STOP;
    start_window();
    update_line();
}

uint32_t Qei::read_register(uint32_t offset) {
    switch (base() + offset) {
        case CHIP_QEI_CTRL:
            return control_;
        case CHIP_QEI_POSITION:
            // A negative position reads back in two's complement.
            return static_cast<uint32_t>(position_);
        case CHIP_QEI_POSITION_LIMIT:
            return limit_;
        case CHIP_QEI_VELOCITY_WINDOW:
            return window_us_;
        case CHIP_QEI_VELOCITY:
            return static_cast<uint32_t>(velocity_);
        case CHIP_QEI_VELOCITY_CTRL:
            return velocity_running_ ? 1u : 0u;
        case CHIP_QEI_INT_STATUS:
            return status_;
        case CHIP_QEI_INT_MASK:
            return mask_;
        default:
            return 0;
    }
}

void Qei::write_register(uint32_t offset, uint32_t value, unsigned) {
    switch (base() + offset) {
        case CHIP_QEI_CTRL:
            // The position-reset bit acts once and is never stored, so CTRL never reads it back.
            control_ = value & ~CHIP_QEI_CTRL_POSITION_RESET;
            if (value & CHIP_QEI_CTRL_POSITION_RESET) position_ = 0;
            break;
        case CHIP_QEI_POSITION:
            position_ = static_cast<int32_t>(value);
            break;
        case CHIP_QEI_POSITION_LIMIT:
            limit_ = value;
            break;
        case CHIP_QEI_VELOCITY_WINDOW:
            // A new window length takes effect only when the next window starts.
            window_us_ = value;
            break;
        case CHIP_QEI_VELOCITY_CTRL:
            // Any write, even of the same value, restarts the window and discards its partial
            // counts.
            velocity_running_ = value & 1u;
            start_window();
            break;
        case CHIP_QEI_INT_STATUS:
            // Write-one-to-clear: writing 0x1 clears bit 0 only.
            status_ &= ~value;
            break;
        case CHIP_QEI_INT_MASK:
            mask_ = value & 7u;
            break;
        default:
            // Unknown offsets return without touching the interrupt line.
            return;
    }
    update_line();
}

}  // namespace sim::soc
