// The UARTs: frames on the wire at the programmed rate, DMA both ways, RTS and CTS, interrupt identification.
#include <numeric>
#include <vector>

#include "soc_fixture.h"

using namespace test;
using sim::ms;
using sim::us;
using ::testing::ElementsAreArray;

namespace {

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

}  // namespace

TEST_F(SocTest, FramesLeaveAtTheProgrammedRate) {
    struct Case {
        const char* name;
        UartPort port;
        uint32_t dll, dlh, dlf;
        uint32_t peer_baud;
        double frame_ns;  // 10 bits at the programmed rate
        bool intact;
    };
    const Case cases[] = {
        // 180 MHz x 4 / 64 = 11.25 Mbaud: divisor 1, fraction 0.
        {"link at 11.25 Mbaud", UartPort::Usart0, 1, 0, 0, 11'250'000, 1e10 / 11'250'000, true},
        // 180 MHz x 4 / 3125 = 230400 baud: divisor 48, fraction 53.
        {"log at 230400 baud", UartPort::UlpUart, 48, 0, 53, 230'400, 1e10 / 230'400, true},
        {"second port at 230400 baud", UartPort::Uart1, 48, 0, 53, 230'400, 1e10 / 230'400, true},
        // 9600 baud needs the high divisor byte: d = 75000 = 4 << 14 | 147 << 6 | 56.
        {"slowest rate", UartPort::Usart0, 147, 4, 56, 9'600, 1e10 / 9'600, true},
        {"peer expects another rate", UartPort::Usart0, 48, 0, 53, 115'200, 1e10 / 230'400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> data = pattern(40);
        boot([&] {
            uart_setup(c.port, c.dll, c.dlh, c.dlf);
            uart_write(c.port, data.data(), data.size());
        });
        UartPeer& peer = chip().peer(c.port);
        peer.set_baud_rate(c.peer_baud);
        run_for(ms(50));

        ASSERT_EQ(peer.received().size(), data.size());
        EXPECT_THAT(peer.received_bytes(), ElementsAreArray(data));
        const Time first = peer.received().front().start;
        for (size_t k = 0; k < data.size(); ++k) {
            const WireByte& b = peer.received()[k];
            // Back to back on one grid from the first start bit, never more than a nanosecond off.
            EXPECT_NEAR(static_cast<double>(b.end - first), c.frame_ns * (k + 1), 1.0) << "frame " << k;
            if (k) {
                EXPECT_EQ(b.start, peer.received()[k - 1].end);
            }
            EXPECT_EQ(b.intact, c.intact);
        }
    }
}

TEST_F(SocTest, AFrameOf1024BytesTakesAbout910MicrosecondsEachWayByDma) {
    const std::vector<uint8_t> tx = pattern(1024);
    std::vector<uint8_t> rx(1024);
    Time tx_done = 0, rx_done = 0;
    int done_interrupts = 0;
    boot([&] {
        uart_setup(UartPort::Usart0, 1, 0, 0, CHIP_UART_MCR_AUTO_FLOW | CHIP_UART_MCR_RTS);
        dma_init();
        on_irq(CHIP_IRQ_UDMA, [&] {
            const uint32_t done = mmio_read32(CHIP_UDMA_DONE_STATUS);
            if (done & (1u << CHIP_UDMA_REQUEST_USART0_TX)) tx_done = sim::now();
            if (done & (1u << CHIP_UDMA_REQUEST_USART0_RX)) rx_done = sim::now();
            mmio_write32(CHIP_UDMA_DONE_STATUS, done);
            ++done_interrupts;
        });
        dma_uart_rx(CHIP_UDMA_REQUEST_USART0_RX, UartPort::Usart0, rx.data(), 1024);
        dma_uart_tx(CHIP_UDMA_REQUEST_USART0_TX, UartPort::Usart0, tx.data(), 1024);
    });
    UartPeer& host = chip().peer(UartPort::Usart0);
    run_for(us(100));
    const Time host_start = now();
    const std::vector<uint8_t> from_host(tx.rbegin(), tx.rend());
    host.send(from_host.data(), from_host.size());
    run_for(ms(2));

    const double frame_ns = 1e10 / 11'250'000;
    ASSERT_EQ(host.received().size(), 1024u);
    EXPECT_THAT(host.received_bytes(), ElementsAreArray(tx));
    EXPECT_THAT(rx, ElementsAreArray(from_host));
    EXPECT_EQ(done_interrupts, 2);
    const Time wire = host.received().back().end - host.received().front().start;
    EXPECT_NEAR(static_cast<double>(wire), 1024 * frame_ns, 1.0);
    // Receive completes with the last stop bit; transmit once the last byte is in the FIFO, while the FIFO
    // and the frame on the wire are still to go. (The handler reads the clock after one register access.)
    EXPECT_NEAR(static_cast<double>(rx_done - host_start), 1024 * frame_ns, 20.0);
    EXPECT_NEAR(static_cast<double>(host.received().back().end - tx_done), 17 * frame_ns, 20.0);
    EXPECT_EQ(chip().uart(UartPort::Usart0).overruns(), 0u);
}

TEST_F(SocTest, RtsHoldsThePeerBackWhileNothingDrainsTheFifo) {
    std::vector<uint8_t> frame(1024);
    uint64_t sent_when_rearmed = 0;
    UartPeer* host = nullptr;
    boot([&] {
        uart_setup(UartPort::Usart0, 1, 0, 0, CHIP_UART_MCR_AUTO_FLOW | CHIP_UART_MCR_RTS);
        dma_init();
        on_irq(CHIP_IRQ_UDMA,
               [] { mmio_write32(CHIP_UDMA_DONE_STATUS, mmio_read32(CHIP_UDMA_DONE_STATUS)); });
        // As the link does: a frame by DMA, a pause with nothing reading, then the next frame.
        dma_uart_rx(CHIP_UDMA_REQUEST_USART0_RX, UartPort::Usart0, frame.data(), 1024);
        idle_until([] { return !(mmio_read32(CHIP_UDMA_ENABLE_SET) & (1u << CHIP_UDMA_REQUEST_USART0_RX)); });
        idle_for(ms(3));
        sent_when_rearmed = host->sent();
        dma_uart_rx(CHIP_UDMA_REQUEST_USART0_RX, UartPort::Usart0, frame.data(), 1024);
    });
    host = &chip().peer(UartPort::Usart0);
    const std::vector<uint8_t> data = pattern(2048);
    host->send(data.data(), data.size());
    run_for(ms(6));

    // The receive trigger is one byte: RTS drops as soon as a byte waits, so the host stops after that byte
    // and nothing overruns; re-arming lets the rest through.
    EXPECT_EQ(sent_when_rearmed, 1025u);
    EXPECT_EQ(host->sent(), 2048u);
    EXPECT_EQ(chip().uart(UartPort::Usart0).overruns(), 0u);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), data.begin() + 1024));
}

