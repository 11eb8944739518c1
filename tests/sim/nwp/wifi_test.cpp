// The network processor's Wi-Fi without the firmware: this program defines the application's hooks itself and
// drives the SDK from scheduler tasks, with the world around it.
#include <cstring>
#include <filesystem>

#include "rsi_bt_common_apis.h"
#include "rtos_fixture.h"
#include "sim/nwp/nwp.h"
#include "sim/nwp/wifi.h"
#include "sl_net.h"
#include "sl_wifi.h"
#include "state_dir.h"

using namespace sim::world;
using sim::nwp::WifiRadio;

namespace {

// What the hooks and callbacks saw, with the virtual time in milliseconds.
struct Report {
    // Virtual time at which the callback ran, taken from now_ms.
    double at_ms;
    // The state_code and reason_code of a module-state report, copied unchanged by stats_callback.
    uint8_t state, reason;
    // Name of the task that ran the callback; the tests expect the SDK's event task,
    // "si91x_event".
    std::string task;
};
// One call of scan_callback. status is filled only for a failure indication and otherwise stays 0.
struct ScanDone {
    double at_ms;
    sl_wifi_event_t event;
    sl_status_t status;
    std::string task;
};
// One call of the receive hook, recorded without interpreting the frame.
struct Frame {
    std::string task;
    // The buffer's first two bytes read little-endian. They are kept as given, even when they
    // disagree with data_length.
    uint16_t length_word;
    // The byte count the SDK reports for the whole buffer, descriptor included; 16 plus the frame
    // length for a normal frame.
    uint16_t data_length;
    Bytes frame;  // after the descriptor
};
// The callbacks append here from SDK tasks and the tests read after run returns. They live for the
// whole program, so the fixture constructor empties them.
std::vector<Report> g_reports;
std::vector<ScanDone> g_scans;
std::vector<Frame> g_frames;

// Kept as a double so fractions of a millisecond survive for the EXPECT_NEAR checks of ±2 ms.
double now_ms() {
    return static_cast<double>(sim::now()) / sim::kMillisecond;
}
// A null handle asks for the calling task's name, which shows which SDK thread delivered a
// callback.
std::string task_name() {
    return pcTaskGetName(nullptr);
}

// Records every scan event, successful or failed, and always returns 0.
sl_status_t scan_callback(sl_wifi_event_t event, void* data, uint32_t length, void*) {
    sl_status_t status = 0;
    // On a failure indication the first four payload bytes carry the status. The length check
    // keeps the copy inside the payload.
    if ((event & SL_WIFI_EVENT_FAIL_INDICATION) && length >= 4) std::memcpy(&status, data, 4);
    g_scans.push_back({now_ms(), event, status, task_name()});
    return 0;
}

sl_status_t stats_callback(sl_wifi_event_t event, void* data, uint32_t length, void*) {
    // Only module-state events carrying a full response are recorded; any other statistics event
    // is dropped silently.
    if (event != SL_WIFI_STATS_MODULE_STATE_EVENT || length < sizeof(sl_wifi_module_state_stats_response_t))
        return 0;
    sl_wifi_module_state_stats_response_t report;
    // Copies into an aligned local instead of casting the payload pointer.
    std::memcpy(&report, data, sizeof report);
    g_reports.push_back({now_ms(), report.state_code, report.reason_code, task_name()});
    return 0;
}

}  // namespace

