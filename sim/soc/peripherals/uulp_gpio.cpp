/*
 * Models the always-on pin block and its interrupt controller. UulpPins keeps four configuration
 * words, one per pin. Each write becomes a pin setup (function, receiver, output drive and level)
 * handed to the pin model, and a read of the input offset gathers the pin levels into a bitmask.
 * UulpInterrupts listens for pin edges and latches a status bit when the pin's source is unmasked
 * and that edge direction is enabled. Its registers set and clear the mask, clear status bits and
 * choose the edges.
 */
#include "chip_peripherals.h"
#include "sim/soc/gpio.h"

namespace sim::soc {
namespace {

constexpr uint32_t kUulpBlockBase = 0x24048600u;
// Offsets are taken from the block base because the bus hands the block offsets within its range.
constexpr uint32_t kConfigOffset = CHIP_UULP_GPIO_CONFIG(0) - kUulpBlockBase;
constexpr uint32_t kInputOffset = CHIP_UULP_GPIO_INPUT - kUulpBlockBase;
constexpr uint32_t kPinSources = 0x1Eu;  // bits 1-4 for pins 0-3; the absent source (bit 5) has no mask

}  // namespace

UulpPins::UulpPins(Cpu& cpu, Pins& pins)
    : RegisterBlock(cpu, kUulpBlockBase, 0x40, "uulp pins"), pins_(pins) {
    // Pins start with output disabled; the pin model hears nothing until the first write.
    config_.fill(CHIP_UULP_CONFIG_OUTPUT_DISABLE);
}

uint32_t UulpPins::read_register(uint32_t offset) {
    if (offset == kInputOffset) {
        uint32_t levels = 0;
        for (uint8_t pin = 0; pin < CHIP_UULP_PIN_COUNT; ++pin)
            if (pins_.input({PinDomain::Uulp, pin})) levels |= 1u << pin;
        return levels;
    }
    // One word per pin: kConfigOffset + 8 reads pin 2.
    if (offset >= kConfigOffset && offset < kConfigOffset + 16) return config_[(offset - kConfigOffset) / 4];
    return 0;
}

void UulpPins::write_register(uint32_t offset, uint32_t value, unsigned) {
    if (offset < kConfigOffset || offset >= kConfigOffset + 16) return;
    const unsigned pin = (offset - kConfigOffset) / 4;
    config_[pin] = value;
    const PinId id{PinDomain::Uulp, static_cast<uint8_t>(pin)};
    PinSetup& setup = pins_.chip(id);
    setup.function = static_cast<uint8_t>(value & CHIP_UULP_CONFIG_FUNCTION_MASK);
    setup.receiver = value & CHIP_UULP_CONFIG_ENABLE;
    // Driving needs the enable bit and a clear output-disable bit, while the enable bit alone
    // turns on the receiver.
    setup.output = (value & CHIP_UULP_CONFIG_ENABLE) && !(value & CHIP_UULP_CONFIG_OUTPUT_DISABLE);
    setup.output_high = value & CHIP_UULP_CONFIG_OUTPUT_VALUE;
    pins_.chip_changed(id);
}

UulpInterrupts::UulpInterrupts(Cpu& cpu, Pins& pins)
    : RegisterBlock(cpu, CHIP_UULP_INT_BASE, 0x20, "uulp interrupts"),
      masked_(kPinSources),
      line_(cpu, CHIP_IRQ_UULP_GPIO) {
    pins.on_edge(PinDomain::Uulp, [this](uint8_t pin, bool rising) { edge(pin, rising); });
}

void UulpInterrupts::raise_not_present() {
    status_ |= CHIP_UULP_INT_NOT_PRESENT;
    update_line();
}

uint32_t UulpInterrupts::read_register(uint32_t offset) {
    switch (offset) {
        case 0x00:
            return masked_;
        case 0x08:
            return status_;
        case 0x10:
            return edges_;
        default:
            return 0;
    }
}

void UulpInterrupts::write_register(uint32_t offset, uint32_t value, unsigned) {
    switch (offset) {
        case 0x00:
            // Offset 0 sets mask bits and offset 4 clears them, both limited to the pin sources;
            // reading offset 0 returns the mask.
            masked_ |= value & kPinSources;
            break;
        case 0x04:
            masked_ &= ~(value & kPinSources);
            break;
        case 0x0C:
            status_ &= ~value;
            break;
        case 0x10:
            edges_ = value;
            break;
        default:
            return;
    }
    update_line();
}

void UulpInterrupts::edge(uint8_t pin, bool rising) {
    // Pin n's source is bit n+1; edges_ enables rising edges in bit n and falling edges in bit
    // n+8, so edges_ 0x100 lets only a falling edge on pin 0 latch status bit 1.
    const uint32_t bit = 1u << (pin + 1);
    if (masked_ & bit) return;
    if (!(edges_ & (rising ? 1u << pin : 1u << (pin + 8)))) return;
    status_ |= bit;
    update_line();
}

}  // namespace sim::soc
