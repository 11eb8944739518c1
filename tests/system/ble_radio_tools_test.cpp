// The LE test mode shell with lab equipment: the analyser sees the transmitter, the receiver counts the
// signal generator's good packets.
#include "cli_session.h"
#include "device.h"
#include "fast_log.h"
#include "shell_tool.h"
#include "sim/nwp/ble_test_mode.h"
#include "sim/nwp/rf_test.h"
#include "sim/nwp/wifi.h"
#include "sim/world/lab.h"
#include "sim/world/world.h"

namespace {

using sim::nwp::BleTestCall;
using sim::nwp::BleTestMode;
using sim::nwp::RfCall;
using sim::nwp::RfTest;
using test::CliSession;
using test::ShellTool;
using ::testing::HasSubstr;
namespace world = sim::world;

constexpr const char* kInvalidState = "\x1b[31mInvalid state\x1b[0m\r\n";

class BleTestShell : public test::ToolShellTest {
  protected:
    // Boots, opens a session once the Wi-Fi service has the processor up, runs `before`, enters ble_test.
    void with_tool(std::function<void(ShellTool&, CliSession&)> body, std::function<void()> before = nullptr,
                   const std::string& started = "Local device address ") {
        enter_tool("ble_test", started, std::move(body), std::move(before));
    }

    // The same for any of the LE radio tools (both show the prompt "ble_per").
    void enter_tool(const std::string& command, const std::string& started,
                    std::function<void(ShellTool&, CliSession&)> body, std::function<void()> before) {
        ToolShellTest::with_tool(
            {.command = command, .prompt = "ble_per", .processor_up = true, .before = std::move(before)},
            [&](ShellTool& tool, CliSession& cli) {
                ASSERT_TRUE(cli.output.find(started) != std::string::npos || cli.read_until(started))
                    << cli.output;
                body(tool, cli);
            });
    }

