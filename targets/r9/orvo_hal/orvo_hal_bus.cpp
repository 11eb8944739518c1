/*
 * Switches peripheral clock gates through a table built at compile time that maps each bus value
 * to its gate's set register, clear register and bit. Enabling and disabling check the gate's
 * current state before writing, so switching a gate twice is a fatal check.
 */
#include "orvo_hal_bus.h"

#include <array>

#include "mmio.h"
#include "orvo/core/check.h"
#include "orvo/core/kernel.h"

namespace {

struct Gate {
    uint32_t set;    // write 1s to turn on; reads back the gates that are on
    uint32_t clear;  // write 1s to turn off
    uint32_t mask;
};

constexpr Gate gate_of(uint32_t bus) {
    if (bus < CHIP_SOC_GATE_COUNT) {
        const uint32_t group = CHIP_SOC_CLK_GATE_GROUP(bus);
        return {CHIP_SOC_CLK_ENABLE_SET(group), CHIP_SOC_CLK_ENABLE_CLEAR(group),
                CHIP_SOC_CLK_GATE_MASK(bus)};
    }
    // ULP gates share one register pair, e.g. bus CHIP_SOC_GATE_COUNT + 2 gives mask 1u << 2.
    return {CHIP_ULP_CLK_ENABLE_SET, CHIP_ULP_CLK_ENABLE_CLEAR, 1u << (bus - CHIP_SOC_GATE_COUNT)};
}

constexpr auto kGates = [] {
    std::array<Gate, OrvoHalBusMAX> gates{};
    for (uint32_t bus = 0; bus < OrvoHalBusMAX; bus++)
        gates[bus] = gate_of(bus);
    return gates;
}();

const Gate& checked_gate(OrvoHalBus bus) {
    orvo_check(bus < OrvoHalBusMAX);
    const Gate& gate = kGates[bus];
    // A zero mask means the value names no gate bit.
    orvo_check(gate.mask);
    return gate;
}

}  // namespace

extern "C" {

void orvo_hal_bus_enable(OrvoHalBus bus) {
    const Gate& gate = checked_gate(bus);
    // Keeps the state check and the write together, with no other switch between them.
    orvo::CriticalSection critical;
    orvo_check(!(mmio_read32(gate.set) & gate.mask));
    mmio_write32(gate.set, gate.mask);
}

void orvo_hal_bus_disable(OrvoHalBus bus) {
    const Gate& gate = checked_gate(bus);
    orvo::CriticalSection critical;
    orvo_check(mmio_read32(gate.set) & gate.mask);
    mmio_write32(gate.clear, gate.mask);
}

bool orvo_hal_bus_is_enabled(OrvoHalBus bus) {
    const Gate& gate = checked_gate(bus);
    return mmio_read32(gate.set) & gate.mask;
}

}  // extern "C"