// The application's hooks, as the firmware's station hooks behave.
extern "C" {
// Starts Wi-Fi with the configuration handed through the net layer and the SDK's default event
// handler. The net-level event handler argument is ignored.
sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const void* configuration, void*,
                                    sl_net_event_handler_t) {
    return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                        sl_wifi_default_event_handler);
}
// Stopping the client interface deinitialises Wi-Fi entirely, which is why the first test sees
// commands refused again after sl_net_deinit.
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t) {
    return sl_wifi_deinit();
}
// Reads the stored profile and connects with a 120000 ms time-out. The lookup always uses the
// first client interface, whatever interface is passed.
sl_status_t sl_net_wifi_client_up(sl_net_interface_t, sl_net_profile_id_t id) {
    sl_net_profile_t profile;
    // A failed lookup returns its status without attempting a connection.
    if (sl_status_t status = sl_net_get_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, id, &profile)) return status;
    return sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, 120000);
}
sl_status_t sl_net_wifi_client_down(sl_net_interface_t) {
    return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
}
// Access-point mode is absent, so sl_net_up on the AP interface reports SL_STATUS_NOT_SUPPORTED,
// as the first test expects.
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t, const void*, void*, sl_net_event_handler_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t, sl_net_profile_id_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

// Receive hook. It always returns 0, so every buffer counts as consumed.
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t* buffer) {
    uint16_t length = 0;
    // length receives the amount of data in the buffer from offset 0.
    const auto* data = static_cast<const uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &length));
    // Bytes 0 and 1 combine least significant first; for example 0x2A, 0x00 gives 42.
    Frame frame{task_name(), static_cast<uint16_t>(data[0] | data[1] << 8), length, {}};
    // Everything past the 16-byte descriptor is the frame. A buffer of 16 bytes or fewer yields an
    // empty frame, and a 36-byte raw buffer yields 20 bytes.
    if (length > 16) frame.frame.assign(data + 16, data + length);
    g_frames.push_back(std::move(frame));
    return 0;
}
}

namespace {

// Each test gets a state directory for the processor's persistent data and a fresh world. Tests
// populate the world before calling run.
class NwpWifiTest : public test::RtosTest {
  protected:
    // Clears the globals first, before any task of this test can append to them.
    NwpWifiTest() {
        g_reports.clear();
        g_scans.clear();
        g_frames.clear();
    }

    // Runs `body` on a task as the Wi-Fi service would.
    void run(std::function<void()> body, sim::Time duration) {
        // The body runs as a task named WifiSrv at priority 16.
        boot([this, body] { spawn("WifiSrv", 16, body); });
        // Advances virtual time by duration. Later run_for calls in a test continue the same
        // simulation, so scheduled events and blocked tasks carry on.
        run_for(duration);
    }

    // Starts the processor as the Wi-Fi service does.
    static void start() {
        // Static and zero-initialised, so one configuration object serves every call of start.
        static const sl_wifi_device_configuration_t config{};
        // An ASSERT here returns only from start and not from the caller's body. The failure is
        // still recorded.
        ASSERT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &config, nullptr, nullptr), SL_STATUS_OK);
        // The 40 and 5 here match LinkLossRejoinAndLongAbsence's expectations: a loss reported
        // after 40 beacon intervals of 102.4 ms, and rejoin attempts 5000 ms apart.
        const sl_wifi_advanced_client_configuration_t advanced{0xFFFFFFFF, 5, 40, 0};
        ASSERT_EQ(sl_wifi_set_advanced_client_configuration(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &advanced), 0u);
        // Registered on every start, after the processor is running, so scan results and
        // module-state reports reach the recorders.
        ASSERT_EQ(sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, scan_callback, nullptr), 0u);
        ASSERT_EQ(sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, stats_callback, nullptr), 0u);
    }

    // A Connect as the service does it: profile, credential (unless open), interface up.
    static sl_status_t connect(const std::string& ssid, sl_wifi_security_t security,
                               const std::string& passphrase) {
        // Zeroed first, so bytes past the copied SSID are zero; the SSID itself is stored without
        // a terminator and length carries its size.
        sl_net_profile_t profile{};
        std::memcpy(profile.config.ssid.value, ssid.data(), ssid.size());
        profile.config.ssid.length = static_cast<uint8_t>(ssid.size());
        profile.config.security = security;
        profile.config.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
        EXPECT_EQ(sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile), 0u);
        // Open networks store no credential, so a passphrase set by an earlier connect stays
        // stored; the open join does not use it.
        if (security != SL_WIFI_OPEN) {
            EXPECT_EQ(sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK,
                                            passphrase.data(), static_cast<uint32_t>(passphrase.size())),
                      0u);
        }
        // The returned status is the join's outcome, as ConnectOutcomes compares it with the SDK's
        // connect statuses.
        return sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0);
    }

    // MacAddressIsKeptInTheStateDirectory deletes the identity file from here to force a new
    // address.
    test::NwpStateDir dir{"wifi-test"};
    // The access points and nodes the simulated radio can reach.
    World world;
};

