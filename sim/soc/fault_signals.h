// Host signals raised by firmware code (bad pointers, stack overflow, division by zero, illegal
// instructions) become the chip's fault exceptions.
#pragma once

namespace sim::soc {
class Cpu;
void install_fault_signals(Cpu& cpu);
void remove_fault_signals();
}  // namespace sim::soc
