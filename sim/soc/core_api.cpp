// The firmware's core access calls, answered by the processor model.
#include <cstdio>

#include "chip_core.h"
#include "mmio.h"
#include "sim/soc/cpu.h"

using sim::soc::Cpu;

namespace {

// Priorities sit in the top __NVIC_PRIO_BITS of each 8-bit field. Example with 4 bits: the shift
// is 4, so a firmware priority of 5 is stored as 0x50 and read back as 5.
constexpr unsigned kPriorityShift = 8 - __NVIC_PRIO_BITS;
// Cost of one register access on the peripheral bus.
constexpr uint64_t kBusAccessCycles = 2;
// After this many identical reads of one register, each further read stands for a polling step of 1 µs.
constexpr uint32_t kPollingReads = 16;
constexpr uint64_t kPollingStepCycles = 180;

// IRQ numbers are offset by kFirstIrq into the processor's exception numbers, so negative IRQ
// values name system exceptions. Anything outside 1 to kExceptionCount - 1 halts the chip.
int exception_of(IRQn_Type irq) {
    const int e = irq + sim::soc::kFirstIrq;
    if (e < 1 || e >= sim::soc::kExceptionCount) {
        char reason[64];
        snprintf(reason, sizeof reason, "no such interrupt: %d", static_cast<int>(irq));
        Cpu::current().halt(reason);
    }
    return e;
}

// An unmapped address raises a BusError fault, which switches to the fault context and does not
// return here.
uint32_t bus_read(uint32_t address, unsigned size) {
    Cpu& cpu = Cpu::current();
    uint32_t offset = 0;
    sim::soc::Device* device = cpu.bus().find(address, &offset);
    if (!device) cpu.fault(sim::soc::FaultKind::BusError, address);
    const uint32_t value = device->read(offset, size);
    // A loop polling a register that does not change (a status bit, a busy flag) is simulated in coarser
    // steps: a few thousand host-side reads per byte at 230,400 baud would dominate the run for nothing.
    static uint32_t last_address = 0, last_value = 0, repeats = 0;
    // The counters are shared by every read of every width, and any other address or value resets
    // them. The first 17 reads of an unchanging register cost kBusAccessCycles each; from the
    // 18th, repeats exceeds 16 and each read costs kPollingStepCycles.
    repeats = address == last_address && value == last_value ? repeats + 1 : 0;
    last_address = address;
    last_value = value;
    cpu.charge_cycles(repeats > kPollingReads ? kPollingStepCycles : kBusAccessCycles);
    return value;
}

// Writes cost a flat kBusAccessCycles and leave the polling counters alone. A loop that writes
// between polls can therefore still reach the coarse step.
void bus_write(uint32_t address, uint32_t value, unsigned size) {
    Cpu& cpu = Cpu::current();
    uint32_t offset = 0;
    sim::soc::Device* device = cpu.bus().find(address, &offset);
    if (!device) cpu.fault(sim::soc::FaultKind::BusError, address);
    device->write(offset, value, size);
    cpu.charge_cycles(kBusAccessCycles);
}

}  // namespace