// Queries are refused before start. A second init is refused, a stop makes queries fail again, and
// a restart works.
TEST_F(NwpWifiTest, CommandsFailUntilInitialisedAndInitStartsOnce) {
    // Gives the connect after the restart something to join.
    world.add_access_point("Home", Security::Wpa2, "correct-horse");
    bool done = false;
    run(
        [&] {
            sl_mac_address_t mac;
            sl_wifi_firmware_version_t version;
            uint8_t bt[6];
            sl_wifi_client_configuration_t config{};
            // Before start, every query and radio command returns not-initialised.
            EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_NOT_INITIALIZED);
            EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_NOT_INITIALIZED);
            EXPECT_EQ(rsi_bt_get_local_device_address(bt), static_cast<int32_t>(SL_STATUS_NOT_INITIALIZED));
            EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr,
                                         &default_wifi_scan_configuration),
                      SL_STATUS_NOT_INITIALIZED);
            EXPECT_EQ(sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &config, 1000), SL_STATUS_NOT_INITIALIZED);
            // These two are rejected on the interface alone, before any initialisation check: the
            // AP hook reports not supported, and an invalid interface is a bad parameter.
            EXPECT_EQ(sl_net_up(SL_NET_WIFI_AP_1_INTERFACE, SL_NET_PROFILE_ID_0), SL_STATUS_NOT_SUPPORTED);
            EXPECT_EQ(sl_net_up(SL_NET_INVALID_INTERFACE, SL_NET_PROFILE_ID_0), SL_STATUS_INVALID_PARAMETER);

            // start blocks this task while the processor boots, so the difference measures the
            // boot in virtual time.
            const double before = now_ms();
            start();
            EXPECT_GE(now_ms() - before, 250.0);  // the processor's boot takes virtual time
            // A second init is refused instead of restarting the processor, even with all
            // arguments null.
            EXPECT_EQ(sl_wifi_init(nullptr, nullptr, nullptr), SL_STATUS_ALREADY_INITIALIZED);
            ASSERT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &mac), SL_STATUS_OK);
            EXPECT_EQ(0, std::memcmp(mac.octet, WifiRadio::current().mac().octet, 6));
            // Bit 0 of the first octet is the group bit, so a station address must have it clear.
            EXPECT_EQ(mac.octet[0] & 1, 0);  // unicast
            ASSERT_EQ(rsi_bt_get_local_device_address(bt), 0);
            // The Bluetooth address comes least significant byte first, so bt[0] pairs with
            // octet[5]. The uint8_t cast makes the sum wrap, for example 0xFF + 1 gives 0x00.
            EXPECT_EQ(bt[0],
                      static_cast<uint8_t>(mac.octet[5] + 1));  // next address, least significant first
            ASSERT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_OK);
            EXPECT_EQ(version.major, 2);

            // Stopped, the processor refuses again; started again, it works.
            EXPECT_EQ(sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE), SL_STATUS_OK);
            // After deinit, the same query that worked above is refused again.
            EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_NOT_INITIALIZED);
            start();
            EXPECT_EQ(connect("Home", SL_WIFI_WPA2, "correct-horse"), SL_STATUS_OK);
            done = true;
        },
        sim::seconds(10));
    // done catches a body that never reached its end within the 10 s, whether it was stuck in a
    // blocking call or left by a failed ASSERT.
    EXPECT_TRUE(done);
}

