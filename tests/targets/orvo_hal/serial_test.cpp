// The serial driver on the chip's UARTs: divisors, rates, DMA both ways, RTS and CTS.
#include <numeric>

#include "chip_peripherals.h"
#include "hal_fixture.h"
#include "mmio.h"
#include "orvo_hal_serial.h"
#include "orvo_hal_serial_control.h"

using namespace test;
using sim::ms;
using sim::soc::UartPeer;
using sim::soc::UartPort;
using sim::soc::WireByte;
using ::testing::ElementsAreArray;

namespace {

// Byte i is the low 8 bits of i × 31 + seed, so seed 7 gives 7, 38, 69 and so on. Because 31 is
// odd, any 256 consecutive bytes are all different.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + seed);
    return bytes;
}

struct Divisor {
    // These are the three latch registers: DLL, DLH, and the fractional DLF.
    uint32_t low, high, fraction;
};

// Reads the divisor back through the latch, as the driver wrote it.
Divisor read_divisor(uint32_t base) {
    // DLAB maps the divisor latch onto DLL and DLH. Writing 0x03 afterwards clears DLAB and, on
    // the 16550 layout, selects 8 data bits, no parity and 1 stop bit.
    mmio_write32(base + CHIP_UART_LCR, CHIP_UART_LCR_DLAB);
    const Divisor d{mmio_read32(base + CHIP_UART_DLL), mmio_read32(base + CHIP_UART_DLH),
                    mmio_read32(base + CHIP_UART_DLF)};
    mmio_write32(base + CHIP_UART_LCR, 0x03);
    return d;
}

struct RateCase {
    const char* name;
    OrvoHalSerialId id;
    UartPort port;
    uint32_t base;
    uint32_t baud;
    Divisor divisor;
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

// Each divisor is 180 MHz × 4 / baud in 1/64 steps: the part above the low six bits splits into
// DLH:DLL and the low six bits go into DLF.
const RateCase kRateCases[] = {
    // 180 MHz x 4 / 11 250 000 = 64: exactly 180 MHz / 16.
    {"Link", OrvoHalSerialIdUsart0, UartPort::Usart0, CHIP_USART0_BASE, 11250000, {1, 0, 0}},
    // 180 MHz x 4 / 230 400 = 3125 = 48 x 64 + 53.
    {"Log", OrvoHalSerialIdUlpuart, UartPort::UlpUart, CHIP_ULP_UART_BASE, 230400, {48, 0, 53}},
    // 75 000 = 4 << 14 | 147 << 6 | 56: the slowest rate needs the high byte.
    {"Slowest", OrvoHalSerialIdUart1, UartPort::Uart1, CHIP_UART1_BASE, 9600, {147, 4, 56}},
};

class SerialRate : public HalTest, public ::testing::WithParamInterface<RateCase> {};

}  // namespace

TEST_P(SerialRate, TheDivisorGivesTheRateAndAPeerAtThatRateReadsEveryByte) {
    const RateCase c = GetParam();
    const std::vector<uint8_t> data = pattern(40, 7);
    Divisor divisor{};
    boot_hal([&] {
        // The peer listens at the case's rate, so a wrong divisor shows up as damaged bytes as
        // well as a wrong register value.
        soc().peer(c.port).set_baud_rate(c.baud);
        OrvoHalSerialHandle* serial = orvo_hal_serial_control_acquire(c.id);
        ASSERT_NE(serial, nullptr);
        orvo_hal_serial_init(serial, c.baud);
        divisor = read_divisor(c.base);
        EXPECT_EQ(orvo_hal_serial_tx(serial, data.data(), data.size(), OrvoWaitForever), data.size());
        EXPECT_TRUE(orvo_hal_serial_tx_wait_complete(serial, 1000));
    });
    expect_clean_end();
    EXPECT_EQ(divisor.low, c.divisor.low);
    EXPECT_EQ(divisor.high, c.divisor.high);
    EXPECT_EQ(divisor.fraction, c.divisor.fraction);
    const UartPeer& peer = soc().peer(c.port);
    EXPECT_THAT(peer.received_bytes(), ElementsAreArray(data));
    for (const WireByte& byte : peer.received())
        EXPECT_TRUE(byte.intact);
    // The measured wire rate must be within 1% of the requested rate.
    EXPECT_NEAR(soc().uart(c.port).baud_rate(), c.baud, c.baud * 0.01);
}

