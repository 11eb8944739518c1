// The DMA controller: 32 channels with descriptors in the core's memory, peripheral request lines,
// software requests, done flags and their interrupt.
//
// A channel moves one item per step while its peripheral requests and the request is not masked, so a
// transfer to or from a UART runs at the pace of the UART's FIFO (and so of the wire and of flow control).
// Software-requested (memory) transfers complete after the time their items take on the bus.
#pragma once

#include <array>
#include <cstdint>

#include "sim/soc/register_block.h"

namespace sim::soc {

class Clocks;

class Dma : public RegisterBlock {
  public:
    Dma(Cpu& cpu, Clocks& clocks);
    ~Dma() override;

    // A peripheral's request line for `channel`.
    void set_request(unsigned channel, bool active);

    bool channel_enabled(unsigned channel) const { return enabled_ & (1u << channel); }
    uint32_t done_flags() const { return done_; }
    bool bus_error() const { return error_; }

  protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, unsigned size) override;
    bool interface_clocked() const override;

  private:
    bool runnable(unsigned channel) const;
    void kick();
    void service(unsigned channel);
    void run_software(unsigned channel);
    uint8_t* descriptor(unsigned channel);
    bool transfer_item(unsigned channel);
    bool move(uint32_t from, uint32_t to, unsigned size);
    void complete(unsigned channel);
    // Stops the channel on an error and raises the error interrupt; returns false for the caller to pass on.
    bool fail(unsigned channel, const char* why);

    Clocks& clocks_;
    uint32_t config_ = 0, base_pointer_ = 0, useburst_ = 0, request_mask_ = 0, enabled_ = 0, alternate_ = 0,
             priority_ = 0, done_ = 0;
    bool error_ = false;
    uint32_t requests_ = 0;
    uint32_t servicing_ = 0;
    std::array<Simulation::EventId, 32> software_{};
    InterruptLine done_line_, error_line_;
};

}  // namespace sim::soc
