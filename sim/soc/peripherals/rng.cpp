#include "sim/soc/rng.h"

#include "chip_peripherals.h"
#include "sim/soc/clocks.h"

namespace sim::soc {

// A seed of its own, so that reading the generator leaves the world's random sequence alone.
Rng::Rng(Cpu& cpu, Clocks& clocks, uint64_t seed)
    : RegisterBlock(cpu, CHIP_HWRNG_BASE, 0x10, "hwrng"),
      clocks_(clocks),
      generator_(static_cast<std::mt19937::result_type>(seed ^ (seed >> 32) ^ 0x5EED0917u)) {}

bool Rng::interface_clocked() const {
    return clocks_.soc_gate(CHIP_SOC_GATE_HWRNG_PCLK);
}

uint32_t Rng::read_register(uint32_t offset) {
    switch (base() + offset) {
        case CHIP_HWRNG_CTRL:
            return control_;
        case CHIP_HWRNG_VALUE:
            return (control_ & CHIP_HWRNG_CTRL_ENABLE) ? generator_() : 0u;
        default:
            return 0;
    }
}

void Rng::write_register(uint32_t offset, uint32_t value, unsigned) {
    if (base() + offset == CHIP_HWRNG_CTRL) control_ = value & CHIP_HWRNG_CTRL_ENABLE;
}

}  // namespace sim::soc
