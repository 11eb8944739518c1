// Simulation-side controls of the scheduler (for tests and the simulator, not for firmware).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::rtos {

// The tick count the next scheduler start begins from (tests start it near the 32-bit wrap); later
// starts begin from 0 again.
void set_initial_tick(uint32_t tick);
// Ticks since start, without wrapping.
uint64_t tick64();
// Context switches so far.
uint64_t context_switches();

// The deepest a task has reached on its host stack, beside the stack size the firmware asked for. Tasks run
// on host stacks: 64-bit code (and the sanitizers in tests) use more than the chip would, so this is host
// usage, not the chip's figure (the target build's size report gives that).
struct HostStackUsage {
    std::string name;
    size_t requested = 0;  // bytes
    size_t used = 0;       // bytes of the host stack ever touched
};
std::vector<HostStackUsage> host_stack_usage();

}  // namespace sim::rtos
