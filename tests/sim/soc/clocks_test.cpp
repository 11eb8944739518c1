// Clock gates, clock switching status, and what a peripheral does without its clock.
#include <vector>

#include "soc_fixture.h"

using namespace test;
using sim::ms;
using sim::us;

// A group's enable-set and enable-clear registers both read back the current gate bits, and a
// write changes only the named gate. The reads are 0, then the QEI mask (unchanged by enabling
// HWRNG or enabling QEI again), then the mask through the clear register, then 0, then the ULP
// UART bit set and cleared.
TEST_F(SocTest, GatesReadBackAndEnablingTwiceLeavesThemOn) {
    std::vector<uint32_t> reads;
    boot([&] {
        // A gate id splits into a register group and a bit mask within it.
        const uint32_t group = CHIP_SOC_CLK_GATE_GROUP(CHIP_SOC_GATE_QEI_PCLK);
        const uint32_t mask = CHIP_SOC_CLK_GATE_MASK(CHIP_SOC_GATE_QEI_PCLK);
        reads.push_back(mmio_read32(CHIP_SOC_CLK_ENABLE_SET(group)) & mask);
        soc_gate_on(CHIP_SOC_GATE_QEI_PCLK);
        soc_gate_on(CHIP_SOC_GATE_HWRNG_PCLK);  // same group: must not disturb the other gate
        reads.push_back(mmio_read32(CHIP_SOC_CLK_ENABLE_SET(group)) & mask);
        soc_gate_on(CHIP_SOC_GATE_QEI_PCLK);
        reads.push_back(mmio_read32(CHIP_SOC_CLK_ENABLE_CLEAR(group)) & mask);
        soc_gate_off(CHIP_SOC_GATE_QEI_PCLK);
        reads.push_back(mmio_read32(CHIP_SOC_CLK_ENABLE_SET(group)) & mask);
        ulp_gate_on(CHIP_ULP_GATE_PCLK_UART);
        reads.push_back(mmio_read32(CHIP_ULP_CLK_ENABLE_SET));
        mmio_write32(CHIP_ULP_CLK_ENABLE_CLEAR, 1u << CHIP_ULP_GATE_PCLK_UART);
        reads.push_back(mmio_read32(CHIP_ULP_CLK_ENABLE_SET));
    });
    run_for(us(10));
    const uint32_t mask = CHIP_SOC_CLK_GATE_MASK(CHIP_SOC_GATE_QEI_PCLK);
    EXPECT_EQ(reads, (std::vector<uint32_t>{0, mask, mask, 0, 1u << CHIP_ULP_GATE_PCLK_UART, 0}));
    // HWRNG keeps its bit even though QEI, in the same group, was turned off.
    EXPECT_TRUE(chip().clocks().soc_gate(CHIP_SOC_GATE_HWRNG_PCLK));
    EXPECT_FALSE(chip().clocks().soc_gate(CHIP_SOC_GATE_QEI_PCLK));
}

