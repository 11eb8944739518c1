// The beacon and the echo peripheral shells, seen from the shell and from a phone in the air.
#include <cstring>

#include "cli_session.h"
#include "device.h"
#include "shell_tool.h"
#include "sim/nwp/ble.h"
#include "sim/nwp/ble_test_mode.h"
#include "sim/nwp/rf_test.h"
#include "sim/nwp/wifi.h"
#include "sim/world/ble.h"
#include "sim/world/world.h"

namespace {

using sim::nwp::BleCall;
using sim::nwp::BleRadio;
using test::CliSession;
using test::ShellTool;
using ::testing::HasSubstr;
using ::testing::Not;
namespace world = sim::world;
using Bytes = world::BleBytes;

// The phone's address as the device prints it.
constexpr const char* kPhoneAddress = "66:55:44:33:22:11";

// A 128-bit UUID in text order (most significant first) as it goes over the air.
Bytes air(std::initializer_list<uint8_t> text_order) {
    // Reverses the list, so text order {a, b, ..., p} goes out as {p, ..., b, a}: the UUIDs below
    // are written as they are printed, and the tests compare them with what the phone and the
    // radio hold.
    return Bytes(std::rbegin(text_order), std::rend(text_order));
}
// The three UUIDs differ only in their fourth text-order byte (01, 02, 03). kEchoService is the
// value searched for in the phone's discovered services and in the radio's attribute database.
const Bytes kEchoService =
    air({0x6E, 0x40, 0x00, 0x01, 0xB5, 0xA3, 0xF3, 0x93, 0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E});
const Bytes kEchoReceive =
    air({0x6E, 0x40, 0x00, 0x02, 0xB5, 0xA3, 0xF3, 0x93, 0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E});
const Bytes kEchoTransmit =
    air({0x6E, 0x40, 0x00, 0x03, 0xB5, 0xA3, 0xF3, 0x93, 0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E});

// Shared by the beacon and echo fixtures. air_ is a member, so the simulated world outlives every
// Phone a body creates and every tool run within one test.
class PeripheralShell : public test::ToolShellTest {
  protected:
    // Enters the tool once the Wi-Fi service has the processor up (after `before`), waits for `started`
    // among its notifications and runs `body` with a phone in the air.
    void with_tool(const std::string& command, const std::string& prompt, const std::string& started,
                   std::function<void(ShellTool&, CliSession&, world::Phone&)> body,
                   std::function<void()> before = nullptr) {
        // `before` is where tests arm their faults. That places the fault ahead of the tool's
        // start-up calls, which is why both PeripheralStartFault and ARefusedConnectionUpdate pass
        // their injections here rather than inside `body`.
        ToolShellTest::with_tool(
            {.command = command, .prompt = prompt, .processor_up = true, .before = std::move(before)},
            [&](ShellTool& tool, CliSession& cli) {
                // A new phone for each with_tool call, local to this lambda, so each run starts
                // with no link and no received values.
                world::Phone phone;
                // A failed ASSERT returns from this lambda only: `body`, the disconnect and the
                // wait below are all skipped.
                ASSERT_TRUE(cli.read_until(started)) << cli.output;
                body(tool, cli, phone);
                // Ends any link the body left open. The 50 ms of virtual time lets the device see
                // the disconnection before the helper goes on.
                phone.disconnect();
                sim::wait(sim::ms(50));
            });
    }
    // Drains first so the text covers everything the tool has written so far. It then hands the
    // whole output, with the tool's prompt, to test::plain_notifications.
    static std::string notes(CliSession& cli, const std::string& prompt) {
        cli.drain();
        return test::plain_notifications(cli.output, prompt);
    }
    world::World air_;
};

// --- ble_ibeacon ---

class BeaconShell : public PeripheralShell {
  protected:
    // The default start text is the beacon's last data-setting message. Bodies therefore begin
    // once both the advertising data and the scan response have been set.
    void with_beacon(std::function<void(ShellTool&, CliSession&, world::Phone&)> body,
                     std::function<void()> before = nullptr,
                     const std::string& started = "Set Scan Response Data Success") {
        with_tool("ble_ibeacon", "ibeacon", started, body, before);
    }
};

// Checks the beacon's start-up messages, its advertising and scan-response contents and the device
// name. It also checks that it reconnects after a phone leaves and stops exactly once.
TEST_F(BeaconShell, ThePhoneSeesTheBeaconFrameAndNameAndConnects) {
    with_beacon([&](ShellTool& tool, CliSession& cli, world::Phone& phone) {
        EXPECT_THAT(tool.banner,
                    HasSubstr("+-------------------------------+\r\n"
                              "| Welcome to BLE iBeacon shell! |\r\n"
                              "+-------------------------------+\r\n"
                              "This application emulates an iBeacon beacon named \"iBeaconTAVI\" "
                              "with the ability to connect to it\r\n"));
        // The start notices are read only after advertising is reported, because the steps list
        // below ends with that message.
        ASSERT_TRUE(cli.read_until("Start advertising ...")) << cli.output;
        const std::string started = notes(cli, "ibeacon");
        const char* steps[] = {"Wi-Fi coex mode initialization is successful",
                               "Firmware version is: 17e.2.11.5.3.0.12",
                               "Local device address ",
                               "Local name set to: iBeaconTAVI",
                               "Start advertising ...",
                               "Set Advertise Data Success",
                               "Set Scan Response Data Success",
                               "Start advertising ..."};
        // Steps must appear in this order. Each search starts one past the previous match, so a
        // text listed twice must occur twice: if the first "Start advertising ..." is at 120, the
        // next search begins at 121 and needs a later copy after the scan-response message.
        size_t at = 0;
        for (const char* step : steps) {
            at = started.find(step, at);
            ASSERT_NE(at, std::string::npos) << step << "\n" << started;
            ++at;
        }

        const auto ad = phone.scan();
        ASSERT_TRUE(ad);
        EXPECT_EQ(ad->type, 0x80);  // connectable
        ASSERT_EQ(ad->data.size(), 30u);
        // The structure of type 0x01 must hold the single byte 0x02. The echo tool's test expects
        // 0x06 in the same place.
        EXPECT_EQ(world::ble_ad_structure(ad->data, 0x01), Bytes{0x02});
        const auto beacon = world::ble_ad_ibeacon(ad->data);
        ASSERT_TRUE(beacon);
        const std::array<uint8_t, 16> uuid = {0xFB, 0x0B, 0x57, 0xA2, 0x82, 0x28, 0x44, 0xCD,
                                              0x91, 0x3A, 0x94, 0xA1, 0x22, 0xBA, 0x12, 0x06};
        EXPECT_EQ(beacon->uuid, uuid);
        EXPECT_EQ(beacon->major, 0x1122);
        EXPECT_EQ(beacon->minor, 0x3344);
        EXPECT_EQ(beacon->measured_power, 0x33);
        ASSERT_EQ(ad->scan_response.size(), 31u);
        EXPECT_EQ(world::ble_ad_local_name(ad->scan_response), "iBeaconTAVI");
        // The name is checked in the air and in the radio's GAP name, so both the scan response
        // and the local name were set.
        EXPECT_EQ(BleRadio::current().gap_name(), "iBeaconTAVI");

        // The RSSI is set before connecting, so the -47 in the printed line shows the value the
        // device read from this link.
        phone.set_rssi(-47);
        ASSERT_TRUE(phone.connect());
        ASSERT_TRUE(cli.read_until(std::string("Connected to address : ") + kPhoneAddress + " RSSI : -47"))
            << cli.output;
        // The short 100 ms window is enough: any advertisement heard while connected would fail
        // here.
        EXPECT_FALSE(phone.scan(sim::ms(100)));  // connected: no longer advertising

        // After the phone leaves, the beacon advertises again and takes the next connection.
        phone.disconnect();
        ASSERT_TRUE(cli.read_until("Disconnected")) << cli.output;
        ASSERT_TRUE(cli.read_until("Start advertising ...")) << cli.output;
        ASSERT_TRUE(phone.scan());
        // A second connection shows that re-advertising works more than once, not just after the
        // first disconnect.
        ASSERT_TRUE(phone.connect());
        ASSERT_TRUE(cli.read_until("Connected to address : ")) << cli.output;
        phone.disconnect();
        ASSERT_TRUE(cli.read_until("Start advertising ...")) << cli.output;

        // After leaving, the main shell must still answer commands.
        ASSERT_TRUE(tool.leave());
        EXPECT_THAT(cli.run("uptime"), HasSubstr("Uptime"));
    });
    // Counted after with_beacon returns, so the log covers the whole run. Exactly one "Stopping"
    // line means two connections and disconnections did not stop the tool early or twice.
    EXPECT_EQ(count_in_log("[BLEiBeaconApp] \x1b[0mStopping"), 1u) << log();
}

TEST_F(BeaconShell, LeavingTheToolShutsTheProcessorAndTheBeaconFallsSilent) {
    with_beacon([&](ShellTool& tool, CliSession& cli, world::Phone& phone) {
        ASSERT_TRUE(cli.read_until("Start advertising ...")) << cli.output;
        ASSERT_TRUE(phone.scan(sim::seconds(1)));
        ASSERT_TRUE(tool.leave());
        // Polls for up to 2 s of virtual time for the radio to stop advertising. Only then does
        // the 500 ms scan have to come back empty.
        EXPECT_TRUE(sim::wait_until([] { return !BleRadio::current().advertising(); }, sim::seconds(2)));
        EXPECT_FALSE(phone.scan(sim::ms(500)));
    });
}

TEST_F(BeaconShell, RefusedReAdvertisingIsRetriedUntilTheToolIsLeft) {
    with_beacon([&](ShellTool& tool, CliSession& cli, world::Phone& phone) {
        ASSERT_TRUE(cli.read_until("Start advertising ...")) << cli.output;
        ASSERT_TRUE(phone.connect());
        ASSERT_TRUE(cli.read_until("Connected to address : ")) << cli.output;
        // Every later start is refused.
        BleRadio::current().fail(BleCall::StartAdvertising, {.count = 1000000, .status = 0x4E12});
        phone.disconnect();
        ASSERT_TRUE(cli.read_until("Disconnected")) << cli.output;
        // One second of virtual time for retries. At least three refusal messages shows the tool
        // keeps trying instead of giving up after the first failure.
        sim::wait(sim::seconds(1));
        const std::string seen = notes(cli, "ibeacon");
        EXPECT_GE(test::count_of(seen, "Failed to start advertising, error code : 4e12"), 3u) << seen;
        EXPECT_FALSE(phone.scan(sim::ms(100)));
        // Leaving ends the retries: the shell returns and the chip goes on.
        ASSERT_TRUE(tool.leave());
        EXPECT_THAT(cli.run("uptime"), HasSubstr("Uptime"));
    });
    EXPECT_EQ(count_in_log("[BLEiBeaconApp] \x1b[0mStopping"), 1u) << log();
}

TEST_F(BeaconShell, AFailedRssiReadIsShownAndTheWorkerEnds) {
    with_beacon([&](ShellTool& tool, CliSession& cli, world::Phone& phone) {
        ASSERT_TRUE(cli.read_until("Start advertising ...")) << cli.output;
        // Armed before the connection, so the first RSSI read on connect is the one that fails.
        BleRadio::current().fail(BleCall::Rssi, {.status = 0x4E02});
        // The failed read ends the worker, which shuts the processor down: the link may drop at once.
        phone.connect();
        ASSERT_TRUE(cli.read_until("Failed to get RSSI, error code : 4e02")) << cli.output;
        phone.disconnect();
        // Half a second of virtual time: a live worker would have printed "Disconnected" and
        // advertised again by then.
        sim::wait(sim::ms(500));
        // The worker is gone: nobody advertises again.
        EXPECT_THAT(notes(cli, "ibeacon"), Not(HasSubstr("Disconnected")));
        ASSERT_TRUE(tool.leave());
        EXPECT_THAT(cli.run("uptime"), HasSubstr("Uptime"));
    });
}

// --- start-up failures of both tools ---

struct StartFault {
    // Together with `command`, this names the case through PrintTo, e.g. "ble_ibeacon_init".
    const char* step;
    const char* command;
    const char* prompt;
    // Run as with_tool's `before`, so the fault is armed before the tool makes the call it
    // targets.
    std::function<void()> inject;
    // The error the tool must print. with_tool waits for it in place of the usual start message,
    // so the body runs only after the failure was shown.
    const char* text;
};

// Gives gtest a readable form of the parameter for failure messages. Test names come from the
// index lambda at the end of INSTANTIATE_TEST_SUITE_P.
void PrintTo(const StartFault& fault, std::ostream* os) {
    *os << fault.command << "_" << fault.step;
}

class PeripheralStartFault : public PeripheralShell, public ::testing::WithParamInterface<StartFault> {};

// For each start-up step of either tool: the fault is shown, nothing is heard in the air, and both
// the tool shell and the main shell still answer.
TEST_P(PeripheralStartFault, IsShownTheDeviceStaysQuietAndTheShellGoesOn) {
    const StartFault& fault = GetParam();
    with_tool(
        fault.command, fault.prompt, fault.text,
        [&](ShellTool& tool, CliSession& cli, world::Phone& phone) {
            // 200 ms of settling, then a 200 ms scan: after a failed start nothing may advertise.
            sim::wait(sim::ms(200));
            EXPECT_FALSE(phone.scan(sim::ms(200)));
            // The shell has no sub-commands, and still answers.
            EXPECT_THAT(tool.run("advertise"), HasSubstr("advertise"));
            ASSERT_TRUE(tool.leave());
            EXPECT_THAT(cli.run("uptime"), HasSubstr("Uptime"));
        },
        fault.inject);
}

// Nine cases, named 0 to 8 by index: six for the beacon and three for the echo tool. The echo
// tool's texts carry colour escape codes and print the status as eight zero-padded hex digits,
// while the beacon prints it bare.
INSTANTIATE_TEST_SUITE_P(
    Steps, PeripheralStartFault,
    ::testing::Values(
        StartFault{"init", "ble_ibeacon", "ibeacon",
                   [] { sim::nwp::RfTest::current().fail(sim::nwp::RfCall::Init, {.status = 0x21}); },
                   "Wi-Fi Initialization Failed, Error Code : 0x21"},
        StartFault{
            "address", "ble_ibeacon", "ibeacon",
            [] { sim::nwp::RfTest::current().fail(sim::nwp::RfCall::LocalAddress, {.status = 0x4E12}); },
            "Get local device address failed = 4e12"},
        StartFault{"set_name", "ble_ibeacon", "ibeacon",
                   [] { BleRadio::current().fail(BleCall::SetName, {.status = 0x4E12}); },
                   "Failed to set local name, error code : 4e12"},
        StartFault{"get_name", "ble_ibeacon", "ibeacon",
                   [] {
                       // The fault for reading the name back is armed on BleTestMode, not on
                       // BleRadio as the set_name fault is.
                       sim::nwp::BleTestMode::current().fail(sim::nwp::BleTestCall::LocalName,
                                                             {.status = 0x4E12});
                   },
                   "Failed to get local name, error code : 4e12"},
        StartFault{"scan_response", "ble_ibeacon", "ibeacon",
                   [] { BleRadio::current().fail(BleCall::ScanResponse, {.status = 0x4E12}); },
                   "Set Scan Response Data Failed, error code : 4e12"},
        StartFault{"advertise", "ble_ibeacon", "ibeacon",
                   [] { BleRadio::current().fail(BleCall::StartAdvertising, {.status = 0x4E12}); },
                   "Failed to start advertising, error code : 4e12"},
        StartFault{"init", "ble_usart_echo", "ble_usart",
                   [] { sim::nwp::RfTest::current().fail(sim::nwp::RfCall::Init, {.status = 0x21}); },
                   "\x1b[31mWi-Fi Initialization Failed, Error Code : 0x0x00000021\x1b[0m"},
        StartFault{
            "address", "ble_usart_echo", "ble_usart",
            [] { sim::nwp::RfTest::current().fail(sim::nwp::RfCall::LocalAddress, {.status = 0x4E12}); },
            "\x1b[31mGet local device address failed = 0x00004e12\x1b[0m"},
        StartFault{"set_name", "ble_usart_echo", "ble_usart",
                   [] { BleRadio::current().fail(BleCall::SetName, {.status = 0x4E12}); },
                   "\x1b[31mFailed to set local name, error code : 0x00004e12\x1b[0m"}),
    [](const auto& info) { return std::to_string(info.index); });

// --- ble_usart_echo ---

class EchoShell : public PeripheralShell {
  protected:
    void with_echo(std::function<void(ShellTool&, CliSession&, world::Phone&)> body,
                   std::function<void()> before = nullptr) {
        // The echo tool's start message carries its local name, so waiting for it also checks the
        // name.
        with_tool("ble_usart_echo", "ble_usart", "Start advertising ... Local Name : TAVI_Usart_Echo", body,
                  before);
    }
    // The handles found by discovery: the receive value, the transmit value and the transmit
    // characteristic's CCCD. The CCCD is written in the write test.
    struct Echo {
        uint16_t receive = 0, transmit = 0, cccd = 0;
    };
    // Connects, lets the link settle and finds the echo service's values.
    static std::optional<Echo> connect_and_discover(world::Phone& phone, CliSession& cli) {
        if (!phone.connect()) return std::nullopt;
        // Discovery waits until the device reports the connection parameter update, so it runs on
        // the link as the worker set it up.
        if (!cli.read_until("Connection parameters update completed")) return std::nullopt;
        if (!phone.discover()) return std::nullopt;
        // Index 0 is the receive characteristic and index 1 the transmit one, the order the layout
        // test checks.
        const auto* receive = phone.find(kEchoService, 0);
        const auto* transmit = phone.find(kEchoService, 1);
        if (!receive || !transmit) return std::nullopt;
        return Echo{receive->value_handle, transmit->value_handle, transmit->cccd};
    }
    // Waits for a notification on `handle` after `from` received values.
    static std::optional<Bytes> notification(world::Phone& phone, size_t from, uint16_t handle) {
        // `from` is the received count taken before the write, so index `from` is the first value
        // that arrived after it. Nothing within 2 s of virtual time gives nullopt.
        if (!sim::wait_until([&] { return phone.received().size() > from; }, sim::seconds(2)))
            return std::nullopt;
        const auto& r = phone.received()[from];
        // An indication, or a value on another handle, counts as no notification.
        if (r.handle != handle || r.indication) return std::nullopt;
        return r.value;
    }
};

TEST_F(EchoShell, TheServiceIsLaidOutAndTheLinkIsSettled) {
    with_echo(
        [&](ShellTool& tool, CliSession& cli, world::Phone& phone) {
            EXPECT_THAT(tool.banner,
                        HasSubstr("+-----------------------------+\r\n"
                                  "| Welcome to BLE USART shell! |\r\n"
                                  "+-----------------------------+\r\n"
                                  "This application emulates an BLE USART named \"TAVI_Usart_Echo\" "
                                  "with the ability to connect to it.\r\n"));
            const auto ad = phone.scan();
            ASSERT_TRUE(ad);
            EXPECT_EQ(ad->data.size(), 20u);  // 5 + the name
            EXPECT_EQ(world::ble_ad_structure(ad->data, 0x01), Bytes{0x06});
            EXPECT_EQ(world::ble_ad_local_name(ad->data), "TAVI_Usart_Echo");

            const auto echo = connect_and_discover(phone, cli);
            ASSERT_TRUE(echo) << cli.output;
            const world::Phone::Service* service = nullptr;
            for (const auto& s : phone.services())
                if (s.uuid == kEchoService) service = &s;
            ASSERT_NE(service, nullptr);
            ASSERT_EQ(service->characteristics.size(), 2u);
            const uint16_t h = service->start;
            const auto& receive = service->characteristics[0];
            const auto& transmit = service->characteristics[1];
            // Handles follow the service start: declaration and value for receive, the same for
            // transmit, then its CCCD. A service starting at 0x0010 gives receive value 0x0012,
            // transmit value 0x0014 and CCCD 0x0015.
            EXPECT_EQ(receive.declaration, h + 1);
            EXPECT_EQ(receive.value_handle, h + 2);
            EXPECT_EQ(receive.properties, 0x0A);
            EXPECT_EQ(receive.uuid, kEchoReceive);
            EXPECT_EQ(transmit.declaration, h + 3);
            EXPECT_EQ(transmit.value_handle, h + 4);
            EXPECT_EQ(transmit.properties, 0x12);
            EXPECT_EQ(transmit.uuid, kEchoTransmit);
            EXPECT_EQ(transmit.cccd, h + 5);
            EXPECT_EQ(service->end, 0xFFFF);  // the last service
            const auto initial = phone.read(echo->receive);
            ASSERT_TRUE(initial);
            // The initial value fills the whole 240 bytes. That same limit makes the 241-byte
            // write in the next test fail.
            ASSERT_EQ(initial->size(), 240u);
            // Nineteen text bytes followed by a zero; the rest of the 240 is not checked.
            EXPECT_EQ(std::string(initial->begin(), initial->begin() + 19), "tavi_ble_sampletest");
            EXPECT_EQ((*initial)[19], 0);

            // The worker settles the link: MTU, connection parameters, data length, then the 2M PHY.
            ASSERT_TRUE(cli.read_until("Tx Phy rate = 0x2  and Rx Phy rate = 0x2")) << cli.output;
            const std::string seen = notes(cli, "ble_usart");
            for (const std::string& line :
                 {std::string("Connected, str_remote_address : ") + kPhoneAddress,
                  std::string("MTU size received from remote device(") + kPhoneAddress + ") is 247",
                  std::string("Buffer configuration done for notify and set_att cmds buf mode = 1 , max buff "
                              "count =1"),
                  std::string(
                      "Connection parameters update completed \r\n Connection interval = 8, Latency = 0, "
                      "Supervision Timeout = 2000"),
                  std::string("Feature received is 0x20"),
                  std::string(
                      "Max_tx_octets: 251\r\nMax_tx_time: 2120\r\nMax_rx_octets: 251\r\nMax_rx_time: 2120")})
                EXPECT_THAT(seen, HasSubstr(line));
            // One PHY request and one data-length request for the single connection.
            EXPECT_EQ(BleRadio::current().phy_requests(), 1u);
            EXPECT_EQ(BleRadio::current().data_length_requests(), 1u);
            ASSERT_NE(BleRadio::current().ble_link(), nullptr);
            // The link's interval and timeout units must match the 8 and 2000 the worker printed.
            EXPECT_EQ(BleRadio::current().ble_link()->interval_units, 8);
            EXPECT_EQ(BleRadio::current().ble_link()->timeout_units, 2000);
        },
        [] {});
}

TEST_F(EchoShell, AWriteToTheReceiveValueComesBackAsANotification) {
    with_echo([&](ShellTool&, CliSession& cli, world::Phone& phone) {
        const auto echo = connect_and_discover(phone, cli);
        ASSERT_TRUE(echo) << cli.output;
        struct Case {
            const char* name;
            Bytes value;
            std::string printed;
        };
        // 240 bytes cycling through a..z: index 25 is 'z' and index 26 is 'a' again.
        Bytes longest(240);
        for (size_t i = 0; i < longest.size(); ++i)
            longest[i] = static_cast<uint8_t>('a' + i % 26);
        const Case cases[] = {
            {"text", {'h', 'e', 'l', 'l', 'o'}, "Received data: hello\x1b[0m"},
            // The bytes are echoed as they came; the shell shows them up to the first zero.
            {"embedded zero", {'a', 'b', 0, 'c', 'd'}, "Received data: ab\x1b[0m"},
            {"full value", longest,
             "Received data: " + std::string(longest.begin(), longest.end()) + "\x1b[0m"},
        };
        for (const Case& c : cases) {
            // Taken before each write, so one case's notification is never mistaken for the next
            // case's.
            const size_t from = phone.received().size();
            ASSERT_TRUE(phone.write(echo->receive, c.value)) << c.name;
            EXPECT_EQ(notification(phone, from, echo->transmit), c.value) << c.name;
            // This line is printed for every write, including the CCCD write below, before the
            // data line is checked.
            ASSERT_TRUE(cli.read_until("Received packet type = 2")) << c.name;
            ASSERT_TRUE(cli.read_until(c.printed)) << c.name << "\n" << cli.output;
        }
        // A value longer than the service's 240 bytes is refused by the processor and never reaches the tool.
        EXPECT_FALSE(phone.write(echo->receive, Bytes(241, 'x')));
        EXPECT_EQ(phone.error(), world::att::kInvalidLength);

        // Any other handle gets only the write response.
        const size_t before = phone.received().size();
        ASSERT_TRUE(phone.write(echo->cccd, {0x01, 0x00}));
        ASSERT_TRUE(cli.read_until("Received packet type = 2")) << cli.output;
        // 300 ms of virtual time for a notification that must not come; the received count has to
        // stay at `before`.
        sim::wait(sim::ms(300));
        EXPECT_EQ(phone.received().size(), before);
        EXPECT_THAT(notes(cli, "ble_usart"), Not(HasSubstr("Received data: \x01")));
    });
}

TEST_F(EchoShell, AfterADisconnectionItAdvertisesAgainAndEchoesTheNextPhone) {
    with_echo([&](ShellTool& tool, CliSession& cli, world::Phone& phone) {
        ASSERT_TRUE(connect_and_discover(phone, cli)) << cli.output;
        phone.disconnect();
        ASSERT_TRUE(cli.read_until(std::string("Disconnected, str_remote_address : ") + kPhoneAddress));
        ASSERT_TRUE(cli.read_until("Start advertising ... Local Name : TAVI_Usart_Echo"));
        // The device prints this address in reverse byte order, as the expected
        // "06:05:04:03:02:01" shows.
        world::Phone second({0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
        const auto echo = connect_and_discover(second, cli);
        ASSERT_TRUE(echo) << cli.output;
        EXPECT_THAT(notes(cli, "ble_usart"), HasSubstr("Connected, str_remote_address : 06:05:04:03:02:01"));
        ASSERT_TRUE(second.write(echo->receive, {'o', 'k'}));
        // A new phone's received list starts empty, so the echo must be at index 0.
        EXPECT_EQ(notification(second, 0, echo->transmit), (Bytes{'o', 'k'}));
        second.disconnect();
        ASSERT_TRUE(tool.leave());
        EXPECT_THAT(cli.run("uptime"), HasSubstr("Uptime"));
    });
    EXPECT_EQ(count_in_log("[BLE_USART_Echo_App] \x1b[0mStopping"), 1u) << log();
}

TEST_F(EchoShell, ASecondRunStartsAfreshWithOneEchoService) {
    // Counts database entries whose value equals the echo service UUID. More than one would mean
    // an earlier run's service was left behind.
    auto echo_services = [] {
        size_t count = 0;
        for (const auto& [handle, attribute] : BleRadio::current().database())
            count += attribute.value == kEchoService;
        return count;
    };
    with_echo([&](ShellTool& tool, CliSession& cli, world::Phone& phone) {
        EXPECT_EQ(echo_services(), 1u);
        ASSERT_TRUE(tool.leave());
        // A new ShellTool on the same session re-enters the tool after leaving. The database must
        // still hold exactly one echo service.
        ShellTool again(cli, "ble_usart");
        ASSERT_TRUE(again.enter("ble_usart_echo")) << cli.output;
        ASSERT_TRUE(cli.read_until("Start advertising ... Local Name : TAVI_Usart_Echo")) << cli.output;
        EXPECT_EQ(echo_services(), 1u);
        // The phone finds the service of this run and it echoes.
        const auto echo = connect_and_discover(phone, cli);
        ASSERT_TRUE(echo) << cli.output;
        ASSERT_TRUE(again.leave());
    });
}

TEST_F(EchoShell, ARefusedConnectionUpdateIsShownAndTheShellGoesOn) {
    with_echo(
        [&](ShellTool& tool, CliSession& cli, world::Phone& phone) {
            // The refusal ends the worker, which shuts the processor down: the link may drop at once.
            phone.connect();
            ASSERT_TRUE(cli.read_until(
                "\x1b[31mFailed to update connection parameters, error code : 0x00004e12\x1b[0m"))
                << cli.output;
            ASSERT_TRUE(tool.leave());
            EXPECT_THAT(cli.run("uptime"), HasSubstr("Uptime"));
        },
        [] { BleRadio::current().fail(BleCall::ConnParams, {.status = 0x4E12}); });
}

}  // namespace
