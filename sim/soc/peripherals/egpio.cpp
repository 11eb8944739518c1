/*
 * Models a GPIO port for either the HP or the ULP pin domain. Per-pin config and data registers
 * lie at 16-byte strides from offset 0, and edge-interrupt slots at 8-byte strides from 0x1200.
 * Pin writes push direction, function and output level into the shared Pins model through
 * apply_pin. Pins calls edge for each input change in this domain, which latches pending status in
 * matching unmasked slots. The HP port drives one interrupt line per slot, while the ULP port ORs
 * every slot onto a single line.
 */
#include "chip_peripherals.h"
#include "sim/soc/clocks.h"
#include "sim/soc/gpio.h"

namespace sim::soc {
namespace {

constexpr uint32_t kSlotBase = 0x1200;
// Only these status bits are stored and readable; the mask and unmask bits act as commands on the
// slot's masked flag.
constexpr uint32_t kStatusFlags =
    CHIP_GPIO_SLOT_STATUS_PENDING | CHIP_GPIO_SLOT_STATUS_ROSE | CHIP_GPIO_SLOT_STATUS_FELL;

bool is_hp(PinDomain domain) {
    return domain == PinDomain::Hp;
}

}  // namespace

EgpioPort::EgpioPort(Cpu& cpu, Pins& pins, Clocks& clocks, PinDomain domain)
    : RegisterBlock(cpu, is_hp(domain) ? CHIP_HP_GPIO_BASE : CHIP_ULP_GPIO_BASE, 0x1400,
                    is_hp(domain) ? "hp gpio" : "ulp gpio"),
      pins_(pins),
      clocks_(clocks),
      domain_(domain) {
    const unsigned count = is_hp(domain) ? CHIP_HP_PIN_COUNT : CHIP_ULP_PIN_COUNT;
    // Every pin starts configured as an input with its output data at 0.
    config_.assign(count, CHIP_GPIO_CONFIG_DIRECTION_INPUT);
    data_.assign(count, 0);
    if (is_hp(domain)) {
        for (unsigned slot = 0; slot < kSlots; ++slot)
            lines_.emplace_back(cpu, CHIP_IRQ_HP_GPIO_SLOT0 + slot);
    } else {
        lines_.emplace_back(cpu, CHIP_IRQ_ULP_GPIO);
    }
    pins_.on_edge(domain, [this](uint8_t pin, bool rising) { edge(pin, rising); });
}

bool EgpioPort::interface_clocked() const {
    return is_hp(domain_) ? clocks_.soc_gate(CHIP_SOC_GATE_EGPIO_CLK)
                          : clocks_.ulp_gate(CHIP_ULP_GATE_EGPIO_CLK_EN);
}

uint32_t EgpioPort::read_register(uint32_t offset) {
    if (offset >= kSlotBase) {
        // Offset 0x1210 addresses slot 2's control word, and 0x1214 addresses its status.
        const unsigned slot = (offset - kSlotBase) / 8;
        if (slot >= kSlots) return 0;
        return (offset % 8 == 0) ? slots_[slot].control : (slots_[slot].status & kStatusFlags);
    }
    // Offset 0x34 is pin 3's second register, which reads the resolved input from Pins rather than
    // the data written to it.
    const unsigned pin = offset / 16;
    if (pin >= config_.size()) return 0;
    switch (offset % 16) {
        case 0:
            return config_[pin];
        case 4:
            return pins_.input({domain_, static_cast<uint8_t>(pin)}) ? 1u : 0u;
        default:
            return 0;
    }
}

void EgpioPort::write_register(uint32_t offset, uint32_t value, unsigned) {
    if (offset >= kSlotBase) {
        const unsigned slot = (offset - kSlotBase) / 8;
        if (slot >= kSlots) return;
        Slot& s = slots_[slot];
        if (offset % 8 == 0) {
            s.control = value;
        } else {
            // Status flags are write-one-to-clear. If mask and unmask are both written, unmask is
            // applied last and the slot ends unmasked.
            s.status &= ~(value & kStatusFlags);
            if (value & CHIP_GPIO_SLOT_STATUS_MASK) s.masked = true;
            if (value & CHIP_GPIO_SLOT_STATUS_UNMASK) s.masked = false;
        }
        update_lines();
        return;
    }
    const unsigned pin = offset / 16;
    if (pin >= config_.size()) return;
    switch (offset % 16) {
        case 0:
            config_[pin] = value;
            break;
        case 4:
            data_[pin] = value & 1u;
            break;
        default:
            return;
    }
    apply_pin(pin);
}

void EgpioPort::apply_pin(unsigned pin) {
    const PinId id{domain_, static_cast<uint8_t>(pin)};
    PinSetup& setup = pins_.chip(id);
    // A clear direction-input bit makes the pin an output.
    setup.output = !(config_[pin] & CHIP_GPIO_CONFIG_DIRECTION_INPUT);
    setup.function =
        static_cast<uint8_t>((config_[pin] & CHIP_GPIO_CONFIG_MODE_MASK) >> CHIP_GPIO_CONFIG_MODE_SHIFT);
    setup.output_high = data_[pin] != 0;
    pins_.chip_changed(id);
}

void EgpioPort::edge(uint8_t pin, bool rising) {
    if (!interface_clocked()) return;  // the edge detectors run on the port clock
    bool any = false;
    for (Slot& slot : slots_) {
        // The slot's pin number is port × 16 + pin, so port 1, pin 5 matches pin 21.
        const unsigned slot_pin =
            ((slot.control & CHIP_GPIO_SLOT_PORT_MASK) >> CHIP_GPIO_SLOT_PORT_SHIFT) * 16 +
            ((slot.control & CHIP_GPIO_SLOT_PIN_MASK) >> CHIP_GPIO_SLOT_PIN_SHIFT);
        if (slot.masked || slot_pin != pin) continue;
        // A slot latches an edge only if it is enabled for that edge's direction.
        if (!(slot.control & (rising ? CHIP_GPIO_SLOT_RISE : CHIP_GPIO_SLOT_FALL))) continue;
        slot.status |= CHIP_GPIO_SLOT_STATUS_PENDING |
                       (rising ? CHIP_GPIO_SLOT_STATUS_ROSE : CHIP_GPIO_SLOT_STATUS_FELL);
        any = true;
    }
    if (any) update_lines();
}

void EgpioPort::update_lines() {
    if (is_hp(domain_)) {
        for (unsigned slot = 0; slot < kSlots; ++slot)
            lines_[slot].update(slots_[slot].asserted());
        return;
    }
    bool asserted = false;
    for (const Slot& slot : slots_)
        asserted |= slot.asserted();
    lines_[0].update(asserted);
}

}  // namespace sim::soc