TEST_F(SocTest, WithoutFlowControlAnUndrainedFifoOverruns) {
    boot([&] { uart_setup(UartPort::Usart0, 1, 0, 0, CHIP_UART_MCR_RTS); });
    UartPeer& host = chip().peer(UartPort::Usart0);
    const std::vector<uint8_t> data = pattern(40);
    host.send(data.data(), data.size());
    run_for(ms(1));

    // RTS stays asserted without automatic flow control; sixteen bytes fit, the rest is lost.
    EXPECT_TRUE(host.rts());
    EXPECT_EQ(host.sent(), 40u);
    EXPECT_EQ(chip().uart(UartPort::Usart0).rx_level(), 16u);
    EXPECT_EQ(chip().uart(UartPort::Usart0).overruns(), 24u);
}

TEST_F(SocTest, CtsStallsTransmissionBeforeTheNextFrame) {
    const std::vector<uint8_t> data = pattern(32);
    boot([&] {
        uart_setup(UartPort::Usart0, 1, 0, 0, CHIP_UART_MCR_AUTO_FLOW | CHIP_UART_MCR_RTS);
        uart_write(UartPort::Usart0, data.data(), data.size());
    });
    UartPeer& host = chip().peer(UartPort::Usart0);
    // The host says stop at the end of the fifth frame.
    host.on_byte = [&](const WireByte&) {
        if (host.received().size() == 5) host.set_cts(false);
    };
    run_for(ms(1));
    EXPECT_EQ(host.received().size(), 5u);
    const Time stalled_at = host.received().back().end;
    EXPECT_EQ(chip().uart(UartPort::Usart0).tx_level(), 16u);  // the rest waits in the FIFO

    host.set_cts(true);
    const Time released_at = now();
    run_for(ms(1));
    ASSERT_EQ(host.received().size(), data.size());
    EXPECT_THAT(host.received_bytes(), ElementsAreArray(data));
    EXPECT_EQ(host.received()[5].start, released_at);
    EXPECT_GT(released_at, stalled_at);
}

