/*
 * Turns quadrature decoder events into signed position deltas for a registered callback. While
 * idle, the first position change starts the velocity timer. Each velocity window then reports the
 * movement since the last report. The stop event resets the counter and returns to idle. The mask
 * register switches between the position-change interrupt and the two window interrupts, and all
 * state lives in orvo_hal_qei, which the interrupt handler changes.
 */
#include "orvo_hal_qei.h"

#include "chip_peripherals.h"
#include "mmio.h"
#include "orvo/core/check.h"
#include "orvo_hal_bus.h"
#include "orvo_hal_gpio.h"
#include "orvo_hal_interrupt.h"

namespace {

constexpr uint32_t kEncoderMode = 1;
constexpr uint32_t kPositionLimit = 511;
constexpr uint32_t kVelocityWindowUs = 10000;
constexpr GpioAltFn kUlpPadAlt = 6;
constexpr GpioAltFn kSocPadAlt = 3;
// The velocity timer's window ends: with movement, or without (the knob stopped).
constexpr uint32_t kWindowInterrupts = CHIP_QEI_INT_VELOCITY | CHIP_QEI_INT_STOP;

OrvoHalQei orvo_hal_qei = {};

// Keeps only the low 16 bits of the counter register, the width that process works in.
uint16_t position() {
    return static_cast<uint16_t>(mmio_read32(CHIP_QEI_POSITION));
}

void qei_isr(void* context) {
    (void)context;
    const uint32_t status = mmio_read32(CHIP_QEI_INT_STATUS);
    if (status & CHIP_QEI_INT_POSITION_CHANGE) {
        if (orvo_hal_qei.state == HalQeiStateIDLE) {
            // The first step of a turn: from here on the velocity windows report it.
            orvo_hal_qei.state = HalQeiStateStart;
            // pos was zeroed when the last turn ended, so the first step is reported in full:
            // position 2 gives +2.
            orvo_hal_qei_process(position());
            mmio_write32(CHIP_QEI_INT_MASK, CHIP_QEI_INT_POSITION_CHANGE);
            // Starts the velocity timer so that window interrupts follow.
            mmio_write32(CHIP_QEI_VELOCITY_CTRL, 1);
        }
        mmio_write32(CHIP_QEI_INT_STATUS, CHIP_QEI_INT_POSITION_CHANGE);
    }
    if (status & CHIP_QEI_INT_VELOCITY) {
        orvo_hal_qei.state = HalQeiStateRotation;
        orvo_hal_qei_process(position());
        mmio_write32(CHIP_QEI_INT_STATUS, CHIP_QEI_INT_VELOCITY);
    }
    if (status & CHIP_QEI_INT_STOP) {
        orvo_hal_qei.state = HalQeiStateIDLE;
        // The state is already idle, so process only zeroes pos and reports nothing. Resetting the
        // hardware position then starts the next turn from 0 on both sides.
        orvo_hal_qei_process(position());
        mmio_write32(CHIP_QEI_VELOCITY_CTRL, 0);
        mmio_set_bits32(CHIP_QEI_CTRL, CHIP_QEI_CTRL_POSITION_RESET);
        mmio_write32(CHIP_QEI_INT_STATUS, kWindowInterrupts);
        mmio_write32(CHIP_QEI_INT_MASK, kWindowInterrupts);
    }
}

}  // namespace

extern "C" {

void orvo_hal_qei_init(void) {
    orvo_hal_gpio_init_ex(&gpio_encoder_a, GpioModeInput, GpioPullUp, GpioSpeedLow, kUlpPadAlt);
    orvo_hal_gpio_init_ex(&gpio_encoder_b, GpioModeInput, GpioPullUp, GpioSpeedLow, kUlpPadAlt);
    orvo_hal_gpio_init_ex(&gpio_i_encoder_a, GpioModeInput, GpioPullNo, GpioSpeedLow, kSocPadAlt);
    orvo_hal_gpio_init_ex(&gpio_i_encoder_b, GpioModeInput, GpioPullNo, GpioSpeedLow, kSocPadAlt);
    orvo_hal_bus_enable(OrvoHalBusQEI_PCLK);
    mmio_write32(CHIP_QEI_CTRL, kEncoderMode);
    mmio_write32(CHIP_QEI_POSITION_LIMIT, kPositionLimit);
    mmio_write32(CHIP_QEI_VELOCITY_WINDOW, kVelocityWindowUs);
    mmio_write32(CHIP_QEI_INT_MASK, kWindowInterrupts);
    // Installed last, once the registers are set, at normal table priority.
    orvo_hal_interrupt_set_isr(OrvoHalInterruptIdQEI, qei_isr, nullptr);
}

void orvo_hal_qei_set_delta_pos_callback(OrvoHalQeiDeltaPosCallback callback, void* context) {
    // process still skips a null callback, which covers interrupts that arrive before this is
    // called.
    if (!callback) orvo_crash("OrvoHalQei callback pointer NULL");
    orvo_hal_qei.context = context;
    orvo_hal_qei.delta_pos_callback = callback;
}

void orvo_hal_qei_process(uint16_t position) {
    if (orvo_hal_qei.state == HalQeiStateIDLE) {
        orvo_hal_qei.pos = 0;
        return;
    }
    // Read as signed 16 bits, the difference keeps its direction across wraparound: 3 to 1 gives
    // -2, and 0 to 65535 gives -1.
    const auto delta = static_cast<int16_t>(position - orvo_hal_qei.pos);
    if (delta != 0 && orvo_hal_qei.delta_pos_callback)
        orvo_hal_qei.delta_pos_callback(delta, orvo_hal_qei.context);
    orvo_hal_qei.pos = position;
}

}  // extern "C"
