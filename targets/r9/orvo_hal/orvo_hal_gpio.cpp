/*
 * Configures pins on three kinds of port and dispatches their edge interrupts. HP and ULP pins are
 * set up through a pad register and a port configuration register, and each always-on (UULP) pin
 * through its own configuration register. Configuration, interrupt additions and interrupt
 * removals all run under a critical section. HP and ULP interrupts use eight hardware slots per
 * port, recorded in gpio_interrupt and found again by pin address; each UULP pin has a fixed entry
 * indexed by pin number. The vector handlers look up the entry, call its callback and then clear
 * the hardware flags.
 */
#include "orvo_hal_gpio.h"

#include "chip_peripherals.h"
#include "mmio.h"
#include "orvo/core/check.h"
#include "orvo/core/kernel.h"
#include "orvo_hal_vectors.h"

namespace {

// Hardware interrupt slots per HP or ULP port. A ninth interrupt added on one port crashes.
constexpr unsigned kSlots = 8;
constexpr unsigned kUulpPins = CHIP_UULP_PIN_COUNT;
// Writing these to a slot's status clears its pending, rose and fell flags.
constexpr uint32_t kSlotFlags =
    CHIP_GPIO_SLOT_STATUS_PENDING | CHIP_GPIO_SLOT_STATUS_ROSE | CHIP_GPIO_SLOT_STATUS_FELL;

// One HP or ULP slot. gpio identifies the owner by address for removal, and a null callback marks
// the slot free. The fields are volatile because interrupt handlers read them.
struct GpioHpUlpInterrupt {
    const GpioPin* volatile gpio;
    volatile GpioExtiCallback callback;
    void* volatile context;
};

struct GpioUulpInterrupt {
    volatile GpioExtiCallback callback;
    void* volatile context;
};

struct GpioInterrupt {
    // Indexed directly by GpioType, so only HP (0) and ULP (1) may index it.
    GpioHpUlpInterrupt hp_ulp[2][kSlots];  // [GpioTypeHp or GpioTypeUlp][slot]
    GpioUulpInterrupt uulp[kUulpPins];
};

// Zero-initialised, so every slot starts free.
GpioInterrupt gpio_interrupt;

// Only HP has its own base; every other type maps to the ULP port, so callers must pass HP or ULP.
uint32_t port_base(GpioType type) {
    return type == GpioTypeHp ? CHIP_HP_GPIO_BASE : CHIP_ULP_GPIO_BASE;
}

// Returns 0 for an unknown type, which lets check_pin accept no pin of that type.
uint32_t pin_count(GpioType type) {
    switch (type) {
        case GpioTypeHp:
            return CHIP_HP_PIN_COUNT;
        case GpioTypeUlp:
            return CHIP_ULP_PIN_COUNT;
        case GpioTypeUulp:
            return kUulpPins;
    }
    return 0;
}

void check_pin(const GpioPin* gpio) {
    orvo_check(gpio);
    orvo_check(gpio->type <= GpioTypeUulp);
    orvo_check(gpio->pin < pin_count(gpio->type));
}

// Clears drive strength, speed and pull, then sets the speed bit for high speed and the pull in
// its field. Drive strength is left at zero.
uint32_t pad_fields(uint32_t value, GpioPull pull, GpioSpeed speed) {
    value &= ~(CHIP_PAD_DRIVE_MASK | CHIP_PAD_SPEED | CHIP_PAD_PULL_MASK);
    if (speed == GpioSpeedHigh) value |= CHIP_PAD_SPEED;
    return value | ((static_cast<uint32_t>(pull) << CHIP_PAD_PULL_SHIFT) & CHIP_PAD_PULL_MASK);
}

// Keeps the rest of the configuration register but replaces the mux mode with alt_fn, then sets
// the direction for the mode.
void port_setup(const GpioPin* gpio, GpioMode mode, GpioAltFn alt_fn) {
    const uint32_t config = CHIP_GPIO_PIN_CONFIG(port_base(gpio->type), gpio->pin);
    uint32_t value =
        (mmio_read32(config) & ~CHIP_GPIO_CONFIG_MODE_MASK) |
        ((static_cast<uint32_t>(alt_fn) << CHIP_GPIO_CONFIG_MODE_SHIFT) & CHIP_GPIO_CONFIG_MODE_MASK);
    switch (mode) {
        case GpioModeInput:
            value |= CHIP_GPIO_CONFIG_DIRECTION_INPUT;
            break;
        case GpioModeOutputPushPull:
            value &= ~CHIP_GPIO_CONFIG_DIRECTION_INPUT;
            break;
        case GpioModeOutputOpenDrain:
            // Released until written: a later write of 0 turns the driver on with the 0 prepared here.
            value |= CHIP_GPIO_CONFIG_DIRECTION_INPUT;
            break;
        default:
            orvo_crash();
    }
    mmio_write32(config, value);
    // The data register gets its 0 only after the configuration write, while the pin is still an
    // input.
    if (mode == GpioModeOutputOpenDrain)
        mmio_write32(CHIP_GPIO_PIN_DATA(port_base(gpio->type), gpio->pin), 0);
}

// Enables the always-on pin and sets its function. For open drain the output stays disabled with
// an output value of 0, so enabling the output later drives the line low.
void uulp_setup(const GpioPin* gpio, GpioMode mode, GpioAltFn alt_fn) {
    const uint32_t config = CHIP_UULP_GPIO_CONFIG(gpio->pin);
    uint32_t value = (mmio_read32(config) & ~CHIP_UULP_CONFIG_FUNCTION_MASK) | CHIP_UULP_CONFIG_ENABLE |
                     (static_cast<uint32_t>(alt_fn) & CHIP_UULP_CONFIG_FUNCTION_MASK);
    switch (mode) {
        case GpioModeInput:
            value |= CHIP_UULP_CONFIG_OUTPUT_DISABLE;
            break;
        case GpioModeOutputPushPull:
            value &= ~CHIP_UULP_CONFIG_OUTPUT_DISABLE;
            break;
        case GpioModeOutputOpenDrain:
            value = (value | CHIP_UULP_CONFIG_OUTPUT_DISABLE) & ~CHIP_UULP_CONFIG_OUTPUT_VALUE;
            break;
        default:
            orvo_crash();
    }
    mmio_write32(config, value);
}

// Takes the first slot whose callback is null. Nothing checks for duplicates, so adding the same
// pin twice uses two slots.
void hp_ulp_add(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx) {
    GpioHpUlpInterrupt* slots = gpio_interrupt.hp_ulp[gpio->type];
    unsigned slot = 0;
    while (slot < kSlots && slots[slot].callback != nullptr)
        slot++;
    if (slot == kSlots) orvo_crash("Maximum HP/ULP interrupt count exceeded");

    uint32_t edges = 0;
    switch (cond) {
        case GpioConditionRise:
            edges = CHIP_GPIO_SLOT_RISE;
            break;
        case GpioConditionFall:
            edges = CHIP_GPIO_SLOT_FALL;
            break;
        case GpioConditionRiseFall:
            edges = CHIP_GPIO_SLOT_RISE | CHIP_GPIO_SLOT_FALL;
            break;
        default:
            orvo_crash();
    }
    // The entry is stored before the slot is armed, so the first interrupt already finds the
    // callback.
    slots[slot].gpio = gpio;
    slots[slot].callback = cb;
    slots[slot].context = ctx;

    const uint32_t base = port_base(gpio->type);
    // The slot names the pin by port = pin >> 4 and pin within port = pin & 0xF. For example, pin
    // 21 gives port 1, pin 5.
    const uint32_t control =
        ((static_cast<uint32_t>(gpio->pin >> 4) << CHIP_GPIO_SLOT_PORT_SHIFT) & CHIP_GPIO_SLOT_PORT_MASK) |
        ((static_cast<uint32_t>(gpio->pin & 0xF) << CHIP_GPIO_SLOT_PIN_SHIFT) & CHIP_GPIO_SLOT_PIN_MASK) |
        edges;
    mmio_write32(CHIP_GPIO_SLOT_CONTROL(base, slot), control);
    // The slot is unmasked last, once its control register holds the pin and the edges.
    mmio_write32(CHIP_GPIO_SLOT_STATUS(base, slot), CHIP_GPIO_SLOT_STATUS_UNMASK);
}

// Finds the slot by pin address; a pin that was never added crashes.
void hp_ulp_remove(const GpioPin* gpio) {
    GpioHpUlpInterrupt* slots = gpio_interrupt.hp_ulp[gpio->type];
    unsigned slot = 0;
    while (slot < kSlots && slots[slot].gpio != gpio)
        slot++;
    if (slot == kSlots) orvo_crash("HP/ULP Gpio not configured as interrupt source");

    const uint32_t base = port_base(gpio->type);
    // The slot is masked and its edges cleared in hardware before the entry is freed.
    mmio_write32(CHIP_GPIO_SLOT_STATUS(base, slot), CHIP_GPIO_SLOT_STATUS_MASK);
    mmio_clear_bits32(CHIP_GPIO_SLOT_CONTROL(base, slot), CHIP_GPIO_SLOT_RISE | CHIP_GPIO_SLOT_FALL);
    slots[slot].gpio = nullptr;
    slots[slot].callback = nullptr;
    slots[slot].context = nullptr;
}

// Rising-edge bits are the pins in the low byte, and falling-edge bits are the same pins shifted
// up by 8. For example, pin 2 on both edges gives 0x0404.
uint32_t uulp_edge_bits(uint8_t pin, GpioCondition cond) {
    const uint32_t bit = 1u << pin;
    switch (cond) {
        case GpioConditionRise:
            return bit;
        case GpioConditionFall:
            return bit << 8;
        case GpioConditionRiseFall:
            return bit | (bit << 8);
        default:
            orvo_crash();
    }
}

void uulp_add(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx) {
    orvo_assert(gpio->pin < kUulpPins);
    const uint32_t edges = uulp_edge_bits(gpio->pin, cond);
    gpio_interrupt.uulp[gpio->pin].callback = cb;
    gpio_interrupt.uulp[gpio->pin].context = ctx;
    mmio_set_bits32(CHIP_UULP_INT_EDGE, edges);
    // UULP mask and status bits sit one above the pin number, so pin 0 uses bit 1.
    mmio_write32(CHIP_UULP_INT_UNMASK, 1u << (gpio->pin + 1));
}

void uulp_remove(const GpioPin* gpio) {
    orvo_assert(gpio->pin < kUulpPins);
    // Clears both edges, whatever condition was added.
    mmio_clear_bits32(CHIP_UULP_INT_EDGE, uulp_edge_bits(gpio->pin, GpioConditionRiseFall));
    mmio_write32(CHIP_UULP_INT_MASK, 1u << (gpio->pin + 1));
    gpio_interrupt.uulp[gpio->pin].callback = nullptr;
    gpio_interrupt.uulp[gpio->pin].context = nullptr;
}

// The callback is read once into a local, and the flags are cleared after it returns even if it
// removed itself.
void call_slot(GpioType type, unsigned slot) {
    const GpioHpUlpInterrupt& entry = gpio_interrupt.hp_ulp[type][slot];
    if (const GpioExtiCallback callback = entry.callback) callback(entry.context);
    // Writing the pending, rose and fell bits acknowledges the slot.
    mmio_write32(CHIP_GPIO_SLOT_STATUS(port_base(type), slot), kSlotFlags);
}

}  // namespace

