// The port layer on the simulated core: yields through PendSV, critical sections on BASEPRI, and the
// default of the application's run-time counter.
#include "kernel.h"

using sim::rtos::Scheduler;

extern "C" {

// Core cycles, the unit the board's interrupt-time total uses too; read from the clock directly because a
// register read would take simulated time inside a context switch.
__attribute__((weak)) uint32_t ulApplicationGetRunTimeCounterValue(void) {
    return static_cast<uint32_t>(sim::soc::Cpu::current().cycles());
}

void vPortYield(void) {
    Scheduler& s = Scheduler::get();
    if (s.in_isr()) {
        s.cpu().set_pending(sim::soc::kPendSv);
        return;
    }
    s.yield(true);
}

void vPortEnterCritical(void) {
    Scheduler::get().enter_critical();
}
void vPortExitCritical(void) {
    Scheduler::get().exit_critical();
}

uint32_t ulPortRaiseBASEPRI(void) {
    sim::soc::Cpu& cpu = Scheduler::get().cpu();
    const uint32_t previous = cpu.basepri();
    if (previous == 0 || previous > configMAX_SYSCALL_INTERRUPT_PRIORITY)
        cpu.set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    return previous;
}

void vPortSetBASEPRI(uint32_t value) {
    sim::soc::Cpu& cpu = Scheduler::get().cpu();
    cpu.set_basepri(value);
    cpu.checkpoint();
}

BaseType_t xPortIsInsideInterrupt(void) {
    return Scheduler::get().in_isr() ? pdTRUE : pdFALSE;
}

}  // extern "C"
