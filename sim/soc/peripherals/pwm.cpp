/*
 * Models an MCPWM block with per-channel period, duty and period-control registers, plus shared
 * polarity, output-mode and run bits. A channel takes its period and prescaler from its timer
 * (timer_of) and its duty from itself. It runs only when the interface clock is on, the timer is
 * counting, and the channel's own run and reset bits allow it. write_register snapshots which
 * timers were counting and stamps a start time on each timer that has just begun. The counter
 * register is derived from that start time, and every change listener is notified.
 */
#include "sim/soc/pwm.h"

#include <algorithm>

#include "chip_peripherals.h"
#include "sim/soc/clocks.h"

namespace sim::soc {

double PwmOutput::high_fraction() const {
    // A stopped output, or one with a zero period, rests at the inactive level: 0 for active-high,
    // 1 for active-low.
    if (!running || !period) return active_high ? 0.0 : 1.0;
    // Duty is clamped to the period. Duty 50 of period 200 gives 0.25, or 0.75 when active-low;
    // duty 300 gives 1.0.
    const double active = static_cast<double>(std::min(duty, period)) / period;
    return active_high ? active : 1.0 - active;
}

double PwmOutput::frequency_hz() const {
    // The prescaler divides the core clock by a power of two before dividing by the period.
    return period ? static_cast<double>(kCoreClockHz >> prescale) / period : 0.0;
}

Mcpwm::Mcpwm(Cpu& cpu, Clocks& clocks)
    : RegisterBlock(cpu, CHIP_MCPWM_BASE, 0x100, "mcpwm"), clocks_(clocks) {
    // Every channel starts held in counter reset.
    for (Channel& c : channels_)
        c.period_ctrl = CHIP_MCPWM_PERIOD_CTRL_COUNTER_RESET;
}

bool Mcpwm::interface_clocked() const {
    return clocks_.soc_gate(CHIP_SOC_GATE_MCPWM_PCLK);
}

bool Mcpwm::counting(unsigned timer) const {
    return (running_ & (1u << timer)) &&
           !(channels_[timer].period_ctrl & CHIP_MCPWM_PERIOD_CTRL_COUNTER_RESET) &&
           channels_[timer].period != 0;
}

PwmOutput Mcpwm::output(unsigned channel) const {
    const unsigned timer = timer_of(channel);
    const Channel& own = channels_[channel];
    PwmOutput out;
    out.period = channels_[timer].period;
    out.duty = own.duty;
    out.prescale = (channels_[timer].period_ctrl >> CHIP_MCPWM_PERIOD_CTRL_PRESCALE_SHIFT) & 0xFu;
    out.active_high = polarity_ & (1u << channel);
    out.running = interface_clocked() && counting(timer) && (running_ & (1u << channel)) &&
                  !(own.period_ctrl & CHIP_MCPWM_PERIOD_CTRL_COUNTER_RESET);
    return out;
}

uint32_t Mcpwm::read_register(uint32_t offset) {
    const uint32_t address = base() + offset;
    switch (address) {
        case CHIP_MCPWM_POLARITY:
            return polarity_;
        case CHIP_MCPWM_TIMEBASE:
            return timebase_;
        case CHIP_MCPWM_OUTPUT_MODE:
            return output_mode_;
        case CHIP_MCPWM_RUN_SET:
        case CHIP_MCPWM_RUN_CLEAR:
            return running_;
        default:
            break;
    }
    if (address < CHIP_MCPWM_CHANNEL(0) || address >= CHIP_MCPWM_CHANNEL(CHIP_MCPWM_CHANNEL_COUNT)) return 0;
    // Each channel block spans 0x20 bytes, so 0x44 past channel 0 is channel 2's duty register.
    const unsigned n = (address - CHIP_MCPWM_CHANNEL(0)) / 0x20;
    const Channel& c = channels_[n];
    switch (address - CHIP_MCPWM_CHANNEL(n)) {
        case 0x00:
            return c.period;
        case 0x04:
            return c.duty;
        case 0x08:
            return c.period_ctrl;
        case 0x0C: {
            if (!counting(n)) return 0;
            const uint32_t prescale = (c.period_ctrl >> CHIP_MCPWM_PERIOD_CTRL_PRESCALE_SHIFT) & 0xFu;
            // Elapsed time is converted to prescaled counts and wrapped by the period: 1000 counts
            // with period 256 reads 232.
            const uint64_t counts = (sim_.now() - c.started) * (kCoreClockHz >> prescale) / kSecond;
            return static_cast<uint32_t>(counts % c.period);
        }
        default:
            return 0;
    }
}

void Mcpwm::write_register(uint32_t offset, uint32_t value, unsigned) {
    const uint32_t address = base() + offset;
    // Counting state is captured before the write so that only timers starting because of it get a
    // new start time.
    std::array<bool, 4> was_counting{};
    for (unsigned t = 0; t < 4; ++t)
        was_counting[t] = counting(t);
    switch (address) {
        case CHIP_MCPWM_POLARITY:
            polarity_ = value & 0xFFu;
            break;
        case CHIP_MCPWM_TIMEBASE:
            timebase_ = value & 1u;
            break;
        case CHIP_MCPWM_OUTPUT_MODE:
            output_mode_ = value & 0xFu;
            break;
        case CHIP_MCPWM_RUN_SET:
            running_ |= value & 0xFu;
            break;
        case CHIP_MCPWM_RUN_CLEAR:
            running_ &= ~value;
            break;
        default:
            if (address >= CHIP_MCPWM_CHANNEL(0) && address < CHIP_MCPWM_CHANNEL(CHIP_MCPWM_CHANNEL_COUNT)) {
                const unsigned n = (address - CHIP_MCPWM_CHANNEL(0)) / 0x20;
                Channel& c = channels_[n];
                switch (address - CHIP_MCPWM_CHANNEL(n)) {
                    case 0x00:
                        // Period and duty keep their low 16 bits.
                        c.period = value & 0xFFFFu;
                        break;
                    case 0x04:
                        c.duty = value & 0xFFFFu;
                        break;
                    case 0x08:
                        c.period_ctrl = value;
                        break;
                    default:
                        return;
                }
            } else {
                // Unrecognised addresses return before the start-time update and the listener
                // calls.
                return;
            }
    }
    for (unsigned t = 0; t < 4; ++t)
        if (counting(t) && !was_counting[t]) channels_[t].started = sim_.now();
    for (auto& listener : listeners_)
        listener();
}

}  // namespace sim::soc