extern "C" {

uint32_t SystemCoreClock = static_cast<uint32_t>(sim::soc::kCoreClockHz);

// Calls that can let a waiting interrupt through are followed by a checkpoint: enable, set
// pending, BASEPRI, PRIMASK, WFI and ISB. Calls that only mask or disable skip it.
void NVIC_EnableIRQ(IRQn_Type irq) {
    Cpu& cpu = Cpu::current();
    cpu.set_enabled(exception_of(irq), true);
    cpu.checkpoint();
}

void NVIC_DisableIRQ(IRQn_Type irq) {
    Cpu::current().set_enabled(exception_of(irq), false);
}
uint32_t NVIC_GetEnableIRQ(IRQn_Type irq) {
    return Cpu::current().is_enabled(exception_of(irq));
}

void NVIC_SetPendingIRQ(IRQn_Type irq) {
    Cpu& cpu = Cpu::current();
    cpu.set_pending(exception_of(irq));
    cpu.checkpoint();
}

void NVIC_ClearPendingIRQ(IRQn_Type irq) {
    Cpu::current().clear_pending(exception_of(irq));
}
uint32_t NVIC_GetPendingIRQ(IRQn_Type irq) {
    return Cpu::current().is_pending(exception_of(irq));
}
uint32_t NVIC_GetActive(IRQn_Type irq) {
    return Cpu::current().is_active(exception_of(irq));
}

// The value is shifted into the implemented top bits; bits that spill past 8 are dropped by the
// cast.
void NVIC_SetPriority(IRQn_Type irq, uint32_t priority) {
    Cpu::current().set_priority(exception_of(irq), static_cast<uint8_t>(priority << kPriorityShift));
}

uint32_t NVIC_GetPriority(IRQn_Type irq) {
    return Cpu::current().priority(exception_of(irq)) >> kPriorityShift;
}
void NVIC_SetVector(IRQn_Type irq, chip_vector_t handler) {
    Cpu::current().set_handler(exception_of(irq), handler);
}
chip_vector_t NVIC_GetVector(IRQn_Type irq) {
    return Cpu::current().handler(exception_of(irq));
}

uint32_t __get_BASEPRI(void) {
    return Cpu::current().basepri();
}

// Takes a raw 8-bit priority value, not shifted like NVIC_SetPriority. set_basepri keeps only the
// implemented bits.
void __set_BASEPRI(uint32_t value) {
    Cpu& cpu = Cpu::current();
    cpu.set_basepri(value);
    cpu.checkpoint();
}

// Can only tighten masking: 0 means no masking, and a lower nonzero value masks more. Example:
// with current 0x40, the value 0x20 is applied but 0x60 is ignored; with current 0, any nonzero
// value is applied.
void __set_BASEPRI_MAX(uint32_t value) {
    Cpu& cpu = Cpu::current();
    const uint32_t current = cpu.basepri();
    if (value != 0 && (current == 0 || value < current)) cpu.set_basepri(value);
}

uint32_t __get_PRIMASK(void) {
    return Cpu::current().primask();
}

void __set_PRIMASK(uint32_t value) {
    Cpu& cpu = Cpu::current();
    cpu.set_primask(value & 1);
    cpu.checkpoint();
}

// Masking needs no checkpoint. __enable_irq goes through __set_PRIMASK so that unmasking gets one.
void __disable_irq(void) {
    Cpu::current().set_primask(true);
}
void __enable_irq(void) {
    __set_PRIMASK(0);
}
uint32_t __get_IPSR(void) {
    return Cpu::current().ipsr();
}

void __WFI(void) {
    Cpu& cpu = Cpu::current();
    cpu.wait_for_interrupt();
    cpu.checkpoint();
}

void __DSB(void) {}
void __ISB(void) {
    Cpu::current().checkpoint();
}
// One cycle of simulated time per NOP, so empty delay loops take time.
void __NOP(void) {
    Cpu::current().charge_cycles(1);
}
void __BKPT(uint32_t) {
    Cpu::current().halt("breakpoint");
}
void chip_halt(const char* reason) {
    Cpu::current().halt(reason ? reason : "halted");
}

// The access width is passed to the device; reads are truncated to that width on return.
uint32_t mmio_read32(uint32_t address) {
    return bus_read(address, 4);
}
void mmio_write32(uint32_t address, uint32_t value) {
    bus_write(address, value, 4);
}
uint16_t mmio_read16(uint32_t address) {
    return static_cast<uint16_t>(bus_read(address, 2));
}
void mmio_write16(uint32_t address, uint16_t value) {
    bus_write(address, value, 2);
}
uint8_t mmio_read8(uint32_t address) {
    return static_cast<uint8_t>(bus_read(address, 1));
}
void mmio_write8(uint32_t address, uint8_t value) {
    bus_write(address, value, 1);
}

}  // extern "C"