// Three boots in turn. The identity file keeps the address across a change of seed, and removing
// it yields a different address.
TEST_F(NwpWifiTest, MacAddressIsKeptInTheStateDirectory) {
    sl_mac_address_t first{}, again{}, other{};
    {
        // Each chip lives only in its own scope, so one is gone before the next boots.
        test::Chip chip([] {});
        first = WifiRadio::current().mac();
    }
    {
        sim::Simulation::Options options;
        options.seed = 99;  // a later run with another seed keeps the device's address
        test::Chip chip([] {}, options);
        again = WifiRadio::current().mac();
    }
    // With the identity file gone, the third boot cannot reuse the stored address.
    std::filesystem::remove(dir.file("nwp_wifi_identity.bin"));
    {
        sim::Simulation::Options options;
        options.seed = 99;
        test::Chip chip([] {}, options);
        other = WifiRadio::current().mac();
    }
    EXPECT_EQ(0, std::memcmp(first.octet, again.octet, 6));
    EXPECT_NE(0, std::memcmp(first.octet, other.octet, 6));
}

TEST_F(NwpWifiTest, ScanReportsEveryVisibleNetworkAfterADelay) {
    // Thirty access points on channels 1 to 11 (1 + i % 11), so Net0, Net11 and Net22 share
    // channel 1. Signal falls by 1 dB per index from −40, and Net3 is enterprise with no
    // passphrase.
    for (int i = 0; i < 30; ++i)
        world.add_access_point("Net" + std::to_string(i), i == 3 ? Security::Wpa2Enterprise : Security::Wpa2,
                               i == 3 ? "" : "passphrase", static_cast<uint8_t>(1 + i % 11), -40 - i);
    // Net29 is switched off, so 29 networks remain visible.
    world.find("Net29")->set_up(false);
    std::vector<sl_wifi_extended_scan_result_t> results(40);
    // after_flush starts at 99 so that reading 0 proves the second read wrote it.
    uint16_t count = 0, after_flush = 99;
    double started = 0;
    run(
        [&] {
            start();
            started = now_ms();
            // The scan is asynchronous: the call returns in-progress and results arrive later
            // through scan_callback.
            ASSERT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr,
                                         &default_wifi_scan_configuration),
                      SL_STATUS_IN_PROGRESS);
            // A second scan while the first is still running is refused at once and produces no
            // callback; hence exactly two callbacks below.
            EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr,
                                         &default_wifi_scan_configuration),
                      SL_STATUS_SI91X_SCAN_NOT_POSSIBLE);
            // Waits well past the 1500 ms after which the scan result is expected.
            vTaskDelay(3000);
            sl_wifi_extended_scan_result_parameters_t params{};
            params.scan_results = results.data();
            // Room for 28 entries although 29 networks are visible, so the count is capped at 28.
            params.array_length = 28;
            params.result_count = &count;
            ASSERT_EQ(sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &params),
                      SL_STATUS_OK);
            // Empties the stored results, so the next read reports 0 entries.
            sli_wifi_flush_scan_results_database();
            params.array_length = 40;
            params.result_count = &after_flush;
            sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &params);

            // Nothing in the air: the scan ends in failure "no access point found".
            for (const auto& ap : world.access_points())
                ap->set_up(false);
            // With every access point down, this third scan ends in the failure callback checked
            // below.
            ASSERT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr,
                                         &default_wifi_scan_configuration),
                      SL_STATUS_IN_PROGRESS);
        },
        sim::seconds(8));
    // One callback for the first scan, none for the refused one, and one failure for the last.
    ASSERT_EQ(g_scans.size(), 2u);
    EXPECT_EQ(g_scans[0].event, SL_WIFI_SCAN_RESULT_EVENT);
    // The result arrives about 1500 ms after the scan started, within ±2 ms.
    EXPECT_NEAR(g_scans[0].at_ms - started, 1500, 2);
    EXPECT_EQ(g_scans[0].task, "si91x_event");
    // The failure event carries its status in the payload, which scan_callback copied.
    EXPECT_EQ(g_scans[1].event, SL_WIFI_SCAN_RESULT_EVENT | SL_WIFI_EVENT_FAIL_INDICATION);
    EXPECT_EQ(g_scans[1].status, SL_STATUS_SI91X_NO_AP_FOUND);

    EXPECT_EQ(count, 28);
    EXPECT_EQ(after_flush, 0);
    // Channel order: channel 1 first (Net0, Net11, Net22), and each entry describes its network.
    const auto& first = results[0];
    EXPECT_STREQ(reinterpret_cast<const char*>(first.ssid), "Net0");
    EXPECT_EQ(first.rf_channel, 1);
    // The stored RSSI is a magnitude: Net0 at −40 dBm reads as 40.
    EXPECT_EQ(first.rssi, 40);
    EXPECT_EQ(first.security_mode, SL_WIFI_WPA2);
    EXPECT_EQ(0, std::memcmp(first.bssid, world.find("Net0")->bssid().data(), 6));
    bool enterprise_seen = false, down_seen = false;
    // Only the first count entries are filled; Net3 must show enterprise security and Net29 must
    // be absent.
    for (int i = 0; i < count; ++i) {
        const std::string ssid = reinterpret_cast<const char*>(results[i].ssid);
        if (ssid == "Net3") enterprise_seen = results[i].security_mode == SL_WIFI_WPA2_ENTERPRISE;
        down_seen |= ssid == "Net29";
    }
    EXPECT_TRUE(enterprise_seen);
    EXPECT_FALSE(down_seen);
}