// Each case writes one field, then spins on its status bit and measures simulated time until it
// sets. The wait must be at least the switch or lock time, and the unchanged-source case sets at
// once.
TEST_F(SocTest, ClockSwitchedStatusSetsOnceTheSwitchIsDone) {
    struct Case {
        const char* name;
        uint32_t address, mask, value, status;
        Time wait;
    };
    const Case cases[] = {
        {"USART0 to the core clock", CHIP_SOC_CLK_PERIPH_CONFIG, CHIP_CLK_USART0_SOURCE_MASK,
         CHIP_CLK_SOURCE_CORE << CHIP_CLK_USART0_SOURCE_SHIFT, CHIP_CLK_STATUS_USART0_SWITCHED,
         CHIP_CLK_SWITCH_TIME_NS},
        {"UART1 to the core clock", CHIP_SOC_CLK_PERIPH_CONFIG, CHIP_CLK_UART1_SOURCE_MASK,
         CHIP_CLK_SOURCE_CORE << CHIP_CLK_UART1_SOURCE_SHIFT, CHIP_CLK_STATUS_UART1_SWITCHED,
         CHIP_CLK_SWITCH_TIME_NS},
        {"USART0 source unchanged", CHIP_SOC_CLK_PERIPH_CONFIG, CHIP_CLK_USART0_SOURCE_MASK, 0,
         CHIP_CLK_STATUS_USART0_SWITCHED, 0},
        {"core to the SoC PLL", CHIP_SOC_CLK_CORE_CONFIG, 7, CHIP_CLK_CORE_SOURCE_SOC_PLL,
         CHIP_CLK_STATUS_CORE_SWITCHED, CHIP_CLK_SWITCH_TIME_NS},
        {"SoC PLL to 180 MHz", CHIP_SOC_CLK_SOC_PLL_CONFIG, ~0u,
         CHIP_PLL_ENABLE | (9u << CHIP_PLL_N_SHIFT) | (2u << CHIP_PLL_M_SHIFT),
         CHIP_CLK_STATUS_SOC_PLL_LOCKED, CHIP_PLL_LOCK_TIME_NS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays 0 if the poll never ends within the 1 ms run, which fails every case that expects
        // a nonzero wait.
        Time waited = 0;
        boot([&] {
            mmio_modify32(c.address, c.mask, c.value);
            const Time start = sim::now();
            while (!(mmio_read32(CHIP_SOC_CLK_STATUS) & c.status)) {
            }
            waited = sim::now() - start;
        });
        run_for(ms(1));
        // Polling an unchanging register advances in steps of at most 1 µs.
        EXPECT_GE(waited, c.wait);
        // 1030 ns of slack covers the final polling step.
        EXPECT_LT(waited, c.wait + 1030);
    }
}

// A frame is 10 bit times, so at 11.25 Mbaud frame_ns is 1e10 / 11,250,000 ≈ 888.9 ns. Divider 1
// doubles it, and 2.5 Mbaud from the reference gives 4000 ns.
TEST_F(SocTest, TheSerialEngineRunsOnItsSelectedClock) {
    struct Case {
        const char* name;
        uint32_t source, divider;
        bool engine_gate;
        double frame_ns;  // 0: nothing leaves
    };
    const Case cases[] = {
        {"core clock", CHIP_CLK_SOURCE_CORE, 0, true, 1e10 / 11'250'000},
        {"core clock halved", CHIP_CLK_SOURCE_CORE, 1, true, 2e10 / 11'250'000},
        {"40 MHz reference", CHIP_CLK_SOURCE_REFERENCE, 0, true, 1e10 / 2'500'000},
        {"unclocked source", 5, 0, true, 0},
        {"engine gated off", CHIP_CLK_SOURCE_CORE, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t bytes[] = {0x55, 0xAA};
        boot([&] {
            uart_setup(UartPort::Usart0, 1, 0, 0);
            mmio_modify32(
                CHIP_SOC_CLK_PERIPH_CONFIG, CHIP_CLK_USART0_SOURCE_MASK | CHIP_CLK_USART0_DIVIDER_MASK,
                (c.source << CHIP_CLK_USART0_SOURCE_SHIFT) | (c.divider << CHIP_CLK_USART0_DIVIDER_SHIFT));
            if (!c.engine_gate) soc_gate_off(CHIP_SOC_GATE_USART1_SCLK);
            uart_write(UartPort::Usart0, bytes, sizeof bytes);
        });
        run_for(ms(1));
        const auto& received = chip().peer(UartPort::Usart0).received();
        // Cases without a working clock expect no byte at the peer.
        if (c.frame_ns == 0) {
            EXPECT_TRUE(received.empty());
            continue;
        }
        ASSERT_EQ(received.size(), 2u);
        // Measured from the start of the first frame to the end of the second, so the two must be
        // back to back within 1 ns.
        EXPECT_NEAR(static_cast<double>(received[1].end - received[0].start), 2 * c.frame_ns, 1.0);
    }
}

// No gate is turned on before the read. Each access must halt the chip with BFARVALID set and BFAR
// holding the exact address read.
TEST_F(SocTest, AnUnclockedPeripheralDoesNotAnswer) {
    struct Case {
        const char* name;
        uint32_t address;
    };
    const Case cases[] = {
        {"UART 0", CHIP_USART0_BASE + CHIP_UART_LSR},
        {"UART 1", CHIP_UART1_BASE + CHIP_UART_LSR},
        {"ULP UART", CHIP_ULP_UART_BASE + CHIP_UART_LSR},
        {"DMA", CHIP_UDMA_STATUS},
        {"HP GPIO", CHIP_GPIO_PIN_DATA(CHIP_HP_GPIO_BASE, 50)},
        {"ULP GPIO", CHIP_GPIO_PIN_DATA(CHIP_ULP_GPIO_BASE, 1)},
        {"PWM", CHIP_MCPWM_DUTY(0)},
        {"QEI", CHIP_QEI_POSITION},
        {"random generator", CHIP_HWRNG_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot([&] { mmio_read32(c.address); });
        EXPECT_EQ(run_for(ms(1)), sim::StopReason::Halted);
        EXPECT_TRUE(chip().cpu().cfsr & CHIP_CFSR_BFARVALID);
        EXPECT_EQ(chip().cpu().bfar, c.address);
    }
}
