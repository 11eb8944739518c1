// Boots a small firmware body on the simulated chip, with register-level helpers written the way the board
// layer uses the registers, and interrupt handlers given as lambdas.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <utility>

#include "chip_core.h"
#include "chip_memory.h"
#include "chip_peripherals.h"
#include "mmio.h"
#include "sim/soc/siwx917.h"

namespace test {

using namespace sim::soc;
using sim::Time;

// --- Interrupt handlers from lambdas ---
inline std::array<std::function<void()>, CHIP_IRQ_COUNT> irq_bodies;

template <size_t... N>
constexpr auto make_trampolines(std::index_sequence<N...>) {
    return std::array<chip_vector_t, sizeof...(N)>{+[] { irq_bodies[N](); }...};
}
inline constexpr auto kTrampolines = make_trampolines(std::make_index_sequence<CHIP_IRQ_COUNT>{});

// On the chip: installs `body` as the handler of `irq` and enables it.
inline void on_irq(int irq, std::function<void()> body) {
    irq_bodies[irq] = std::move(body);
    NVIC_SetVector(irq, kTrampolines[irq]);
    NVIC_SetPriority(irq, 10);
    NVIC_EnableIRQ(irq);
}

// --- Firmware-side helpers ---
inline void soc_gate_on(unsigned gate) {
    mmio_write32(CHIP_SOC_CLK_ENABLE_SET(CHIP_SOC_CLK_GATE_GROUP(gate)), CHIP_SOC_CLK_GATE_MASK(gate));
}
inline void soc_gate_off(unsigned gate) {
    mmio_write32(CHIP_SOC_CLK_ENABLE_CLEAR(CHIP_SOC_CLK_GATE_GROUP(gate)), CHIP_SOC_CLK_GATE_MASK(gate));
}
inline void ulp_gate_on(unsigned gate) {
    mmio_write32(CHIP_ULP_CLK_ENABLE_SET, 1u << gate);
}

// Sleeps (taking interrupts) until `duration` has passed.
inline void idle_for(Time duration) {
    Cpu& cpu = Cpu::current();
    const Time end = cpu.simulation().now() + duration;
    while (cpu.simulation().now() < end) {
        cpu.wait_for_interrupt(end);
        cpu.checkpoint();
    }
}

// Sleeps until `condition` holds (checked after each interrupt).
inline void idle_until(const std::function<bool()>& condition) {
    while (!condition())
        __WFI();
}

inline uint32_t uart_base(UartPort port) {
    switch (port) {
        case UartPort::Usart0:
            return CHIP_USART0_BASE;
        case UartPort::Uart1:
            return CHIP_UART1_BASE;
        case UartPort::UlpUart:
            return CHIP_ULP_UART_BASE;
    }
    return 0;
}

// Clocks a UART from the core clock and programs its divisor registers, 8N1, FIFOs on, DMA mode 1.
inline void uart_setup(UartPort port, uint32_t dll, uint32_t dlh, uint32_t dlf, uint32_t mcr = 0) {
    switch (port) {
        case UartPort::Usart0:
            soc_gate_on(CHIP_SOC_GATE_USART1_PCLK);
            soc_gate_on(CHIP_SOC_GATE_USART1_SCLK);
            mmio_modify32(CHIP_SOC_CLK_PERIPH_CONFIG,
                          CHIP_CLK_USART0_SOURCE_MASK | CHIP_CLK_USART0_DIVIDER_MASK,
                          CHIP_CLK_SOURCE_CORE << CHIP_CLK_USART0_SOURCE_SHIFT);
            break;
        case UartPort::Uart1:
            soc_gate_on(CHIP_SOC_GATE_USART2_PCLK);
            soc_gate_on(CHIP_SOC_GATE_USART2_SCLK);
            mmio_modify32(CHIP_SOC_CLK_PERIPH_CONFIG,
                          CHIP_CLK_UART1_SOURCE_MASK | CHIP_CLK_UART1_DIVIDER_MASK,
                          CHIP_CLK_SOURCE_CORE << CHIP_CLK_UART1_SOURCE_SHIFT);
            break;
        case UartPort::UlpUart:
            ulp_gate_on(CHIP_ULP_GATE_PCLK_UART);
            ulp_gate_on(CHIP_ULP_GATE_SCLK_UART);
            soc_gate_on(CHIP_SOC_GATE_ULPSS_CLK);
            mmio_modify32(CHIP_ULP_CLK_CONFIG, CHIP_ULP_CLK_UART_SELECT_MASK,
                          CHIP_ULP_CLK_UART_SELECT_SOC << CHIP_ULP_CLK_UART_SELECT_SHIFT);
            mmio_clear_bits32(CHIP_SOC_CLK_PERIPH_CONFIG, CHIP_CLK_ULP_UART_DIVIDER_MASK);
            break;
    }
    const uint32_t base = uart_base(port);
    mmio_write32(base + CHIP_UART_LCR, CHIP_UART_LCR_DLAB);
    mmio_write32(base + CHIP_UART_DLL, dll);
    mmio_write32(base + CHIP_UART_DLH, dlh);
    mmio_write32(base + CHIP_UART_DLF, dlf);
    mmio_write32(base + CHIP_UART_LCR, 0x03);
    mmio_write32(base + CHIP_UART_FCR, CHIP_UART_FCR_FIFO_ENABLE | CHIP_UART_FCR_DMA_MODE);
    mmio_write32(base + CHIP_UART_MCR, mcr);
}

// Polled transmit: waits for room in the transmit FIFO before each byte.
inline void uart_write(UartPort port, const uint8_t* data, size_t size) {
    const uint32_t base = uart_base(port);
    for (size_t i = 0; i < size; ++i) {
        while (!(mmio_read32(base + CHIP_UART_USR) & CHIP_UART_USR_TFNF)) {
        }
        mmio_write32(base + CHIP_UART_THR, data[i]);
    }
}

// DMA descriptors as the board layer keeps them: one 1024-byte table, primary then alternate.
alignas(1024) inline uint32_t dma_table[256];

inline uint32_t dma_control(uint32_t count, uint32_t size, uint32_t src_inc, uint32_t dst_inc) {
    return 1u /* basic */ | ((count - 1) << CHIP_UDMA_CTRL_N_MINUS_1_SHIFT) |
           (size << CHIP_UDMA_CTRL_SRC_SIZE_SHIFT) | (src_inc << CHIP_UDMA_CTRL_SRC_INC_SHIFT) |
           (size << CHIP_UDMA_CTRL_DST_SIZE_SHIFT) | (dst_inc << CHIP_UDMA_CTRL_DST_INC_SHIFT);
}

inline void dma_init() {
    soc_gate_on(CHIP_SOC_GATE_UDMA_HCLK);
    mmio_write32(CHIP_UDMA_CTRL_BASE_PTR, chip_bus_address(dma_table));
    mmio_write32(CHIP_UDMA_CONFIG, 1);
}

// Writes the primary descriptor of `channel` and enables the channel and its peripheral request.
inline void dma_start(unsigned channel, uint32_t src_end, uint32_t dst_end, uint32_t control) {
    dma_table[4 * channel + 0] = src_end;
    dma_table[4 * channel + 1] = dst_end;
    dma_table[4 * channel + 2] = control;
    mmio_write32(CHIP_UDMA_USEBURST_CLR, 1u << channel);
    mmio_write32(CHIP_UDMA_PRI_ALT_CLR, 1u << channel);
    mmio_write32(CHIP_UDMA_ENABLE_SET, 1u << channel);
    mmio_write32(CHIP_UDMA_REQ_MASK_CLR, 1u << channel);
}

// A byte buffer to or from a UART's data register.
inline void dma_uart_tx(unsigned channel, UartPort port, const uint8_t* data, uint32_t count) {
    dma_start(channel, chip_bus_address(data) + (count - 1), uart_base(port) + CHIP_UART_THR,
              dma_control(count, 0, 0, 3));
}
inline void dma_uart_rx(unsigned channel, UartPort port, uint8_t* data, uint32_t count) {
    dma_start(channel, uart_base(port) + CHIP_UART_RBR, chip_bus_address(data) + (count - 1),
              dma_control(count, 0, 3, 0));
}

inline void dma_stop(unsigned channel) {
    mmio_write32(CHIP_UDMA_REQ_MASK_SET, 1u << channel);
    mmio_write32(CHIP_UDMA_ENABLE_CLR, 1u << channel);
    mmio_write32(CHIP_UDMA_DONE_STATUS, 1u << channel);
}

class SocTest : public ::testing::Test {
  protected:
    // Builds the chip; `firmware` runs on its boot context, then the core sleeps taking interrupts.
    void boot(std::function<void()> firmware, uint64_t seed = 1) {
        chip_.reset();
        sim_.reset();
        irq_bodies = {};
        firmware_ = std::move(firmware);
        sim_ = std::make_unique<sim::Simulation>(sim::Simulation::Options{.seed = seed});
        chip_ = std::make_unique<Siwx917>(*sim_, [this] {
            firmware_();
            for (;;)
                __WFI();
        });
    }
    void TearDown() override {
        chip_.reset();
        sim_.reset();
        irq_bodies = {};
    }

    sim::StopReason run_for(Time duration) { return sim_->run_for(duration); }
    sim::Simulation& sim() { return *sim_; }
    Siwx917& chip() { return *chip_; }
    Time now() const { return sim_->now(); }

  private:
    std::unique_ptr<sim::Simulation> sim_;
    std::unique_ptr<Siwx917> chip_;
    std::function<void()> firmware_;
};

}  // namespace test