TEST_F(NwpWifiTest, ConnectOutcomes) {
    // Three networks with distinct channels and signals, so channel and RSSI checks can tell which
    // one is joined.
    world.add_access_point("Home", Security::Wpa2, "correct-horse", 11, -48);
    world.add_access_point("Cafe", Security::Open, "", 1, -70);
    world.add_access_point("Corp", Security::Wpa2Enterprise, "", 6, -60);
    struct Case {
        const char* ssid;
        sl_wifi_security_t security;
        const char* passphrase;
        sl_status_t status;
        double duration_ms;
    };
    // Cases run in order on one station. Each expects a status and a virtual duration: 800 ms when
    // nothing answers, 1200 ms for a security mismatch or a success, and 2000 ms for a wrong
    // passphrase, compared case-sensitively ("correct-horsE").
    const Case cases[] = {
        {"Nowhere", SL_WIFI_WPA2, "whatever1", SL_STATUS_SI91X_NO_AP_FOUND, 800},
        {"Home", SL_WIFI_WPA3, "correct-horse", SL_STATUS_SI91X_SECURITY_MISMATCH, 1200},
        {"Home", SL_WIFI_OPEN, "", SL_STATUS_SI91X_SECURITY_MISMATCH, 1200},
        {"Corp", SL_WIFI_WPA2, "correct-horse", SL_STATUS_SI91X_SECURITY_MISMATCH, 1200},
        {"Home", SL_WIFI_WPA2, "wrong-horse", SL_STATUS_SI91X_AUTHENTICATION_FAILED, 2000},
        {"Home", SL_WIFI_WPA2, "correct-horsE", SL_STATUS_SI91X_AUTHENTICATION_FAILED, 2000},
        {"Cafe", SL_WIFI_OPEN, "", SL_STATUS_OK, 1200},
        {"Home", SL_WIFI_WPA_WPA2_MIXED, "correct-horse", SL_STATUS_OK, 1200},
    };
    // The status and duration of each connect, measured in virtual time on the task.
    std::vector<std::pair<sl_status_t, double>> outcomes;
    sl_si91x_rsp_wireless_info_t info{};
    int32_t rssi = 0;
    sl_status_t info_status = 1, rssi_status = 1;
    run(
        [&] {
            start();
            for (const Case& c : cases) {
                const double before = now_ms();
                const sl_status_t status = connect(c.ssid, c.security, c.passphrase);
                outcomes.emplace_back(status, now_ms() - before);
            }
            // A short pause before the link queries.
            vTaskDelay(10);
            info_status = sl_wifi_get_wireless_info(&info);
            rssi_status = sl_wifi_get_signal_strength(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &rssi);
        },
        sim::seconds(20));
    // Every case must have run; SCOPED_TRACE tags each failure with its case index.
    ASSERT_EQ(outcomes.size(), std::size(cases));
    for (size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcomes[i].first, cases[i].status);
        EXPECT_NEAR(outcomes[i].second, cases[i].duration_ms, 2);
    }
    // Each success was reported as an association; moving from Cafe to Home reported nothing in between.
    ASSERT_EQ(g_reports.size(), 2u);
    // The two successes, Cafe and then Home, each gave one associated report, delivered on the
    // SDK's event task.
    for (const Report& r : g_reports) {
        EXPECT_EQ(r.state, SL_WIFI_MODULE_STATE_ASSOCIATED);
        EXPECT_EQ(r.task, "si91x_event");
    }
    ASSERT_EQ(info_status, SL_STATUS_OK);
    // Channel 11, Home's BSSID and −48 dBm show that the last join, Home, is the current link.
    EXPECT_EQ(info.channel_number, 11);
    EXPECT_EQ(0, std::memcmp(info.bssid, world.find("Home")->bssid().data(), 6));
    ASSERT_EQ(rssi_status, SL_STATUS_OK);
    EXPECT_EQ(rssi, -48);
}

