// The application core's random generator: a fresh 32-bit value per read while it runs, deterministic from
// the simulation's seed.
#pragma once

#include <random>

#include "sim/soc/register_block.h"

namespace sim::soc {

class Clocks;

class Rng : public RegisterBlock {
  public:
    Rng(Cpu& cpu, Clocks& clocks, uint64_t seed);

  protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, unsigned size) override;
    bool interface_clocked() const override;

  private:
    Clocks& clocks_;
    uint32_t control_ = 0;
    std::mt19937 generator_;
};

}  // namespace sim::soc