INSTANTIATE_TEST_SUITE_P(Ports, SerialRate, ::testing::ValuesIn(kRateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HalTest, SupportedRatesRunFrom9600To11250000Baud) {
    std::vector<bool> supported;
    boot_hal([&] {
        OrvoHalSerialHandle* serial = orvo_hal_serial_control_acquire(OrvoHalSerialIdUart1);
        for (uint32_t baud : {9599u, 9600u, 11250000u, 11250001u})
            supported.push_back(orvo_hal_serial_is_baud_rate_supported(serial, baud));
    });
    expect_clean_end();
    // Both ends are inclusive: 9600 and 11250000 pass, while one below and one above fail.
    EXPECT_EQ(supported, (std::vector<bool>{false, true, true, false}));
}

TEST_F(HalTest, DmaMoves1024BytesEachWayAndReportsEachCompletionFromItsInterrupt) {
    const std::vector<uint8_t> outgoing = pattern(1024, 3);
    const std::vector<uint8_t> incoming = pattern(1024, 101);
    // Statics, because the callbacks are capture-free lambdas.
    static std::vector<uint8_t> received(1024);
    struct Completion {
        uint32_t event;
        uint32_t ipsr;
        sim::Time time;
    };
    static std::vector<Completion> tx_done, rx_done;
    sim::Time started = 0;
    boot_hal([&] {
        OrvoHalSerialHandle* serial = orvo_hal_serial_control_acquire(OrvoHalSerialIdUsart0);
        orvo_hal_serial_init(serial, 11250000);
        orvo_hal_serial_set_hw_flow_control(serial, OrvoHalSerialHwFlowControlRtsCts);
        orvo_hal_serial_set_callback(
            serial,
            [](OrvoHalSerialHandle*, OrvoHalSerialTxEvent event, void*) {
                tx_done.push_back({event, __get_IPSR(), sim::now()});
            },
            [](OrvoHalSerialHandle*, OrvoHalSerialRxEvent event, void*) {
                rx_done.push_back({event, __get_IPSR(), sim::now()});
            },
            nullptr);
        started = sim::now();
        // Receive DMA is armed before the peer sends, so incoming bytes go straight into the
        // buffer.
        orvo_hal_serial_dma_rx_start(serial, received.data(), received.size());
        soc().peer(UartPort::Usart0).send(incoming.data(), incoming.size());
        orvo_hal_serial_dma_tx(serial, outgoing.data(), outgoing.size());
        ASSERT_TRUE(wait_until([] { return !tx_done.empty() && !rx_done.empty(); }));
    });
    expect_clean_end();
    EXPECT_THAT(soc().peer(UartPort::Usart0).received_bytes(), ElementsAreArray(outgoing));
    EXPECT_THAT(received, ElementsAreArray(incoming));
    ASSERT_EQ(tx_done.size(), 1u);
    ASSERT_EQ(rx_done.size(), 1u);
    EXPECT_EQ(tx_done[0].event, OrvoHalSerialTxEventComplete);
    EXPECT_EQ(rx_done[0].event, OrvoHalSerialRxEventData);
    // Both completions run in the uDMA interrupt, as exception 16 + CHIP_IRQ_UDMA.
    EXPECT_EQ(tx_done[0].ipsr, 16u + CHIP_IRQ_UDMA);
    EXPECT_EQ(rx_done[0].ipsr, 16u + CHIP_IRQ_UDMA);
    // 1024 frames of 10 bits at 11.25 Mbaud take 0.91 ms; transmission is done once the last byte is in
    // the FIFO, 16 frames earlier.
    EXPECT_NEAR(static_cast<double>(tx_done[0].time - started), 1008 * 10 * 1e9 / 11250000, 2000);
    // Receive completes at the end of the last frame: 1024 × 10 × 1e9 / 11250000 ≈ 910222 ns, with
    // 2000 ns of tolerance.
    EXPECT_NEAR(static_cast<double>(rx_done[0].time - started), 1024 * 10 * 1e9 / 11250000, 2000);
}

TEST_F(HalTest, RtsHoldsThePeerBackWhileNoDmaDrainsTheFifoAndNothingIsLost) {
    const std::vector<uint8_t> incoming = pattern(200, 11);
    static std::vector<uint8_t> received(200);
    static bool done = false;
    uint64_t sent_while_held = 0;
    bool rts_while_held = true;
    boot_hal([&] {
        UartPeer& peer = soc().peer(UartPort::Usart0);
        OrvoHalSerialHandle* serial = orvo_hal_serial_control_acquire(OrvoHalSerialIdUsart0);
        orvo_hal_serial_init(serial, 11250000);
        orvo_hal_serial_set_hw_flow_control(serial, OrvoHalSerialHwFlowControlRtsCts);
        orvo_hal_serial_set_callback(
            serial, nullptr, [](OrvoHalSerialHandle*, OrvoHalSerialRxEvent, void*) { done = true; }, nullptr);
        // No receive DMA runs yet, so only the port's FIFO can take bytes.
        peer.send(incoming.data(), incoming.size());
        orvo_delay_ms(5);  // 200 bytes would take 0.18 ms
        sent_while_held = peer.sent();
        rts_while_held = peer.rts();
        // Only now does DMA start to drain the FIFO, which raises RTS again.
        orvo_hal_serial_dma_rx_start(serial, received.data(), received.size());
        ASSERT_TRUE(wait_until([] { return done; }));
    });
    expect_clean_end();
    // The first byte lowers RTS (the receive trigger is one byte): the peer waits with the rest.
    EXPECT_EQ(sent_while_held, 1u);
    EXPECT_FALSE(rts_while_held);
    EXPECT_THAT(received, ElementsAreArray(incoming));
    // Zero overruns show that holding the peer back kept the FIFO from overflowing.
    EXPECT_EQ(soc().uart(UartPort::Usart0).overruns(), 0u);
}

TEST_F(HalTest, CtsStallsADmaTransmissionUntilThePeerIsReadyAgain) {
    const std::vector<uint8_t> outgoing = pattern(1024, 5);
    static sim::Time completed = 0;
    sim::Time stalled_at = 0;
    size_t count = 0;
    boot_hal([&] {
        UartPeer& peer = soc().peer(UartPort::Usart0);
        // Counts bytes on the wire. At the 100th it withdraws CTS and schedules its return 2 ms
        // later.
        peer.on_byte = [&](const WireByte&) {
            if (++count != 100) return;
            peer.set_cts(false);
            stalled_at = sim::now();
            sim().after(ms(2), [&] { peer.set_cts(true); });
        };
        OrvoHalSerialHandle* serial = orvo_hal_serial_control_acquire(OrvoHalSerialIdUsart0);
        orvo_hal_serial_init(serial, 11250000);
        orvo_hal_serial_set_hw_flow_control(serial, OrvoHalSerialHwFlowControlRtsCts);
        orvo_hal_serial_set_callback(
            serial, [](OrvoHalSerialHandle*, OrvoHalSerialTxEvent, void*) { completed = sim::now(); },
            nullptr, nullptr);
        orvo_hal_serial_dma_tx(serial, outgoing.data(), outgoing.size());
        ASSERT_TRUE(wait_until([] { return completed != 0; }));
        // The handler captures peer by reference, so it is cleared before this lambda's locals go
        // away.
        peer.on_byte = nullptr;
    });
    expect_clean_end();
    const auto& wire = soc().peer(UartPort::Usart0).received();
    ASSERT_EQ(wire.size(), outgoing.size());
    EXPECT_THAT(soc().peer(UartPort::Usart0).received_bytes(), ElementsAreArray(outgoing));
    // Nothing left the port while CTS was withdrawn.
    EXPECT_GE(wire[100].start, stalled_at + ms(2));
    EXPECT_GT(completed, stalled_at + ms(2));
}

TEST_F(HalTest, APolledWriteHeldByCtsReturnsWhatFitTheFifoAtItsDeadline) {
    const std::vector<uint8_t> outgoing = pattern(64, 9);
    size_t first = 0, rest = 0;
    size_t on_wire_while_held = 1;
    sim::Time waited = 0;
    boot_hal([&] {
        UartPeer& peer = soc().peer(UartPort::Usart0);
        OrvoHalSerialHandle* serial = orvo_hal_serial_control_acquire(OrvoHalSerialIdUsart0);
        orvo_hal_serial_init(serial, 11250000);
        orvo_hal_serial_set_hw_flow_control(serial, OrvoHalSerialHwFlowControlRtsCts);
        peer.set_cts(false);
        const sim::Time start = sim::now();
        // The timeout is 5 ms here, as the 5 to 6 ms window for waited shows. With CTS down, only
        // the FIFO can take bytes.
        first = orvo_hal_serial_tx(serial, outgoing.data(), outgoing.size(), 5);
        waited = sim::now() - start;
        on_wire_while_held = peer.received().size();
        peer.set_cts(true);
        // The write resumes at the first byte the held write did not accept.
        rest = orvo_hal_serial_tx(serial, outgoing.data() + first, outgoing.size() - first, OrvoWaitForever);
        EXPECT_TRUE(orvo_hal_serial_tx_wait_complete(serial, 10));
    });
    expect_clean_end();
    // The FIFOs are on after the port's set-up (its FIFO resets keep them on): 16 bytes fit.
    EXPECT_EQ(first, CHIP_UART_FIFO_DEPTH);
    EXPECT_GE(waited, ms(5));
    EXPECT_LT(waited, ms(6));
    EXPECT_EQ(on_wire_while_held, 0u);
    EXPECT_EQ(first + rest, outgoing.size());
    EXPECT_THAT(soc().peer(UartPort::Usart0).received_bytes(), ElementsAreArray(outgoing));
}

TEST_F(HalTest, StoppedReceiveDmaNeverCompletesAndLeavesTheRestInThePort) {
    const std::vector<uint8_t> incoming = pattern(40, 1);
    static std::vector<uint8_t> buffer(100);
    static int completions = 0;
    std::vector<uint8_t> polled;
    boot_hal([&] {
        UartPeer& peer = soc().peer(UartPort::Usart0);
        OrvoHalSerialHandle* serial = orvo_hal_serial_control_acquire(OrvoHalSerialIdUsart0);
        orvo_hal_serial_init(serial, 11250000);
        orvo_hal_serial_set_hw_flow_control(serial, OrvoHalSerialHwFlowControlRtsCts);
        orvo_hal_serial_set_callback(
            serial, nullptr, [](OrvoHalSerialHandle*, OrvoHalSerialRxEvent, void*) { completions++; },
            nullptr);
        orvo_hal_serial_dma_rx_start(serial, buffer.data(), buffer.size());
        // The first 30 bytes arrive while DMA is armed with a 100-byte buffer, so it cannot
        // complete.
        peer.send(incoming.data(), 30);
        orvo_delay_ms(2);
        orvo_hal_serial_dma_rx_stop(serial);
        // These 10 bytes arrive after the stop, so they stay in the port for polled reads.
        peer.send(incoming.data() + 30, 10);
        // RTS lets the peer send one byte per read: poll until the ten have come.
        wait_until(
            [&] {
                while (orvo_hal_serial_rx_available(serial))
                    polled.push_back(orvo_hal_serial_rx(serial));
                return polled.size() >= 10;
            },
            ms(50));
    });
    expect_clean_end();
    // Stopping before the buffer filled means the receive callback never fired.
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(std::equal(incoming.begin(), incoming.begin() + 30, buffer.begin()));
    EXPECT_THAT(polled, ElementsAreArray(incoming.begin() + 30, incoming.end()));
}