    world::World air;
    world::Lab lab;
};

TEST_F(BleTestShell, TheTransmitterIsSeenOnItsChannelUntilStopped) {
    with_tool([&](ShellTool& tool, CliSession& cli) {
        EXPECT_THAT(tool.banner,
                    HasSubstr("+----------------------------+\r\n| Welcome to BLE Test shell! |\r\n"));
        EXPECT_THAT(cli.output, HasSubstr("[ble_per]\x1b[0m Wi-Fi initialization is successful"));
        EXPECT_THAT(cli.output, HasSubstr("[ble_per]\x1b[0m Firmware version is: 17e.2.11.5.3.0.12"));
        EXPECT_EQ(tool.run("channel 39"), "");
        EXPECT_EQ(tool.run("tx"),
                  "Tx test mode started. Channel:2480Mhz, Phy:1Mbps, Payload_len:32, Payload_type:PRBS9\r\n");
        ASSERT_NE(lab.on_air(), nullptr);
        EXPECT_EQ(lab.on_air()->radio, world::Radio::Ble);
        EXPECT_EQ(lab.on_air()->channel, 39);
        EXPECT_EQ(tool.run("tx"), kInvalidState);
        EXPECT_EQ(tool.run("channel 5"),
                  "\x1b[31minvalid state 1; expected to be in state 0\r\n\x1b[0m"
                  "Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing\r\n");
        sim::wait(sim::seconds(1));
        EXPECT_EQ(tool.run("stop"), "Tx mode stopped\r\n");
        EXPECT_EQ(lab.on_air(), nullptr);
        // One test packet every 625 us.
        EXPECT_GE(lab.emissions().back().packets, 1600u);
        EXPECT_LT(lab.emissions().back().packets, 1700u);
        EXPECT_EQ(tool.run("phy_rate 3"), "");
        EXPECT_EQ(tool.run("payload_type 7"), "");
        EXPECT_EQ(tool.run("tx"),
                  "Tx test mode started. Channel:2480Mhz, Phy:500Kbps, Payload_len:32, Payload_type:Alt Zero "
                  "Alt One\r\n");
        EXPECT_EQ(BleTestMode::current().phy(), 4);
        ASSERT_TRUE(tool.leave());
        EXPECT_THAT(cli.run("uptime"), HasSubstr("Uptime"));
    });
}

TEST_F(BleTestShell, TheReceiverCountsTheGeneratorsGoodPackets) {
    lab.generator_on({.radio = world::Radio::Ble,
                      .channel = 16,
                      .packets_per_second = 1000,
                      .error_rate = 0.2,
                      .rssi_dbm = -50});
    with_tool([&](ShellTool& tool, CliSession&) {
        EXPECT_EQ(tool.run("rx"), "Rx test mode started. Channel:2434Mhz, Phy:1Mbps\r\n");
        sim::wait(sim::seconds(2));
        const std::string out = tool.run("stop");
        const std::string prefix = "Rx mode stopped, number of packets: ";
        ASSERT_EQ(out.compare(0, prefix.size(), prefix), 0) << out;
        const unsigned long packets = std::stoul(out.substr(prefix.size()));
        // 2 s of 1000 packets a second, a fifth of them bad.
        EXPECT_GE(packets, 1600u);
        EXPECT_LT(packets, 1620u);
        // Nothing on another channel.
        tool.run("channel 17");
        tool.run("rx");
        sim::wait(sim::seconds(1));
        EXPECT_EQ(tool.run("stop"), "Rx mode stopped, number of packets: 0\r\n");
    });
}

TEST_F(BleTestShell, SettersCheckStateAndBoundsAndPrintTheirUsage) {
    struct BadLine {
        const char* line;
        const char* answer;
    };
    const BadLine lines[] = {
        {"channel 40",
         "\x1b[31margument out of bounds; expected >= 0, <= 39\r\n\x1b[0mUsage: channel <0..39>\r\n  BLE "
         "channels 2402MHz to 2480MHz with 2MHz spacing\r\n"},
        {"channel x",
         "\x1b[31mexpected numeric argument\r\n\x1b[0mUsage: channel <0..39>\r\n  BLE channels 2402MHz "
         "to 2480MHz with 2MHz spacing\r\n"},
        {"phy_rate 4",
         "\x1b[31margument out of bounds; expected >= 0, <= 3\r\n\x1b[0mUsage: phy_rate <0..3>\r\n  PHY "
         "0: 1Mbps, 1: 2Mbps, 2: 125Kbps, 3: 500Kbps\r\n"},
        {"payload_len 0",
         "\x1b[31margument out of bounds; expected >= 1, <= 251\r\n\x1b[0mUsage: payload_len "
         "<1..251>\r\n  Payload length\r\n"},
        {"payload_len 252",
         "\x1b[31margument out of bounds; expected >= 1, <= 251\r\n\x1b[0mUsage: payload_len "
         "<1..251>\r\n  Payload length\r\n"},
        {"stop", kInvalidState},
    };
    with_tool([&](ShellTool& tool, CliSession&) {
        for (const BadLine& bad : lines)
            EXPECT_EQ(tool.run(bad.line), bad.answer) << bad.line;
        EXPECT_THAT(tool.run("payload_type 8"),
                    HasSubstr("Usage: payload_type <0..7>\r\n  Payload type\r\n  0: PRBS9"));
        // Still Idle, with the defaults: a test starts.
        EXPECT_EQ(tool.run("payload_len 251"), "");
        EXPECT_THAT(tool.run("tx"), HasSubstr("Channel:2434Mhz, Phy:1Mbps, Payload_len:251"));
    });
}

TEST_F(BleTestShell, AFailedTestStartNeedsAStopBeforeTheNext) {
    with_tool([&](ShellTool& tool, CliSession&) {
        BleTestMode::current().fail(BleTestCall::Tx, {.status = 0x4E12});
        EXPECT_EQ(tool.run("tx"), "\x1b[31mFailed to start Tx test mode\x1b[0m\r\n");
        EXPECT_EQ(tool.run("rx"), kInvalidState);
        // The processor has no test to end; the shell is Idle all the same.
        EXPECT_EQ(tool.run("stop"), "\x1b[31mFailed to stop test mode\x1b[0m\r\n");
        EXPECT_EQ(tool.run("rx"), "Rx test mode started. Channel:2434Mhz, Phy:1Mbps\r\n");
    });
}

TEST_F(BleTestShell, AfterAFailedStartTheShellSaysTheToolIsNotRunning) {
    with_tool(
        [&](ShellTool& tool, CliSession& cli) {
            for (const char* line : {"channel 3", "tx", "rx", "stop"})
                EXPECT_EQ(tool.run(line), "\x1b[31mBLE test is not running\r\n\x1b[0m") << line;
            ASSERT_TRUE(tool.leave());
            EXPECT_THAT(cli.run("uptime"), HasSubstr("Uptime"));
        },
        [] { RfTest::current().fail(RfCall::Init, {.status = 0x21}); },
        "Wi-Fi Initialization Failed, Error Code : 0x21");
    EXPECT_EQ(count_in_log("[BLETestApp] \x1b[0mStopping"), 1u) << log();
}

// The version is only shown: its failure is noted and the start goes on.
TEST_F(BleTestShell, AFailedVersionReadIsNotedAndTheToolStarts) {
    with_tool(
        [&](ShellTool& tool, CliSession& cli) {
            EXPECT_THAT(cli.output, HasSubstr("Firmware version Failed, Error Code : 0x21"));
            EXPECT_THAT(cli.output, ::testing::Not(HasSubstr("Firmware version is:")));
            EXPECT_EQ(tool.run("channel 3"), "");
            ASSERT_TRUE(tool.leave());
        },
        [] { RfTest::current().fail(RfCall::FirmwareVersion, {.status = 0x21}); });
}

TEST_F(BleTestShell, AFailedAddressReadStopsTheToolAndTheShellGoesOn) {
    with_tool(
        [&](ShellTool& tool, CliSession& cli) {
            EXPECT_EQ(tool.run("tx"), "\x1b[31mBLE test is not running\r\n\x1b[0m");
            ASSERT_TRUE(tool.leave());
            EXPECT_THAT(cli.run("uptime"), HasSubstr("Uptime"));
        },
        [] { RfTest::current().fail(RfCall::LocalAddress, {.status = 0x4E12}); },
        "Get local device address failed = 4e12");
    EXPECT_EQ(count_in_log("[BLETestApp] \x1b[0mStopping"), 1u) << log();
}

}  // namespace

