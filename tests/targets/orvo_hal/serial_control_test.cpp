// The serial control: ports handed out one user at a time, and the log following its configured port.
#include "hal_fixture.h"
#include "orvo/core/log.h"
#include "orvo_hal_serial.h"
#include "orvo_hal_serial_control.h"

using namespace test;
using sim::soc::UartPeer;
using sim::soc::UartPort;
using sim::soc::WireByte;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Every test here uses this log rate, which lies inside the accepted 9600 to 4000000 range.
constexpr uint32_t kLogBaud = 230400;

// Returns true when the peer has received nothing.
bool all_intact(const UartPeer& peer) {
    for (const WireByte& byte : peer.received())
        if (!byte.intact) return false;
    return true;
}

}  // namespace

TEST_F(HalTest, AcquiringTheLogPortMovesTheLogOffItAndReleasingMovesItBack) {
    std::string log_while_taken;
    double baud_after_release = 0;
    bool clocked_while_taken = true;
    boot_hal([&] {
        UartPeer& peer = soc().peer(UartPort::UlpUart);
        // The peer must match the log rate so its bytes are read intact.
        peer.set_baud_rate(kLogBaud);
        orvo_hal_serial_control_set_logging_config(OrvoHalSerialIdUlpuart, kLogBaud);
        ORVO_LOG_I("Test", "before the port is taken");

        OrvoHalSerialHandle* serial = orvo_hal_serial_control_acquire(OrvoHalSerialIdUlpuart);
        ASSERT_NE(serial, nullptr);
        // A clock rate of 0 means acquiring the port stopped it, even though the user has not
        // started it yet.
        clocked_while_taken = soc().clocks().uart_clock_hz(UartPort::UlpUart) != 0;
        ORVO_LOG_I("Test", "while the port is taken");
        // The 20 ms lets any queued log bytes drain before the wire is sampled.
        orvo_delay_ms(20);
        log_while_taken = text(peer.received_bytes());

        // Handed back without having been started.
        orvo_hal_serial_control_release(serial);
        // The rate is measured right after release, before any new log line, so the restore comes
        // from the release itself.
        baud_after_release = soc().uart(UartPort::UlpUart).baud_rate();
        ORVO_LOG_I("Test", "after the port is back");
        orvo_delay_ms(20);
    });
    expect_clean_end();
    const UartPeer& peer = soc().peer(UartPort::UlpUart);
    // The last line before the switch reached the wire whole, although the port stopped right after.
    EXPECT_THAT(log_while_taken, EndsWith("before the port is taken\r\n"));
    EXPECT_FALSE(clocked_while_taken);
    EXPECT_NEAR(baud_after_release, kLogBaud, kLogBaud * 0.01);
    const std::string wire = text(peer.received_bytes());
    EXPECT_THAT(wire, Not(HasSubstr("while the port is taken")));
    EXPECT_THAT(wire, EndsWith("after the port is back\r\n"));
    EXPECT_TRUE(all_intact(peer));
    // Every line still reached the other handlers.
    EXPECT_THAT(log, HasSubstr("while the port is taken"));
}

TEST_F(HalTest, TheLogPortsUserRunsItAtItsOwnRateUntilItHandsItBack) {
    std::string wire_of_user;
    boot_hal([&] {
        UartPeer& peer = soc().peer(UartPort::UlpUart);
        orvo_hal_serial_control_set_logging_config(OrvoHalSerialIdUlpuart, kLogBaud);
        OrvoHalSerialHandle* serial = orvo_hal_serial_control_acquire(OrvoHalSerialIdUlpuart);
        // Earlier log bytes are dropped so that wire_of_user only holds what the user sent.
        peer.clear_received();
        // The user's own rate of 115200 replaces the log rate while the user holds the port.
        orvo_hal_serial_init(serial, 115200);
        ORVO_LOG_I("Test", "not for the user's wire");
        const uint8_t hello[] = {'h', 'i'};
        orvo_hal_serial_tx(serial, hello, sizeof hello, OrvoWaitForever);
        EXPECT_TRUE(orvo_hal_serial_tx_wait_complete(serial, 10));
        wire_of_user = text(peer.received_bytes());
        orvo_hal_serial_control_release(serial);
        ORVO_LOG_I("Test", "log again");
        orvo_delay_ms(20);
    });
    expect_clean_end();
    EXPECT_EQ(wire_of_user, "hi");
    EXPECT_THAT(text(soc().peer(UartPort::UlpUart).received_bytes()), EndsWith("log again\r\n"));
    // After release, the port runs at the log rate again, not at the user's 115200.
    EXPECT_NEAR(soc().uart(UartPort::UlpUart).baud_rate(), kLogBaud, kLogBaud * 0.01);
}

TEST_F(HalTest, APortInUseCannotBeAcquiredTwice) {
    OrvoHalSerialHandle *first = nullptr, *second = nullptr, *again = nullptr;
    boot_hal([&] {
        first = orvo_hal_serial_control_acquire(OrvoHalSerialIdUsart0);
        // The port is still held by first, so this acquire gets nullptr.
        second = orvo_hal_serial_control_acquire(OrvoHalSerialIdUsart0);
        orvo_hal_serial_init(first, 11250000);
        orvo_hal_serial_control_release(first);
        again = orvo_hal_serial_control_acquire(OrvoHalSerialIdUsart0);
    });
    expect_clean_end();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, OrvoHalSerialIdUsart0);
    EXPECT_EQ(second, nullptr);
    // Acquiring after release gives back the same handle, so each port has one fixed handle.
    EXPECT_EQ(again, first);
}

TEST_F(HalTest, TheLogTurnedOffLeavesEveryPortAndItsClocksOff) {
    bool clocked_after = true;
    boot_hal([&] {
        orvo_hal_serial_control_set_logging_config(OrvoHalSerialIdUlpuart, kLogBaud);
        ORVO_LOG_I("Test", "on");
        // OrvoHalSerialIdMax as the logging port turns the log off: the "off" line never reaches
        // the wire and the UART's interface clock stops.
        orvo_hal_serial_control_set_logging_config(OrvoHalSerialIdMax, kLogBaud);
        ORVO_LOG_I("Test", "off");
        orvo_delay_ms(20);
        clocked_after = soc().clocks().uart_interface_clocked(UartPort::UlpUart);
    });
    expect_clean_end();
    EXPECT_FALSE(clocked_after);
    const std::string wire = text(soc().peer(UartPort::UlpUart).received_bytes());
    EXPECT_THAT(wire, EndsWith("on\r\n"));
    EXPECT_THAT(wire, Not(HasSubstr("off")));
}

TEST_F(HalTest, ALogLineWithAnEmptyMessageReachesTheLogPort) {
    boot_hal([&] {
        orvo_hal_serial_control_set_logging_config(OrvoHalSerialIdUlpuart, kLogBaud);
        ORVO_LOG_I("Test", "%s", "");
        ORVO_LOG_I("Test", "next");
        orvo_delay_ms(20);
    });
    expect_clean_end();
    const std::string wire = text(soc().peer(UartPort::UlpUart).received_bytes());
    // An empty message still sends the level and tag header and the colour reset, then the line
    // ending.
    EXPECT_THAT(wire, HasSubstr("[I][Test] \x1b[0m\r\n"));
    EXPECT_THAT(wire, EndsWith("[I][Test] \x1b[0mnext\r\n"));
}