TEST_F(SocTest, InterruptIdentificationFollowsTheReceiver) {
    struct Seen {
        uint32_t id;
        Time time;
    };
    std::vector<Seen> seen;
    std::vector<uint8_t> got;
    uint32_t line_status = 0;
    constexpr uint32_t base = CHIP_USART0_BASE;
    boot([&] {
        uart_setup(UartPort::Usart0, 1, 0, 0, CHIP_UART_MCR_RTS);
        // Receive trigger at half the FIFO: eight bytes.
        mmio_write32(base + CHIP_UART_FCR,
                     CHIP_UART_FCR_FIFO_ENABLE | (2u << CHIP_UART_FCR_RX_TRIGGER_SHIFT));
        on_irq(CHIP_IRQ_USART0, [&] {
            for (uint32_t id; (id = mmio_read32(base + CHIP_UART_IIR) & 0xFu) != CHIP_UART_IIR_NONE;) {
                seen.push_back({id, sim::now()});
                if (id == CHIP_UART_IIR_RLS) line_status = mmio_read32(base + CHIP_UART_LSR);
                while (id != CHIP_UART_IIR_RLS && (mmio_read32(base + CHIP_UART_LSR) & CHIP_UART_LSR_DR))
                    got.push_back(static_cast<uint8_t>(mmio_read32(base + CHIP_UART_RBR)));
            }
        });
        mmio_write32(base + CHIP_UART_IER, CHIP_UART_IER_RDA | CHIP_UART_IER_RLS);
    });
    run_for(us(10));
    UartPeer& host = chip().peer(UartPort::Usart0);
    const Time start = now();
    host.send({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    run_for(us(20));
    host.send_framing_error(0x41);
    run_for(us(20));

    const double frame = 1e10 / 11'250'000;
    ASSERT_EQ(seen.size(), 4u);
    // Eight bytes reach the trigger; the last two wait for the character timeout, four frames after the
    // last one arrived.
    EXPECT_EQ(seen[0].id, CHIP_UART_IIR_RDA);
    EXPECT_NEAR(static_cast<double>(seen[0].time - start), 8 * frame, 20);
    EXPECT_EQ(seen[1].id, CHIP_UART_IIR_TIMEOUT);
    EXPECT_NEAR(static_cast<double>(seen[1].time - start), 14 * frame, 20);
    // A broken frame is a line status interrupt with the framing error bit; its byte still arrives.
    EXPECT_EQ(seen[2].id, CHIP_UART_IIR_RLS);
    EXPECT_TRUE(line_status & CHIP_UART_LSR_FE);
    EXPECT_EQ(seen[3].id, CHIP_UART_IIR_TIMEOUT);
    EXPECT_THAT(got, ElementsAreArray({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x41}));
}