// Timeline of the loss reports after the access point vanishes, returns, blips and vanishes for
// good.
TEST_F(NwpWifiTest, LinkLossRejoinAndLongAbsence) {
    AccessPoint& home = world.add_access_point("Home", Security::Wpa2, "correct-horse");
    // Sentinels that differ from the statuses the test expects, so an unwritten value fails.
    sl_status_t connected = 1, info_while_lost = 0;
    run(
        [&] {
            start();
            connected = connect("Home", SL_WIFI_WPA2, "correct-horse");
            // Blocks until tick 16000, beyond this 2 s run, so the query runs during the run_for
            // below, once the loss at 10 s has been reported.
            vTaskDelay(16000 - xTaskGetTickCount());
            sl_si91x_rsp_wireless_info_t info;
            info_while_lost = sl_wifi_get_wireless_info(&info);
        },
        sim::seconds(2));
    ASSERT_EQ(connected, SL_STATUS_OK);
    // The moment the access point first disappears.
    const double t0 = 10000;
    // Gone at 10 s; back at 21 s; a 2 s blip at 25 s; gone for good at 30 s.
    sim().at(sim::ms(10000), [&] { home.set_up(false); });
    sim().at(sim::ms(21000), [&] { home.set_up(true); });
    sim().at(sim::ms(25000), [&] { home.set_up(false); });
    sim().at(sim::ms(27000), [&] { home.set_up(true); });
    sim().at(sim::ms(30000), [&] { home.set_up(false); });
    // 80 s more covers the final give-up, expected at about 64.1 s.
    run_for(sim::seconds(80));

    ASSERT_EQ(g_reports.size(), 5u);
    // 40 × 102.4 = 4096 ms of missed beacons before a loss is reported.
    const double beacons = 40 * 102.4;
    struct Expected {
        uint8_t state, reason;
        double at_ms;
    };
    // Worked timeline: loss at 14096. Attempts follow at 19096 (AP still down) and 24096, when it
    // is back since 21000; hence + 2 × 5000. The 25–27 s blip is shorter than 4096 ms and goes
    // unnoticed. Loss at 34096, and six attempts later, at 64096, it gives up.
    const Expected expected[] = {
        {0x80, 0, g_reports[0].at_ms},          // the first association
        {0x90, 1, t0 + beacons},                // beacons missed
        {0x80, 0, t0 + beacons + 2 * 5000},     // the second rejoin attempt finds it again
        {0x90, 1, 30000 + beacons},             // gone again (the blip went unnoticed)
        {0x90, 3, 30000 + beacons + 6 * 5000},  // six failed attempts later: not found, given up
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_reports[i].state, expected[i].state);
        EXPECT_EQ(g_reports[i].reason, expected[i].reason);
        EXPECT_NEAR(g_reports[i].at_ms, expected[i].at_ms, 2);
    }
    // Queried at 16 s, after the loss at 14096 and before any rejoin, so no link is reported.
    EXPECT_EQ(info_while_lost, SL_STATUS_SI91X_NOT_CONNECTED);
    // After giving up, the radio is idle and no longer rejoining.
    EXPECT_EQ(WifiRadio::current().link(), WifiRadio::Link::Idle);
}

