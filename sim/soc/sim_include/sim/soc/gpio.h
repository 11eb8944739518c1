// GPIO register models: the HP and ULP EGPIO ports with their pin-interrupt slots, the pad configuration
// blocks, and the always-on (UULP) pins with their interrupt block.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/soc/pins.h"
#include "sim/soc/register_block.h"

namespace sim::soc {

class Clocks;

// An EGPIO port: per-pin configuration and data registers, and eight edge-interrupt slots.
class EgpioPort : public RegisterBlock {
  public:
    // HP: slot n raises its own interrupt line; ULP: the eight slots share one line.
    EgpioPort(Cpu& cpu, Pins& pins, Clocks& clocks, PinDomain domain);

  protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, unsigned size) override;
    bool interface_clocked() const override;

  private:
    struct Slot {
        uint32_t control = 0;
        uint32_t status = 0;
        bool masked = true;
        bool asserted() const { return !masked && (status & 1u); }
    };
    static constexpr unsigned kSlots = 8;

    void edge(uint8_t pin, bool rising);
    void update_lines();
    void apply_pin(unsigned pin);

    Pins& pins_;
    Clocks& clocks_;
    PinDomain domain_;
    std::vector<uint32_t> config_;
    std::vector<uint32_t> data_;
    std::array<Slot, kSlots> slots_{};
    std::vector<InterruptLine> lines_;
};

// HP pad registers, one per pin.
class HpPads : public RegisterBlock {
  public:
    HpPads(Cpu& cpu, Pins& pins);

  protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, unsigned size) override;

  private:
    Pins& pins_;
    std::vector<uint32_t> pads_;
};

// ULP pads: receiver enables, pad groups of four pins, and the ULP peripheral function per pin.
class UlpPads : public RegisterBlock {
  public:
    UlpPads(Cpu& cpu, Pins& pins);
    uint8_t peripheral_function(unsigned pin) const { return static_cast<uint8_t>(functions_.at(pin) & 7u); }

  protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, unsigned size) override;

  private:
    void apply_pin(unsigned pin);

    Pins& pins_;
    uint32_t receivers_ = 0;
    std::array<uint32_t, 3> groups_{};
    std::vector<uint32_t> functions_;
};

// Which SoC pads belong to the application core (two registers; kept, without simulated effect).
class PadSelection : public RegisterBlock {
  public:
    explicit PadSelection(Cpu& cpu);
    uint32_t value(unsigned index) const { return values_.at(index); }

  protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, unsigned size) override;

  private:
    std::array<uint32_t, 2> values_{};
};

// The always-on pins: configuration per pin and the input register.
class UulpPins : public RegisterBlock {
  public:
    UulpPins(Cpu& cpu, Pins& pins);

  protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, unsigned size) override;

  private:
    Pins& pins_;
    std::array<uint32_t, 4> config_{};
};

// The always-on pins' interrupt block: per-pin edge selection, mask, status and clear.
class UulpInterrupts : public RegisterBlock {
  public:
    UulpInterrupts(Cpu& cpu, Pins& pins);
    // Raises the status bit of the source that is not wired on this board (for fault tests).
    void raise_not_present();

  protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, unsigned size) override;

  private:
    void edge(uint8_t pin, bool rising);
    void update_line() { line_.update((status_ & ~masked_) != 0); }

    uint32_t masked_;
    uint32_t status_ = 0;
    uint32_t edges_ = 0;
    InterruptLine line_;
};

}  // namespace sim::soc
