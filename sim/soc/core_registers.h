// The processor's private peripheral bus (NVIC, SCB, SysTick, DWT, debug) as registers on the bus.
#pragma once

namespace sim::soc {
class Cpu;
void install_core_registers(Cpu& cpu);
void remove_core_registers();
}  // namespace sim::soc
