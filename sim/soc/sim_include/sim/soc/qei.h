// The quadrature decoder of the rotary encoder: a position counter with a limit, a velocity window timer
// and their interrupts. The world turns the knob through turn().
#pragma once

#include <cstdint>
#include <vector>

#include "sim/soc/register_block.h"

namespace sim::soc {

class Clocks;

class Qei : public RegisterBlock {
  public:
    Qei(Cpu& cpu, Clocks& clocks);
    ~Qei() override;

    // Counts `steps` (negative: the other way) at once, or one step every `interval` (the first after one
    // interval). Steps are lost while the decoder has no clock or no encoder mode.
    void turn(int steps);
    void turn(int steps, Time interval);
    int32_t position() const { return position_; }

  protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, unsigned size) override;
    bool interface_clocked() const override;

  private:
    void step(int direction);
    void start_window();
    void window_ended();
    void update_line() { line_.update((status_ & ~mask_) != 0); }

    Clocks& clocks_;
    uint32_t control_ = 0, limit_ = 0, window_us_ = 0, status_ = 0, mask_ = 7;
    int32_t position_ = 0, velocity_ = 0, window_count_ = 0;
    uint32_t window_steps_ = 0;
    bool velocity_running_ = false;
    Simulation::EventId window_event_ = 0;
    std::vector<Simulation::EventId> steps_;
    InterruptLine line_;
};

}  // namespace sim::soc
