/*
 * Models three pad-control register blocks that feed pin electrical settings into the shared Pins
 * model. HP pads have one register per pin, and each write applies its drive, speed, pull and
 * receiver fields to that pin at once. ULP pads share one settings register per group of four
 * pins, plus a receiver bitmask and per-pin function registers. Pad selection only stores two
 * words.
 */
#include "chip_peripherals.h"
#include "sim/soc/gpio.h"

namespace sim::soc {
namespace {

// Pad fields shared by HP pad registers and ULP pad groups.
void apply_pad_fields(PinSetup& setup, uint32_t value) {
    setup.drive_strength = static_cast<uint8_t>(value & CHIP_PAD_DRIVE_MASK);
    setup.high_speed = value & CHIP_PAD_SPEED;
    const uint32_t pull = (value & CHIP_PAD_PULL_MASK) >> CHIP_PAD_PULL_SHIFT;
    // A pull field of 1 means pull-up and 2 means pull-down; 0 or 3 means no pull.
    setup.pull = pull == 1 ? Pull::Up : pull == 2 ? Pull::Down : Pull::None;
}

}  // namespace

HpPads::HpPads(Cpu& cpu, Pins& pins)
    : RegisterBlock(cpu, CHIP_HP_PAD_BASE, 0x200, "hp pads"), pins_(pins), pads_(CHIP_HP_PIN_COUNT, 0) {}

uint32_t HpPads::read_register(uint32_t offset) {
    // One register per pin: offset 0x10 is pin 4.
    const unsigned pin = offset / 4;
    return pin < pads_.size() ? pads_[pin] : 0;
}

void HpPads::write_register(uint32_t offset, uint32_t value, unsigned) {
    const unsigned pin = offset / 4;
    if (pin >= pads_.size()) return;
    pads_[pin] = value;
    const PinId id{PinDomain::Hp, static_cast<uint8_t>(pin)};
    PinSetup& setup = pins_.chip(id);
    apply_pad_fields(setup, value);
    setup.receiver = value & CHIP_PAD_RECEIVER;
    pins_.chip_changed(id);
}

UlpPads::UlpPads(Cpu& cpu, Pins& pins)
    : RegisterBlock(cpu, CHIP_ULP_PAD_BASE, 0x100, "ulp pads"),
      pins_(pins),
      functions_(CHIP_ULP_PIN_COUNT, 0) {}

uint32_t UlpPads::read_register(uint32_t offset) {
    if (offset == 0x00) return receivers_;
    if (offset >= 0x04 && offset < 0x10) return groups_[(offset - 0x04) / 4];
    if (offset >= 0x40 && (offset - 0x40) / 4 < functions_.size()) return functions_[(offset - 0x40) / 4];
    return 0;
}

void UlpPads::write_register(uint32_t offset, uint32_t value, unsigned) {
    if (offset == 0x00) {
        receivers_ = value;
        // Bit n enables pin n's receiver; every pin is reapplied because any bit may have changed.
        for (unsigned pin = 0; pin < CHIP_ULP_PIN_COUNT; ++pin)
            apply_pin(pin);
    } else if (offset >= 0x04 && offset < 0x10) {
        // Offset 0x08 is group 1, covering pins 4 to 7.
        const unsigned group = (offset - 0x04) / 4;
        groups_[group] = value;
        for (unsigned pin = 4 * group; pin < 4 * group + 4; ++pin)
            apply_pin(pin);
    } else if (offset >= 0x40 && (offset - 0x40) / 4 < functions_.size()) {
        // Function registers keep their low 3 bits and are only stored; no pin is reapplied.
        functions_[(offset - 0x40) / 4] = value & 7u;
    }
}

void UlpPads::apply_pin(unsigned pin) {
    const PinId id{PinDomain::Ulp, static_cast<uint8_t>(pin)};
    PinSetup& setup = pins_.chip(id);
    apply_pad_fields(setup, groups_[pin / 4]);
    setup.receiver = receivers_ & (1u << pin);
    pins_.chip_changed(id);
}

PadSelection::PadSelection(Cpu& cpu)
    : RegisterBlock(cpu, CHIP_PAD_SELECT_0 & ~0xFFu, 0x20, "pad selection") {}

uint32_t PadSelection::read_register(uint32_t offset) {
    if (offset == CHIP_PAD_SELECT_0 - base()) return values_[0];
    if (offset == CHIP_PAD_SELECT_1 - base()) return values_[1];
    return 0;
}

void PadSelection::write_register(uint32_t offset, uint32_t value, unsigned) {
    if (offset == CHIP_PAD_SELECT_0 - base()) values_[0] = value;
    if (offset == CHIP_PAD_SELECT_1 - base()) values_[1] = value;
}

}  // namespace sim::soc
