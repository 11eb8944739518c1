// The motor-control PWM block: four channels with period, duty, polarity and a shared or own time base.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/soc/register_block.h"

namespace sim::soc {

class Clocks;

// What one channel's output does now.
struct PwmOutput {
    uint32_t period = 0;  // counts of its time base
    uint32_t duty = 0;    // counts per period the output is active
    bool running = false;
    bool active_high = false;
    uint32_t prescale = 0;  // the time base counts at core clock >> prescale
    // Fraction of each period the output is high (a stopped output rests at its inactive level).
    double high_fraction() const;
    double frequency_hz() const;
};

class Mcpwm : public RegisterBlock {
  public:
    Mcpwm(Cpu& cpu, Clocks& clocks);
    PwmOutput output(unsigned channel) const;
    // Called after every write that may change an output.
    void on_change(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

  protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, unsigned size) override;
    bool interface_clocked() const override;

  private:
    struct Channel {
        uint32_t period = 0;
        uint32_t duty = 0;
        uint32_t period_ctrl;
        Time started = 0;  // when its counter last left 0
    };
    unsigned timer_of(unsigned channel) const { return (timebase_ & 1u) ? 0 : channel; }
    bool counting(unsigned timer) const;

    Clocks& clocks_;
    uint32_t polarity_ = 0, timebase_ = 0, output_mode_ = 0, running_ = 0;
    std::array<Channel, 4> channels_;
    std::vector<std::function<void()>> listeners_;
};

}  // namespace sim::soc