// Expected reports in order: the join, the drop when the credentials change (reason 1), the failed
// rejoin (reason 2), the Cafe join, then the requested disconnect (reason 6).
TEST_F(NwpWifiTest, ChangedCredentialsAndDisconnect) {
    AccessPoint& home = world.add_access_point("Home", Security::Wpa2, "correct-horse");
    world.add_access_point("Cafe", Security::Open);
    run(
        [&] {
            start();
            ASSERT_EQ(connect("Home", SL_WIFI_WPA2, "correct-horse"), SL_STATUS_OK);
            // Runs in the simulation 100 ms after the join, while this task is blocked in
            // vTaskDelay.
            sim::Simulation::current().after(sim::ms(100),
                                             [&] { home.set_credentials(Security::Wpa2, "new-horse1"); });
            vTaskDelay(7000);  // dropped at once, the rejoin 5 s later fails authentication
            // After the failed rejoin, joining the open network still works.
            ASSERT_EQ(connect("Cafe", SL_WIFI_OPEN, ""), SL_STATUS_OK);
            // Takes the interface down, which reaches the disconnect hook.
            EXPECT_EQ(sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE), SL_STATUS_OK);
            // A 60-byte frame addressed to broadcast, refused because no link remains.
            const uint8_t frame[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame, sizeof frame),
                      SL_STATUS_SI91X_NOT_CONNECTED);
            // A second disconnect still succeeds but adds no report, so the sequence ends with one
            // disconnect entry.
            EXPECT_EQ(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE),
                      SL_STATUS_OK);  // again: nothing to report
            vTaskDelay(10);
        },
        sim::seconds(12));
    std::vector<std::pair<int, int>> seen;
    for (const Report& r : g_reports)
        seen.emplace_back(r.state, r.reason);
    // Only the state and reason are compared here, not their times.
    EXPECT_EQ(seen,
              (std::vector<std::pair<int, int>>{{0x80, 0}, {0x90, 1}, {0x90, 2}, {0x80, 0}, {0x90, 6}}));
}