// Each HP slot has its own vector, so the slot number comes from the vector, not from a status
// read.
void orvo_hal_gpio_hp_slot_handler(unsigned slot) {
    call_slot(GpioTypeHp, slot);
}

// ULP slots share one vector, so every pending slot is served in slot order.
void orvo_hal_gpio_ulp_handler(void) {
    for (unsigned slot = 0; slot < kSlots; slot++) {
        if (mmio_read32(CHIP_GPIO_SLOT_STATUS(CHIP_ULP_GPIO_BASE, slot)) & CHIP_GPIO_SLOT_STATUS_PENDING)
            call_slot(GpioTypeUlp, slot);
    }
}

// The status is read once; each flagged pin's callback runs and then that pin's bit is cleared.
// The not-present flag is checked on a fresh read afterwards and crashes the system if set.
void orvo_hal_gpio_uulp_handler(void) {
    const uint32_t status = mmio_read32(CHIP_UULP_INT_STATUS);
    for (uint8_t pin = 0; pin < kUulpPins; pin++) {
        const uint32_t bit = 1u << (pin + 1);
        if (!(status & bit)) continue;
        const GpioUulpInterrupt& entry = gpio_interrupt.uulp[pin];
        if (const GpioExtiCallback callback = entry.callback) callback(entry.context);
        mmio_write32(CHIP_UULP_INT_CLEAR, bit);
    }
    if (mmio_read32(CHIP_UULP_INT_STATUS) & CHIP_UULP_INT_NOT_PRESENT) orvo_crash("Not present");
}

