// Simulation-side controls of the scheduler (for tests and the simulator, not for firmware).
#pragma once

#include <cstdint>

namespace sim::rtos {

// The tick count the next scheduler start begins from (tests start it near the 32-bit wrap); later
// starts begin from 0 again.
void set_initial_tick(uint32_t tick);
// Ticks since start, without wrapping.
uint64_t tick64();
// Context switches so far.
uint64_t context_switches();

}  // namespace sim::rtos