// --- ble_per_test ---

namespace {

class BlePerTestShell : public BleTestShell {
  protected:
    void with_per(std::function<void(ShellTool&, CliSession&)> body, std::function<void()> before = nullptr,
                  const std::string& started = "start_app: 1") {
        enter_tool("ble_per_test", started, std::move(body), std::move(before));
    }
    // What the tool notified so far, as plain lines.
    static std::string notes(CliSession& cli) {
        cli.drain();
        return test::plain_notifications(cli.output, "ble_per");
    }
};

TEST_F(BlePerTestShell, StartsStepByStepAndTheTransmitterReportsItsPackets) {
    with_per([&](ShellTool& tool, CliSession& cli) {
        EXPECT_THAT(tool.banner,
                    HasSubstr("| Welcome to BLE PER shell! |\r\n+---------------------------+\r\n"
                              "Tests the BLE PER peripheral role.\r\n"));
        EXPECT_THAT(notes(cli),
                    ::testing::ContainsRegex(
                        "Wireless Initialization Success\r\n.*Set Region Success\r\n.*Disable WLAN radio "
                        "success\r\n.*Firmware version is: 17e.2.11.5.3.0.12\r\n.*Local device address : "
                        "[0-9A-F:]{17}\r\n.*Local name set to: BLE_PERIPHERAL\r\n.*start_app: 1"));
        EXPECT_EQ(tool.run("channel 20"), "BLE channel set to 20\r\n");
        EXPECT_EQ(
            tool.run("tx"),
            "BLE PER test Tx started\r\ncmd id: 0x13\r\nenable: 1\r\naccess_addr: 0x71764129\r\npkt_len: "
            "32\r\nphy_rate: 2\r\nrx_chnl_num: 20\r\ntx_chnl_num: 20\r\nscrambler_seed: 0\r\npayload_type: "
            "0\r\nle_chnl_type: 1\r\ntx_power: 127\r\ntransmit_mode: 0\r\nfreq_hop_en: 0\r\nant_sel: "
            "2\r\ninter_pkt_gap: 0\r\npll_mode: 0\r\nrf_type: 1\r\nrf_chain: 2\r\n");
        ASSERT_NE(lab.on_air(), nullptr);
        EXPECT_EQ(lab.on_air()->channel, 20);
        EXPECT_EQ(lab.on_air()->rate, 2u);
        EXPECT_EQ(tool.run("tx"), "\x1b[31mInvalid state\r\n\x1b[0m");
        ASSERT_TRUE(cli.read_until("tx_dones", sim::seconds(2)));
        sim::wait(sim::ms(600));
        // A test packet every 625 us: 800 in each half second.
        EXPECT_THAT(notes(cli), HasSubstr("Tx Stats\r\ntx_dones: 800\r\n"));
        EXPECT_EQ(tool.run("stop"), "BLE PER test Tx stopped\r\n");
        EXPECT_EQ(lab.on_air(), nullptr);
        EXPECT_EQ(tool.run("stop"), "Invalid state\r\n");
        ASSERT_TRUE(tool.leave());
        EXPECT_THAT(cli.run("uptime"), HasSubstr("Uptime"));
    });
    EXPECT_EQ(count_in_log("Wi-Fi deinit status: 0x00000000"), 1u) << log();
}

TEST_F(BlePerTestShell, TheReceiverCountsAgainstTheGeneratorsErrorRate) {
    lab.generator_on({.radio = world::Radio::Ble,
                      .channel = 10,
                      .packets_per_second = 1000,
                      .error_rate = 0.25,
                      .rssi_dbm = -55});
    with_per([&](ShellTool& tool, CliSession& cli) {
        const std::string report = tool.run("rx");
        EXPECT_THAT(
            report,
            HasSubstr("BLE PER test Rx started\r\ncmd id: 0x14\r\nenable: 1\r\naccess_addr: "
                      "0x71764129\r\next_data_len_indication: 1\r\nphy_rate: 2\r\nrx_chnl_num: 10\r\n"));
        ASSERT_TRUE(cli.read_until("rssi", sim::seconds(2)));
        sim::wait(sim::ms(600));
        EXPECT_THAT(notes(cli),
                    HasSubstr("Rx Stats\r\ncrc_fail_cnt: 125\r\ncrc_pass_cnt: 375\r\nrssi: -55\r\n"));
        EXPECT_EQ(tool.run("stop"), "BLE PER test Rx stopped\r\n");
        EXPECT_EQ(BleTestMode::current().state(), BleTestMode::State::Idle);
    });
}

TEST_F(BlePerTestShell, SettersCheckTheirRangeAndState) {
    const std::string power_usage =
        "Usage: tx_power <1..10 | 127>\r\n  Transmit power\r\n  1..10: 1dBm..10dBm, 127: Max Power Supported "
        "by "
        "Country region\r\n";
    struct Line {
        std::string line, answer;
    };
    const Line lines[] = {
        {"tx_power 11", power_usage},
        {"tx_power 0", "\x1b[31margument out of bounds; expected >= 1, <= 127\r\n\x1b[0m" + power_usage},
        {"tx_power 127", "Tx power set to 127\r\n"},
        {"tx_power 10", "Tx power set to 10\r\n"},
        {"hopping 3",
         "\x1b[31margument out of bounds; expected >= 0, <= 2\r\n\x1b[0mUsage: hopping <0..2>\r\n  "
         "Frequency hopping\r\n  0: No hopping, 1: Fixed Hopping, 2: Random Hopping\r\n"},
        {"hopping 2", "Hopping set to 2\r\n"},
        {"mode 1", "Transmit mode set to 1\r\n"},
        {"payload_len 256",
         "\x1b[31margument out of bounds; expected >= 1, <= 255\r\n\x1b[0mUsage: payload_len "
         "<1..255>\r\n  Payload length\r\n"},
        {"payload_len 255", "Payload length set to 255\r\n"},
        {"phy_rate 3", "PHY rate set to 3\r\n"},
        {"channel x",
         "\x1b[31mexpected numeric argument\r\n\x1b[0mUsage: channel <0..39>\r\n  BLE channels 2402MHz "
         "to 2480MHz with 2MHz spacing\r\n"},
    };
    with_per([&](ShellTool& tool, CliSession&) {
        for (const Line& line : lines)
            EXPECT_EQ(tool.run(line.line), line.answer) << line.line;
        // The settings reach the record: continuous mode on the 500 kb/s PHY, and no statistics thread.
        const std::string report = tool.run("tx");
        EXPECT_THAT(report, HasSubstr("pkt_len: 255\r\nphy_rate: 8\r\n"));
        EXPECT_THAT(report, HasSubstr("tx_power: 10\r\ntransmit_mode: 1\r\nfreq_hop_en: 2\r\n"));
        EXPECT_EQ(
            tool.run("payload_type 3"),
            "\x1b[31minvalid state 1; expected to be in state 0\r\n\x1b[0mUsage: payload_type <0..7>\r\n  "
            "Payload type\r\n  0: PRBS9, 1: 11110000, 2: 10101010, 3: PRBS15, 4: 11111111, 5: 00000000, 6: "
            "00001111, 7: 01010101\r\n");
    });
}

TEST_F(BlePerTestShell, AFailedTestStartLeavesTheShellIdle) {
    with_per([&](ShellTool& tool, CliSession&) {
        BleTestMode::current().fail(BleTestCall::PerTransmit, {.status = 0x4E12});
        EXPECT_EQ(tool.run("tx"),
                  "\x1b[31mFailed to start BLE PER TX test, error code: 0x00004E12\x1b[0m\r\n");
        EXPECT_THAT(tool.run("tx"), HasSubstr("BLE PER test Tx started"));
        BleTestMode::current().fail(BleTestCall::PerTransmit, {.status = 0x4E0C});
        EXPECT_EQ(tool.run("stop"),
                  "\x1b[31mFailed to stop BLE PER TX test, error code: 0x00004E0C\r\n\x1b[0m");
        // The shell is Idle after a failed stop, but the processor's transmitter still runs and refuses a
        // second test.
        EXPECT_EQ(tool.run("stop"), "Invalid state\r\n");
        EXPECT_EQ(tool.run("rx"),
                  "\x1b[31mFailed to start BLE PER RX test, error code: 0x00004E0C\r\n\x1b[0m");
    });
}

struct PerStartFault {
    std::function<void()> inject;
    const char* text;
};

void PrintTo(const PerStartFault& fault, std::ostream* os) {
    *os << fault.text;
}

class BlePerTestStartFault : public BlePerTestShell, public ::testing::WithParamInterface<PerStartFault> {};

TEST_P(BlePerTestStartFault, IsShownTheToolStopsAndTheShellGoesOn) {
    with_per(
        [&](ShellTool& tool, CliSession& cli) {
            ASSERT_TRUE(cli.read_until("Failed to start BLE PER test")) << cli.output;
            EXPECT_THAT(cli.output, ::testing::Not(HasSubstr("start_app: 1")));
            for (const char* line : {"tx_power 5", "tx", "stop"})
                EXPECT_EQ(tool.run(line), "\x1b[31mBLE PER test is not running\r\n\x1b[0m") << line;
            ASSERT_TRUE(tool.leave());
            EXPECT_THAT(cli.run("uptime"), HasSubstr("Uptime"));
        },
        GetParam().inject, GetParam().text);
    EXPECT_EQ(count_in_log("[BLEPerTestApp] \x1b[0mStopping"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BlePerTestStartFault,
    ::testing::Values(
        PerStartFault{[] { RfTest::current().fail(RfCall::Init, {.status = 0x21}); },
                      "Wireless initialization failed, error code: 0x00000021"},
        PerStartFault{[] { BleTestMode::current().fail(BleTestCall::Region, {.status = 0x21}); },
                      "Failed to set region, error code: 0x00000021"},
        PerStartFault{[] { BleTestMode::current().fail(BleTestCall::DisableRadio, {.status = 0x21}); },
                      "Failed to disable WLAN radio, error code: 0x00000021"},
        PerStartFault{[] { RfTest::current().fail(RfCall::FirmwareVersion, {.status = 0x21}); },
                      "Failed to fetch firmware version, error code: 0x00000021"},
        PerStartFault{[] { RfTest::current().fail(RfCall::LocalAddress, {.status = 0x4E12}); },
                      "Failed to get local device address, error code: 0x00004E12"},
        PerStartFault{[] { BleTestMode::current().fail(BleTestCall::LocalName, {.status = 0x4E12}); },
                      "Failed to get local name, error code: 0x00004E12"}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace

namespace {

// A session that ends early: the host types `keys`, reads what came 100 ms later, closes the session, and the
// next session must get its prompt within `prompt_limit` and run a command. With `fast_log` the device logs
// at the fuzz build's rate, whose timing some inputs found by fuzzing need.
class SessionLeftEarly : public test::DeviceTest {
  protected:
    void leave_then_reopen(const std::string& keys, sim::Time prompt_limit = sim::seconds(5),
                           bool fast_log = false) {
        if (fast_log)
            boot_with_thread(test::raise_log_rate);
        else
            boot();
        as_host(
            [&] {
                ASSERT_TRUE(link_up());
                sim::wait(sim::ms(500));
                CliSession first(link());
                ASSERT_TRUE(first.open());
                first.type(keys);
                sim::wait(sim::ms(100));
                first.drain();
                first.disconnect();
                sim::wait(sim::ms(50));
                CliSession next(link());
                ASSERT_TRUE(next.open(prompt_limit)) << "no prompt after\n" << first.output;
                EXPECT_THAT(next.run("uptime"), HasSubstr("Uptime"));
            },
            prompt_limit + sim::seconds(60));
    }
};

// The host closes its session while a radio tool is still starting (the tool's messages then find its shell
// stopped): the tool must finish, and the next session must get its prompt. Found by fuzzing the shell: the
// tool waited for good on its stopped shell, and with it every later session of the link.
class RadioToolLeftWhileStarting : public SessionLeftEarly,
                                   public ::testing::WithParamInterface<const char*> {};

TEST_P(RadioToolLeftWhileStarting, TheNextSessionGetsItsPrompt) {
    leave_then_reopen(std::string(GetParam()) + "\r");
}

INSTANTIATE_TEST_SUITE_P(Tools, RadioToolLeftWhileStarting,
                         ::testing::Values("ble_test", "ble_per_test", "wifi_rf_test"));

// Keys found by fuzzing the shell (completion menus, escapes): they run `ble_test`, leave its shell with
// "exit" while the tool is still starting, and leave more keys queued; the host then closes its session. The
// closed session's queued keys still run, each echo into the pipe nobody reads waiting its 100 ms for room,
// so the next session waits seconds for its prompt; it must get it.
using RadioToolShellEndedWhileStarting = SessionLeftEarly;

TEST_F(RadioToolShellEndedWhileStarting, TheNextSessionGetsItsPrompt) {
    static const uint8_t kKeys[] = {0x01, 0x09, 0x60, 0x5b, 0x42, 0x0d, 0x09, 0x1b, 0x5b, 0x0d, 0x0d, 0xdf,
                                    0xff, 0x0d, 0x42, 0x0d, 0x09, 0x1b, 0x5b, 0x0d, 0x0d, 0xdf, 0xff, 0x0d,
                                    0x09, 0x16, 0x5b, 0x42, 0x24, 0x0d, 0x75, 0x09, 0x60, 0x42, 0x0d, 0x09,
                                    0x1b, 0x5b, 0x0d, 0x01, 0x09, 0x60, 0x5b, 0x0d, 0x42, 0x0d, 0x09, 0x1b,
                                    0x5b, 0x42, 0x5b, 0x42, 0x0d, 0xff, 0xff, 0x0d, 0xff, 0x01, 0x07};
    leave_then_reopen(std::string(reinterpret_cast<const char*>(kKeys), sizeof kKeys), sim::seconds(30));
}

// Keys found by fuzzing the shell: they run `wifi_rf_test` and pick entries of its completion menu with Tab
// and Enter, `rx` and `tx_start` among them; the host then closes its session, whose queued keys run on. One
// `tx_start` came while the receive test's status thread waited for the tool's shell to print a report: the
// command waited for that thread and the thread for the shell, which was running the command. The tool, its
// shell and every later session of the link waited for good.
using RadioToolCommandsWhileStarting = SessionLeftEarly;

TEST_F(RadioToolCommandsWhileStarting, TheNextSessionGetsItsPrompt) {
    static const uint8_t kKeys[] = {
        0x96, 0x0d, 0x77, 0x69, 0x66, 0x69, 0x5f, 0x72, 0x66, 0x5f, 0x74, 0x65, 0x73, 0x74, 0x0d, 0x09,
        0x0d, 0x0d, 0x20, 0xe3, 0x09, 0x0d, 0x0d, 0x09, 0x0d, 0x0d, 0x09, 0x0d, 0x0d, 0x0d, 0x63, 0x09,
        0x09, 0x0d, 0x0d, 0x09, 0x09, 0x0d, 0x0d, 0x20, 0xe3, 0x09, 0x0d, 0x0d, 0x09, 0x0d, 0x0d, 0x0d,
        0x09, 0x0d, 0x0d, 0x20, 0xc3, 0x09, 0x1b, 0x63, 0x09, 0x0d, 0x0d, 0x20, 0xe3, 0x09, 0x0d, 0x0d,
        0x09, 0x0d, 0x0d, 0x09, 0x63, 0x09, 0x09, 0x0d, 0x0d, 0x8f, 0x20, 0xe3, 0x09, 0x0d, 0x0d, 0x09,
        0x0d, 0x0d, 0x0d, 0x09, 0x0d, 0x0d, 0x20, 0xc3, 0x09, 0x63, 0x0d, 0xe3, 0x1b, 0x0d, 0x20, 0x09,
        0x09, 0x0d, 0x0d, 0x09, 0x0d, 0x0d, 0x09, 0x0d, 0x0d, 0x0d, 0x63, 0x09, 0x09, 0x0d, 0x0d, 0x20,
        0xe3, 0x09, 0x0d, 0x0d, 0x09, 0x0d, 0x63, 0x09, 0x0d, 0x0d, 0x0d, 0x0d, 0x63, 0x09};
    leave_then_reopen(std::string(reinterpret_cast<const char*>(kKeys), sizeof kKeys), sim::seconds(120),
                      true);
}

}  // namespace
