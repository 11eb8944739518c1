// The DMA controller on its own: memory transfers, end addresses, bus errors, stopping a channel, and the
// window through which it reaches the core's memory.
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "sim/soc/memory_window.h"
#include "soc_fixture.h"

using namespace test;
using sim::ms;
using sim::us;
using ::testing::ElementsAreArray;

TEST(MemoryWindow, BusAddressesLeadBackToTheSameMemory) {
    static uint8_t in_static_memory[4096];
    auto on_heap = std::make_unique<uint8_t[]>(4096);
    uint8_t on_stack[4096];
    for (uint8_t* p : {in_static_memory, on_heap.get(), on_stack}) {
        const uint32_t address = chip_bus_address(p);
        EXPECT_TRUE(in_memory_window(address));
        EXPECT_EQ(host_memory_at(address), p);
        EXPECT_EQ(host_memory_at(address + 4095), p + 4095);
        EXPECT_EQ(chip_bus_address(p + 100), address + 100);
    }
    EXPECT_EQ(host_memory_at(0x20000000u), nullptr);
}

TEST_F(SocTest, SoftwareTransferTakesBusTimeAndInterruptsWhenDone) {
    std::vector<uint32_t> source(1024), destination(1024, 0);
    std::iota(source.begin(), source.end(), 0xA0000000u);
    Time done_at = 0;
    uint32_t done_flags = 0;
    constexpr unsigned kChannel = 5;
    boot([&] {
        dma_init();
        on_irq(CHIP_IRQ_UDMA, [&] {
            done_at = sim::now();
            done_flags = mmio_read32(CHIP_UDMA_DONE_STATUS);
            mmio_write32(CHIP_UDMA_DONE_STATUS, done_flags);
        });
        // 32-bit items: the end is the last item's address, start + ((count - 1) << width).
        const uint32_t control = (dma_control(1024, 2, 2, 2) & ~CHIP_UDMA_CTRL_CYCLE_MASK) | 2u /* auto */;
        dma_start(kChannel, chip_bus_address(source.data()) + ((1024 - 1) << 2),
                  chip_bus_address(destination.data()) + ((1024 - 1) << 2), control);
        mmio_write32(CHIP_UDMA_SW_REQUEST, 1u << kChannel);
    });
    run_for(ms(1));

    EXPECT_THAT(destination, ElementsAreArray(source));
    EXPECT_EQ(done_flags, 1u << kChannel);
    // Four bus cycles an item at 180 MHz: about 23 us, not instantaneous.
    EXPECT_GT(done_at, us(22));
    EXPECT_LT(done_at, us(24));
    EXPECT_FALSE(chip().dma().channel_enabled(kChannel));
    EXPECT_EQ(dma_table[4 * kChannel + 2] & CHIP_UDMA_CTRL_CYCLE_MASK, 0u);  // the descriptor is stopped
}

TEST_F(SocTest, AnEndAddressOutsideMemoryIsABusErrorNotATransfer) {
    static uint8_t buffer[1024];
    int errors = 0, dones = 0;
    boot([&] {
        dma_init();
        on_irq(CHIP_IRQ_UDMA, [&] {
            ++dones;
            mmio_write32(CHIP_UDMA_DONE_STATUS, ~0u);
        });
        on_irq(CHIP_IRQ_UDMA_ERROR, [&] {
            ++errors;
            mmio_write32(CHIP_UDMA_ERR_CLR, 1);
        });
        // The end computed as (start + (count - 1)) << width: far outside the buffer.
        const uint32_t start = chip_bus_address(buffer);
        dma_start(3, start + 255 * 4, (start + 255) << 2, dma_control(256, 2, 2, 2));
        mmio_write32(CHIP_UDMA_SW_REQUEST, 1u << 3);
    });
    run_for(ms(1));
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(dones, 0);
    EXPECT_FALSE(chip().dma().channel_enabled(3));
}

TEST_F(SocTest, StoppingTheReceiveChannelLeavesTheRestToTheFifo) {
    constexpr size_t kSent = 100;
    std::vector<uint8_t> frame(1024, 0), rest;
    size_t by_dma = 0;
    boot([&] {
        uart_setup(UartPort::Usart0, 1, 0, 0, CHIP_UART_MCR_AUTO_FLOW | CHIP_UART_MCR_RTS);
        dma_init();
        dma_uart_rx(CHIP_UDMA_REQUEST_USART0_RX, UartPort::Usart0, frame.data(), 1024);
        idle_for(us(50));
        dma_stop(CHIP_UDMA_REQUEST_USART0_RX);
        // The descriptor counts down as items move: what is left tells how many arrived.
        const uint32_t control = dma_table[4 * CHIP_UDMA_REQUEST_USART0_RX + 2];
        by_dma = 1024 - (((control & CHIP_UDMA_CTRL_N_MINUS_1_MASK) >> CHIP_UDMA_CTRL_N_MINUS_1_SHIFT) + 1);
        idle_for(us(50));
        // Polled reception picks up where the DMA left off.
        while (by_dma + rest.size() < kSent) {
            if (mmio_read32(CHIP_USART0_BASE + CHIP_UART_USR) & CHIP_UART_USR_RFNE)
                rest.push_back(static_cast<uint8_t>(mmio_read32(CHIP_USART0_BASE + CHIP_UART_RBR)));
        }
    });
    run_for(us(20));
    std::vector<uint8_t> data(kSent);
    std::iota(data.begin(), data.end(), 1);
    chip().peer(UartPort::Usart0).send(data.data(), data.size());
    run_for(ms(1));

    // About 30 us of 11.25 Mbaud went to the DMA; the host waited on RTS while nothing read.
    EXPECT_GT(by_dma, 25u);
    EXPECT_LT(by_dma, 40u);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + by_dma, data.begin()));
    EXPECT_EQ(frame[by_dma], 0);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), data.begin() + by_dma));
    EXPECT_EQ(by_dma + rest.size(), kSent);
    EXPECT_EQ(chip().uart(UartPort::Usart0).overruns(), 0u);
}