void orvo_hal_gpio_group_handler(void) {
    orvo_crash("Not implemented");
}

extern "C" {

// Validates the pin, then writes the pad settings before the port's function and direction, all
// inside one critical section.
void orvo_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn) {
    check_pin(gpio);
    orvo::CriticalSection critical;
    switch (gpio->type) {
        case GpioTypeHp: {
            const uint32_t pad = CHIP_HP_PAD(gpio->pin);
            // HP pads get their receiver enabled in every mode, outputs included.
            mmio_write32(pad, pad_fields(mmio_read32(pad), pull, speed) | CHIP_PAD_RECEIVER);
            port_setup(gpio, mode, alt_fn);
            break;
        }
        case GpioTypeUlp: {
            // Pads come in groups of four pins that share speed, pull and drive strength.
            mmio_set_bits32(CHIP_ULP_PAD_RECEIVER_ENABLE, 1u << gpio->pin);
            const uint32_t group = CHIP_ULP_PAD_GROUP(gpio->pin);
            mmio_write32(group, pad_fields(mmio_read32(group), pull, speed));
            port_setup(gpio, mode, alt_fn);
            break;
        }
        case GpioTypeUulp:
            // The always-on pads have no pulls; the board fits resistors where needed.
            orvo_check(pull == GpioPullNo);
            uulp_setup(gpio, mode, alt_fn);
            break;
        default:
            orvo_crash();
    }
}

