// Common ground of the peripheral models: word registers, an interface clock, bus errors, interrupt lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/soc/bus.h"
#include "sim/soc/cpu.h"

namespace sim::soc {

// A block of 32-bit registers at `base`. Sub-word accesses reach the word that holds them.
class RegisterBlock : public Device {
  public:
    RegisterBlock(Cpu& cpu, uint32_t base, uint32_t size, std::string name);
    ~RegisterBlock() override;
    RegisterBlock(const RegisterBlock&) = delete;
    RegisterBlock& operator=(const RegisterBlock&) = delete;

    uint32_t read(uint32_t offset, unsigned size) final;
    void write(uint32_t offset, uint32_t value, unsigned size) final;

    uint32_t base() const { return base_; }
    const std::string& name() const { return name_; }

  protected:
    virtual uint32_t read_register(uint32_t offset) = 0;
    // `size` is the access width in bytes (the UART data register takes bytes from the DMA).
    virtual void write_register(uint32_t offset, uint32_t value, unsigned size) = 0;
    // Whether the register interface has its clock; without it every access is a bus error.
    virtual bool interface_clocked() const { return true; }

    Cpu& cpu_;
    Simulation& sim_;

  private:
    bool check_access(uint32_t offset);

    uint32_t base_;
    uint32_t size_;
    std::string name_;
};

// Marks register accesses made by a bus master other than the core (the DMA controller) while it lives:
// a bus error is then the master's, not the core's.
class OtherBusMaster {
  public:
    OtherBusMaster();
    ~OtherBusMaster();
    OtherBusMaster(const OtherBusMaster&) = delete;
    OtherBusMaster& operator=(const OtherBusMaster&) = delete;
    // Whether an access in this scope met a bus error (and forgets it).
    bool take_error();
};

// One level-sensitive interrupt line into the core's NVIC; models call update() after every change of the
// condition behind it.
class InterruptLine {
  public:
    InterruptLine(Cpu& cpu, int irq) : cpu_(cpu), irq_(irq) {}
    void update(bool asserted) { cpu_.set_line(kFirstIrq + irq_, asserted); }
    int irq() const { return irq_; }

  private:
    Cpu& cpu_;
    int irq_;
};

}  // namespace sim::soc