// Frames go out through the raw send path and come back through the receive hook. Receive
// filtering and raw buffers are checked as well.
TEST_F(NwpWifiTest, FramesBothWays) {
    AccessPoint& home = world.add_access_point("Home", Security::Open);
    // A node behind Home, answering at 192.168.1.20.
    Ipv4Node& peer = world.add_ipv4_node(home, {"peer", std::nullopt, parse_ipv4("192.168.1.20")});
    MacAddress station{};
    Bytes request;
    sl_status_t before_join = 0, too_short = 0, sent = 1;
    run(
        [&] {
            start();
            std::memcpy(station.data(), WifiRadio::current().mac().octet, 6);
            request = arp_request(station, *parse_ipv4("192.168.1.2"), *parse_ipv4("192.168.1.20"));
            // Sent before any join, so it is refused as not connected.
            before_join = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, request.data(),
                                                      static_cast<uint16_t>(request.size()));
            ASSERT_EQ(connect("Home", SL_WIFI_OPEN, ""), SL_STATUS_OK);
            // 13 bytes is shorter than an Ethernet header of 14, so it is refused as an invalid
            // parameter.
            too_short = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, request.data(), 13);
            sent = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, request.data(),
                                               static_cast<uint16_t>(request.size()));
        },
        sim::seconds(3));
    EXPECT_EQ(before_join, SL_STATUS_SI91X_NOT_CONNECTED);
    EXPECT_EQ(too_short, SL_STATUS_INVALID_PARAMETER);
    ASSERT_EQ(sent, SL_STATUS_OK);

    // The peer got the request once; the station got its own broadcast back (relayed by the access point)
    // and the peer's answer, both through the receive hook on the SDK's receive thread.
    ASSERT_EQ(peer.received().size(), 1u);
    // The peer received the request unchanged.
    EXPECT_EQ(peer.received()[0].frame, request);
    // The answer the peer is expected to send back to the station.
    const Bytes reply =
        arp_reply(peer.mac(), *parse_ipv4("192.168.1.20"), station, *parse_ipv4("192.168.1.2"));
    // Two frames: the station's own broadcast, relayed back by the access point, and the peer's
    // reply.
    ASSERT_EQ(g_frames.size(), 2u);
    EXPECT_EQ(g_frames[0].frame, request);
    EXPECT_EQ(g_frames[1].frame, reply);
    // For a normal frame the length word equals the frame length, and data_length adds the 16-byte
    // descriptor.
    EXPECT_EQ(g_frames[1].length_word, reply.size());
    EXPECT_EQ(g_frames[1].data_length, 16 + reply.size());
    EXPECT_EQ(g_frames[1].task, "si91x_rx");

    // Frames for another station stay away; broadcasts and frames for this one arrive.
    g_frames.clear();
    // The sends run inside the simulation at the current time rather than on this thread.
    sim().at(sim().now(), [&] {
        // Payloads end in 1, 2 or 3, so .back() identifies each frame. The first frame goes to a
        // different unicast address and must be filtered out.
        peer.send(ethernet_frame(*parse_mac("02:12:34:56:78:9a"), peer.mac(), kEthertypeIpv4, Bytes(46, 1)));
        peer.send(ethernet_frame(kBroadcastMac, peer.mac(), kEthertypeIpv4, Bytes(46, 2)));
        peer.send(ethernet_frame(station, peer.mac(), kEthertypeIpv4, Bytes(46, 3)));
    });
    // 10 ms is enough for the frames to reach the station.
    run_for(sim::ms(10));
    // Only the broadcast (2) and the frame for this station (3) arrive, in sending order.
    ASSERT_EQ(g_frames.size(), 2u);
    EXPECT_EQ(g_frames[0].frame.back(), 2);
    EXPECT_EQ(g_frames[1].frame.back(), 3);

    // A raw buffer whose length word lies: handed over as it is, with the true amount of data beside it.
    g_frames.clear();
    // A 16-byte descriptor plus 20 data bytes, with the length word forced to 0xFFFF.
    Bytes raw(16 + 20, 0xAB);
    raw[0] = 0xFF;
    raw[1] = 0xFF;
    // Injected below the SDK, so the descriptor is passed as built here.
    sim().at(sim().now(), [&] { WifiRadio::current().inject_raw(raw); });
    run_for(sim::ms(10));
    ASSERT_EQ(g_frames.size(), 1u);
    // The hook sees the false length word next to the true data length of 36.
    EXPECT_EQ(g_frames[0].length_word, 0xFFFF);
    EXPECT_EQ(g_frames[0].data_length, 36);
}

}  // namespace