// Same as orvo_hal_gpio_init_ex with no alternate function.
void orvo_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    orvo_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

// Also uses no pull and low speed.
void orvo_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    orvo_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

// Accepts only ULP pins. alt_fn is cut to its low three bits, so 9 selects function 1.
void orvo_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn) {
    check_pin(ulp_gpio);
    orvo_check(ulp_gpio->type == GpioTypeUlp);
    mmio_write32(CHIP_ULP_PAD_PERIPHERAL_FUNCTION(ulp_gpio->pin), alt_fn & 7u);
}

bool orvo_hal_gpio_read(const GpioPin* gpio) {
    check_pin(gpio);
    // The UULP input register holds all always-on pins, one bit each. HP and ULP pins each have a
    // data register, read as a nonzero test.
    if (gpio->type == GpioTypeUulp) return mmio_read32(CHIP_UULP_GPIO_INPUT) & (1u << gpio->pin);
    return mmio_read32(CHIP_GPIO_PIN_DATA(port_base(gpio->type), gpio->pin)) != 0;
}

// Only the direction changes: true sets output disable (UULP) or input direction (HP, ULP), and
// false clears it so the 0 prepared at init is driven.
void orvo_hal_gpio_write_open_drain(const GpioPin* gpio, bool state) {
    check_pin(gpio);
    if (gpio->type == GpioTypeUulp) {
        mmio_modify32(CHIP_UULP_GPIO_CONFIG(gpio->pin), CHIP_UULP_CONFIG_OUTPUT_DISABLE,
                      state ? CHIP_UULP_CONFIG_OUTPUT_DISABLE : 0u);
        return;
    }
    mmio_modify32(CHIP_GPIO_PIN_CONFIG(port_base(gpio->type), gpio->pin), CHIP_GPIO_CONFIG_DIRECTION_INPUT,
                  state ? CHIP_GPIO_CONFIG_DIRECTION_INPUT : 0u);
}

// cb must be non-null, because a null callback marks a free slot. The pin is checked only for null
// here, and the type switch rejects unknown types.
void orvo_hal_gpio_add_int_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx) {
    orvo_check(gpio);
    orvo_check(cb);
    orvo::CriticalSection critical;
    switch (gpio->type) {
        case GpioTypeHp:
        case GpioTypeUlp:
            hp_ulp_add(gpio, cond, cb, ctx);
            break;
        case GpioTypeUulp:
            uulp_add(gpio, cond, cb, ctx);
            break;
        default:
            orvo_crash();
    }
}

// A pin that was never added crashes for HP and ULP. For UULP the edges and mask are cleared
// regardless.
void orvo_hal_gpio_remove_int_callback(const GpioPin* gpio) {
    orvo_check(gpio);
    orvo::CriticalSection critical;
    switch (gpio->type) {
        case GpioTypeHp:
        case GpioTypeUlp:
            hp_ulp_remove(gpio);
            break;
        case GpioTypeUulp:
            uulp_remove(gpio);
            break;
        default:
            orvo_crash();
    }
}

}  // extern "C"
