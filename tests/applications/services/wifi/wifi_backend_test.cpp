// The Wi-Fi service on the Kernel, between a scripted network-processor driver and a recorded link: the
// host's requests and their answers, scans, connection attempts, link-state tracking and its reports, and
// requests that break the protocol or arrive while the service is busy.
#include "wifi_fixture.h"

using namespace wifi_test;

namespace {

// The Init answer is checked byte for byte. It must be a 1016-byte frame, zero except for the
// request type in byte 0 and the six MAC octets from byte 4. It must also be the only frame sent,
// so starting the service by itself sends nothing on the link.
TEST_F(WifiTest, StartsTheDriverThenPublishesTheRecordAndAnswersInitWithTheMac) {
    boot([] {
        start_service();
        deliver(request(WifiRequestTypeInit));
        orvo_delay_ms(10);
    });
    expect_alive();
    // The driver calls are compared as an ordered list, so adding, dropping or reordering any
    // driver call during start-up or Init fails this test.
    std::vector<std::string> names;
    for (const auto& call : fakes.calls)
        names.push_back(call.name);
    EXPECT_EQ(names, (std::vector<std::string>{"sl_net_init", "sl_wifi_set_advanced_client_configuration",
                                               "sl_wifi_set_callback", "sl_wifi_set_callback",
                                               "sl_wifi_get_mac_address(2.4GHz)", "wifi_net_tcpip_init",
                                               "sl_wifi_get_mac_address(client)"}));
    // Once start-up is done, the data channel must have a receive callback registered with the
    // link.
    EXPECT_NE(fakes.rx_callback[IntercomChannelWifiData], nullptr);
    ASSERT_EQ(fakes.sent.size(), 1u);
    EXPECT_EQ(fakes.sent[0].data.size(), 1016u);
    std::vector<uint8_t> expected(1016, 0);
    expected[0] = WifiRequestTypeInit;
    memcpy(&expected[4], fakes.mac.octet, 6);
    EXPECT_EQ(fakes.sent[0].data, expected);
}

TEST_F(WifiTest, AFailedDriverStartIsLoggedAndTheRecordIsStillCreated) {
    fakes.init_status = SL_STATUS_INVALID_PARAMETER;
    boot([] { start_service(); });  // would block for ever without the record
    expect_alive();
    EXPECT_THAT(log, testing::HasSubstr("Failed to initialise Wifi: 21"));
    // After the failed start, neither the TCP/IP init nor the driver callbacks are set up, yet the
    // chip must still be running at the end.
    EXPECT_EQ(fakes.count("wifi_net_tcpip_init"), 0u);
    EXPECT_EQ(fakes.count("sl_wifi_set_callback"), 0u);
}

// The fake stores 30 results but the service hands it a 28-entry buffer. The fake then reports a
// result_count of 30 while writing only 28 entries. The answer's count of 28 shows the service
// caps the results by its own buffer rather than by the reported count.
TEST_F(WifiTest, AScanIsAnsweredOnceWhenItEndsWithAtMost28DecodedResults) {
    // 30 networks; security values run through every driver value and one outside them.
    for (int i = 0; i < 30; ++i) {
        sl_wifi_extended_scan_result_t r{};
        snprintf(reinterpret_cast<char*>(r.ssid), sizeof r.ssid, "net%02d", i);
        // i == 11 gets 200, which is outside the driver's values. Every other i gets i % 11, so
        // each of the values 0..10 appears among the 28 decoded entries.
        r.security_mode = static_cast<uint8_t>(i == 11 ? 200 : i % 11);
        // rssi is 40 + i, so each result can be matched to its index, and the answer must carry
        // that same number.
        r.rssi = static_cast<uint8_t>(40 + i);
        fakes.stored_results.push_back(r);
    }
    // The longest name fills its 34 bytes without a terminator.
    memset(fakes.stored_results[0].ssid, 'x', sizeof fakes.stored_results[0].ssid);
    // The lambda passed to boot captures nothing, so any value it measures leaves it through a
    // static.
    static size_t answers_before_end;
    boot([] {
        start_service();
        deliver(request(WifiRequestTypeScan));
        // No end-of-scan event has arrived within these 500 ms, so nothing may have been answered
        // yet; answers_before_end records that.
        orvo_delay_ms(500);
        answers_before_end = fakes.sent.size();
        // A normal end of scan must make the callback return 0.
        EXPECT_EQ(fakes.scan_callback(SL_WIFI_SCAN_RESULT_EVENT, nullptr, 0, fakes.scan_arg), 0u);
        orvo_delay_ms(10);
        // A second end of scan with none started is dropped.
        fakes.scan_callback(SL_WIFI_SCAN_RESULT_EVENT, nullptr, 0, fakes.scan_arg);
        orvo_delay_ms(10);
    });
    expect_alive();
    EXPECT_EQ(answers_before_end, 0u);
    const auto responses = fakes.responses();
    ASSERT_EQ(responses.size(), 1u);
    const WifiResponse& r = responses[0];
    EXPECT_EQ(r.type, WifiRequestTypeScan);
    EXPECT_EQ(r.status, WifiStatusOk);
    EXPECT_EQ(r.scan_results.count, 28);
    EXPECT_EQ(fakes.scan_array_length, 28);
    // Entry 0 is compared as 34 raw bytes because its name has no terminator. Entries 1..27 are
    // compared below as C strings.
    EXPECT_EQ(std::string(r.scan_results.data[0].ssid, 34), std::string(34, 'x'));
    // This is the expected decoded mode for each driver value i % 11. For example, i = 15 has
    // driver value 4 and must decode to 7, while i = 3 keeps the value 3.
    constexpr uint8_t kExpectedMode[11] = {0, 1, 2, 3, 7, 7, 4, 5, 6, 7, 7};
    for (int i = 1; i < 28; ++i) {
        SCOPED_TRACE(i);
        const WifiScanResult& e = r.scan_results.data[i];
        EXPECT_STREQ(e.ssid, reinterpret_cast<const char*>(fakes.stored_results[i].ssid));
        // Index 11 holds the out-of-range value 200, which must decode to
        // WifiSecurityModeUnsupported.
        EXPECT_EQ(e.security_mode, i == 11 ? uint8_t{WifiSecurityModeUnsupported} : kExpectedMode[i % 11]);
        EXPECT_EQ(e.rssi, 40 + i);
    }
    // The results database is flushed exactly once, by the single accepted end of scan; the
    // dropped second end flushes nothing.
    EXPECT_EQ(fakes.count("sli_wifi_flush_scan_results_database"), 1u);
    EXPECT_THAT(log, testing::HasSubstr("BUG: Unexpected scan response from NWP"));
}

// Scans that fail, when started or when they end: answered once, with the decoded status and no results.
struct ScanFailure {
    const char* name;
    // Returned by sl_wifi_start_scan. SL_STATUS_IN_PROGRESS lets the scan start, so the failure
    // arrives only at its end.
    sl_status_t start_status;
    bool failure_reported;  // the end of scan carries the failure indication with status 0x10002
    // A substring the log must contain.
    const char* logged;
};
// Gives each case its name in gtest output, in place of a byte dump of the struct.
void PrintTo(const ScanFailure& c, std::ostream* os) {
    *os << c.name;
}

class WifiScanFailureTest : public WifiTest, public testing::WithParamInterface<ScanFailure> {};

// In both cases the service must send one Scan answer with WifiStatusScanNotPossible and no
// results, and it must never fetch the stored results. When the failure arrives through the
// callback, the callback must return 1.
TEST_P(WifiScanFailureTest, IsAnsweredOnceWithTheDecodedStatus) {
    fakes.start_scan_status = GetParam().start_status;
    // These are static because the captureless lambda reads and writes them.
    static bool failure_reported;
    failure_reported = GetParam().failure_reported;
    static sl_status_t callback_result;
    boot([] {
        start_service();
        deliver(request(WifiRequestTypeScan));
        orvo_delay_ms(10);
        if (failure_reported) {
            // The failure indication carries the driver status as a 32-bit payload.
            uint32_t status = SL_STATUS_SI91X_SCAN_NOT_POSSIBLE;
            callback_result = fakes.scan_callback(SL_WIFI_SCAN_RESULT_EVENT | SL_WIFI_EVENT_FAIL_INDICATION,
                                                  &status, sizeof status, fakes.scan_arg);
            orvo_delay_ms(10);
        }
    });
    expect_alive();
    const auto responses = fakes.responses();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].type, WifiRequestTypeScan);
    EXPECT_EQ(responses[0].status, WifiStatusScanNotPossible);
    EXPECT_EQ(responses[0].scan_results.count, 0);
    EXPECT_EQ(fakes.count("sl_wifi_get_stored_scan_results"), 0u);
    EXPECT_THAT(log, testing::HasSubstr(GetParam().logged));
    if (failure_reported) {
        EXPECT_EQ(callback_result, 1u);
    }
}

// AtStart fails inside sl_wifi_start_scan and never sees an end event. AtEnd starts normally and
// fails through the end-of-scan callback. Both must give the same answer.
INSTANTIATE_TEST_SUITE_P(Cases, WifiScanFailureTest,
                         testing::Values(ScanFailure{"AtStart", SL_STATUS_SI91X_SCAN_NOT_POSSIBLE, false,
                                                     "Failed to initiate scan: 10002"},
                                         ScanFailure{"AtEnd", SL_STATUS_IN_PROGRESS, true,
                                                     "Scan finished with error: 0x10002"}),
                         [](const auto& info) { return info.param.name; });

// Connect requests: the profile and credential handed to the driver, the attempts, the answer and the state.
struct ConnectCase {
    const char* name;
    std::string ssid;
    std::string passphrase;
    // The security-mode byte of the request. The cases below use values from 0 to 7.
    uint8_t mode;
    // The fake uses one status per sl_net_up and returns OK once the list is empty. So
    // {SL_STATUS_TIMEOUT} means one failure and then a success.
    std::vector<sl_status_t> net_up;  // statuses of successive attempts
    uint8_t status;                   // answered
    sl_wifi_security_t security;      // in the profile
    std::string profile_ssid;
    // credential_set says whether sl_net_set_credential was called at all; credential is the text
    // it received.
    bool credential_set;
    std::string credential;
    // Whether Connected is expected to be the one state published.
    bool connected;
};
void PrintTo(const ConnectCase& c, std::ostream* os) {
    *os << c.name;
}

class WifiConnectTest : public WifiTest, public testing::WithParamInterface<ConnectCase> {};

// Checks the answer, the profile's security, SSID and credential id, and the credential handed
// over. It also checks the published state and the tick spacing between attempts and the answer.
TEST_P(WifiConnectTest, SetsProfileAndCredentialAndAnswers) {
    const ConnectCase& c = GetParam();
    fakes.net_up_statuses.assign(c.net_up.begin(), c.net_up.end());
    // Static because the lambda passed to boot captures nothing.
    static WifiRequest r;
    r = connect_request(c.ssid, c.passphrase, c.mode);
    boot(
        [] {
            start_service();
            deliver(r);
            orvo_delay_ms(2000);
        },
        sim::seconds(5));
    expect_alive();
    const auto responses = fakes.responses();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].type, WifiRequestTypeConnect);
    EXPECT_EQ(responses[0].status, c.status);
    EXPECT_EQ(fakes.profile.config.security, c.security);
    // The SSID is read using the profile's own length, so a name cut to 32 bytes compares as
    // exactly 32 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fakes.profile.config.ssid.value),
                          fakes.profile.config.ssid.length),
              c.profile_ssid);
    EXPECT_EQ(fakes.profile.config.credential_id, SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID);
    EXPECT_EQ(fakes.credential_set, c.credential_set);
    EXPECT_EQ(fakes.credential, c.credential);
    // A failed connect must publish nothing, not even Disconnected.
    EXPECT_EQ(published, c.connected ? std::vector<int>{WifiBackendStateConnected} : std::vector<int>{});
    // Every failed attempt is followed by a 250 ms pause, the last one too.
    const auto ups = fakes.ticks("sl_net_up");
    ASSERT_FALSE(ups.empty());
    // (a Kernel delay lasts at least its length, and at most one tick more).
    auto expect_pause = [](uint32_t from, uint32_t to) {
        EXPECT_GE(to - from, 250u);
        EXPECT_LE(to - from, 251u);
    };
    for (size_t i = 1; i < ups.size(); ++i)
        expect_pause(ups[i - 1], ups[i]);
    // The last frame sent is taken as the time of the answer.
    const uint32_t answered = fakes.sent.back().tick;
    // A success is answered in the same tick as the last sl_net_up. A failure is answered only
    // after the pause that follows the last attempt. Example for NotFoundThreeTimes: attempts at
    // t, t+250 and t+500, then the answer at t+750, with each gap allowed one extra tick.
    if (c.connected) {
        EXPECT_EQ(answered, ups.back());
    } else {
        expect_pause(ups.back(), answered);
    }
}

// A 64-byte passphrase, the longest one sent by these cases.
const std::string k64(64, 'p');
// Open hands over no credential, even though the request carries a passphrase. Modes 2 and 6 give
// WPA2 and WPA3 transition profiles. The last two cases fail all three attempts, publish nothing
// and answer with the decoded reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, WifiConnectTest,
    testing::Values(
        ConnectCase{"Open", "cafe", "ignored", 0, {}, WifiStatusOk, SL_WIFI_OPEN, "cafe", false, "", true},
        ConnectCase{
            "Wpa2", "home", "secret123", 2, {}, WifiStatusOk, SL_WIFI_WPA2, "home", true, "secret123", true},
        ConnectCase{"Wpa3Transition",
                    "home",
                    "pw",
                    6,
                    {},
                    WifiStatusOk,
                    SL_WIFI_WPA3_TRANSITION,
                    "home",
                    true,
                    "pw",
                    true},
        // Unsupported joins as open but still hands over the passphrase.
        ConnectCase{"Unsupported", "corp", "pw", 7, {}, WifiStatusOk, SL_WIFI_OPEN, "corp", true, "pw", true},
        // Fields filled to their last byte: the name is cut to 32 bytes, the passphrase is 64.
        ConnectCase{"FullFields",
                    std::string(34, 'n'),
                    k64,
                    2,
                    {},
                    WifiStatusOk,
                    SL_WIFI_WPA2,
                    std::string(32, 'n'),
                    true,
                    k64,
                    true},
        ConnectCase{"SecondAttemptSucceeds",
                    "home",
                    "pw",
                    2,
                    {SL_STATUS_TIMEOUT},
                    WifiStatusOk,
                    SL_WIFI_WPA2,
                    "home",
                    true,
                    "pw",
                    true},
        ConnectCase{"NotFoundThreeTimes",
                    "gone",
                    "pw",
                    2,
                    {SL_STATUS_SI91X_NO_AP_FOUND, SL_STATUS_SI91X_NO_AP_FOUND, SL_STATUS_SI91X_NO_AP_FOUND},
                    WifiStatusAccessPointNotFound,
                    SL_WIFI_WPA2,
                    "gone",
                    true,
                    "pw",
                    false},
        ConnectCase{"WrongPassphrase",
                    "home",
                    "bad",
                    2,
                    {SL_STATUS_SI91X_AUTHENTICATION_FAILED, SL_STATUS_SI91X_AUTHENTICATION_FAILED,
                     SL_STATUS_SI91X_AUTHENTICATION_FAILED},
                    WifiStatusAuthenticationFailed,
                    SL_WIFI_WPA2,
                    "home",
                    true,
                    "bad",
                    false}),
    [](const auto& info) { return info.param.name; });

// The three attempts end with different statuses. Both the answer and the log come from the last
// one, NO_AP_FOUND, and not from the timeouts before it.
TEST_F(WifiTest, ThreeFailedAttemptsAreLoggedWithTheLastDriverStatus) {
    fakes.net_up_statuses = {SL_STATUS_TIMEOUT, SL_STATUS_TIMEOUT, SL_STATUS_SI91X_NO_AP_FOUND};
    boot(
        [] {
            start_service();
            deliver(connect_request("gone", "pw", WifiSecurityModeWpa2));
            orvo_delay_ms(2000);
        },
        sim::seconds(5));
    expect_alive();
    EXPECT_EQ(fakes.count("sl_net_up"), 3u);
    EXPECT_THAT(log, testing::HasSubstr("Failed to bring Wifi interface UP: 10003"));
    ASSERT_EQ(fakes.responses().size(), 1u);
    EXPECT_EQ(fakes.responses()[0].status, WifiStatusAccessPointNotFound);
}

// A failing sl_net_set_profile ends the Connect at once with WifiStatusError: no credential is set
// and no attempt is made.
TEST_F(WifiTest, AFailedProfileIsAnsweredWithoutBringingTheInterfaceUp) {
    fakes.set_profile_status = SL_STATUS_FAIL;
    boot([] {
        start_service();
        deliver(connect_request("home", "pw", WifiSecurityModeWpa2));
        orvo_delay_ms(10);
    });
    expect_alive();
    // The sum is zero only if neither call happened.
    EXPECT_EQ(fakes.count("sl_net_set_credential") + fakes.count("sl_net_up"), 0u);
    ASSERT_EQ(fakes.responses().size(), 1u);
    EXPECT_EQ(fakes.responses()[0].status, WifiStatusError);
    EXPECT_THAT(log, testing::HasSubstr("Failed to set Wifi profile: 1"));
}

// responses[0] is the Connect made by connect_ok. The first Disconnect fails in the driver, is
// answered with an error and leaves the state Connected. So only the second Disconnect publishes
// Disconnected.
TEST_F(WifiTest, DisconnectSetsDisconnectedOnlyWhenTheDriverSucceeds) {
    boot([] {
        start_service();
        connect_ok();
        // The driver status is switched between the two requests, and each is followed by a delay
        // before the next switch.
        fakes.net_down_status = SL_STATUS_SI91X_NOT_CONNECTED;
        deliver(request(WifiRequestTypeDisconnect));
        orvo_delay_ms(10);
        fakes.net_down_status = SL_STATUS_OK;
        deliver(request(WifiRequestTypeDisconnect));
        orvo_delay_ms(10);
    });
    expect_alive();
    const auto responses = fakes.responses();
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(responses[1].type, WifiRequestTypeDisconnect);
    EXPECT_EQ(responses[1].status, WifiStatusError);
    EXPECT_EQ(responses[2].type, WifiRequestTypeDisconnect);
    EXPECT_EQ(responses[2].status, WifiStatusOk);
    EXPECT_THAT(log, testing::HasSubstr("Failed to bring Wifi interface DOWN: 10021"));
    EXPECT_EQ(published, (std::vector<int>{WifiBackendStateConnected, WifiBackendStateDisconnected}));
}

// Module-state reports after an optional successful Connect: the states published, in order.
struct StateCase {
    const char* name;
    bool connect_first;
    std::vector<std::pair<uint8_t, uint8_t>> reports;  // state code, reason code
    // What the fake's netif-up step returns in this case.
    bool netif_up_result;
    std::vector<int> published;
    // The expected number of netif up and netif down calls over the whole run.
    size_t netif_ups, netif_downs;
    const char* logged;
};
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

class WifiStateTest : public WifiTest, public testing::WithParamInterface<StateCase> {};

// Each report must be accepted with 0, and the published states must match in order. A report that
// leaves the state unchanged publishes nothing.
TEST_P(WifiStateTest, PublishesEachChangeOnce) {
    fakes.netif_up_result = GetParam().netif_up_result;
    // A pointer to the parameter, kept in a static for the captureless lambda.
    static const StateCase* c;
    c = &GetParam();
    boot([] {
        start_service();
        if (c->connect_first) connect_ok();
        for (const auto& [state_code, reason_code] : c->reports) {
            EXPECT_EQ(report(state_code, reason_code), 0u);
            orvo_delay_ms(10);
        }
    });
    expect_alive();
    EXPECT_EQ(published, c->published);
    EXPECT_EQ(fakes.count("wifi_net_tcpip_netif_up"), c->netif_ups);
    EXPECT_EQ(fakes.count("wifi_net_tcpip_netif_down"), c->netif_downs);
    EXPECT_THAT(log, testing::HasSubstr(c->logged));
}

// Short names for the states used in the expected lists below.
constexpr int D = WifiBackendStateDisconnected, C = WifiBackendStateConnected,
              R = WifiBackendStateReconnecting;
// LostThenRejoined: from Connected, the first 0x80 changes nothing, 0x90/16 moves to R and 0x90/1
// adds nothing, the next 0x80 returns to C, and the last adds nothing. LostThenNotFound: 0x90/1
// gives R, then the first 0x90/3 gives D. RejoinedWithoutAddress: a failing netif up turns the
// rejoin into D. CodesAreMasked: 0x9F/0x81 acts as 0x90/1 and 0x85 acts as 0x80.
// ReportsWhileDisconnected: no report publishes anything or touches the netif.
INSTANTIATE_TEST_SUITE_P(
    Cases, WifiStateTest,
    testing::Values(StateCase{"LostThenRejoined",
                              true,
                              {{0x80, 0}, {0x90, 16}, {0x90, 1}, {0x80, 0}, {0x80, 0}},
                              true,
                              {C, R, C},
                              1,
                              1,
                              "No response from AP, current state: 2"},
                    StateCase{"LostThenNotFound",
                              true,
                              {{0x90, 1}, {0x90, 3}, {0x90, 3}},
                              true,
                              {C, R, D},
                              0,
                              1,
                              "AP not found, current state: 0"},
                    StateCase{"RejoinedWithoutAddress",
                              true,
                              {{0x90, 1}, {0x80, 0}},
                              false,
                              {C, R, D},
                              1,
                              1,
                              "No response from AP"},
                    StateCase{"CredentialsChanged",
                              true,
                              {{0x90, 16}, {0x90, 8}},
                              true,
                              {C, R, D},
                              0,
                              1,
                              "AP credentials were changed, disconnecting"},
                    // The reason's top bit and the state's low nibble are not part of the codes.
                    StateCase{"CodesAreMasked",
                              true,
                              {{0x9F, 0x81}, {0x85, 0}},
                              true,
                              {C, R, C},
                              1,
                              1,
                              "No response from AP, current state: 2"},
                    StateCase{"ReportsWhileDisconnected",
                              false,
                              {{0x80, 0}, {0x90, 1}, {0x90, 2}, {0x90, 3}, {0x90, 6}, {0x90, 7}, {0xA0, 1}},
                              true,
                              {},
                              0,
                              0,
                              "BUG: Unhandled reason code 0x7, please report"},
                    StateCase{"UserDisassociation",
                              false,
                              {{0x90, 6}},
                              true,
                              {},
                              0,
                              0,
                              "Deassociation by user request while disconnected"},
                    StateCase{"AssociationWhileDisconnected",
                              false,
                              {{0x80, 0}},
                              true,
                              {},
                              0,
                              0,
                              "Association while disconnected"}),
    [](const auto& info) { return info.param.name; });

// An info frame is expected within one tick of the association report and then every 15000 ticks.
// The loss at 31000 ms sends one more frame that carries only the state, and the 31000 ms after
// the loss send none. So the frames fall near 0, 15000 and 30000 after association, plus one at
// the loss.
TEST_F(WifiTest, BackendInfoIsSentAtOnceAndEvery15SecondsWhileAssociated) {
    fakes.wireless_info.channel_number = 11;
    const uint8_t bssid[6] = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
    memcpy(fakes.wireless_info.bssid, bssid, 6);
    static uint32_t associated_at, lost_at;
    boot(
        [] {
            start_service();
            connect_ok();
            associated_at = orvo_get_tick();
            report(0x80, 0);
            // 31000 ms covers the frames at 0, 15000 and 30000 but stops before the one that would
            // come at 45000.
            orvo_delay_ms(31000);
            lost_at = orvo_get_tick();
            report(0x90, 16);
            orvo_delay_ms(31000);
        },
        sim::seconds(70));
    expect_alive();
    std::vector<uint32_t> at;
    std::vector<WifiResponse> info;
    for (const auto& frame : fakes.sent) {
        // Only frames whose first byte is the BackendInfo type are counted, and each of them must
        // be 1016 bytes long.
        if (frame.data[0] != WifiRequestTypeBackendInfo) continue;
        ASSERT_EQ(frame.data.size(), 1016u);
        at.push_back(frame.tick);
        WifiResponse r;
        memcpy(&r, frame.data.data(), sizeof r);
        info.push_back(r);
    }
    ASSERT_EQ(at.size(), 4u);
    EXPECT_LE(at[0] - associated_at, 1u);
    EXPECT_NEAR(at[1] - at[0], 15000, 1);
    EXPECT_NEAR(at[2] - at[1], 15000, 1);
    EXPECT_LE(at[3] - lost_at, 1u);  // and none after the loss
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(info[i].status, WifiStatusOk);
        EXPECT_EQ(info[i].backend_info.state, WifiBackendStateConnected);
        EXPECT_EQ(memcmp(info[i].backend_info.bssid, bssid, 6), 0);
        EXPECT_EQ(info[i].backend_info.rssi, -47);
        EXPECT_EQ(info[i].backend_info.channel, 11);
    }
    // Not connected: only the state, nothing read from the driver.
    std::vector<uint8_t> expected(1016, 0);
    expected[0] = WifiRequestTypeBackendInfo;
    expected[4] = WifiBackendStateReconnecting;
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&info[3]),
                                   reinterpret_cast<uint8_t*>(&info[3]) + 1016),
              expected);
    // Three reads of wireless info, one per Connected frame; the fourth frame reads nothing from
    // the driver.
    EXPECT_EQ(fakes.count("sl_wifi_get_wireless_info"), 3u);
}

// A statistics event marked as a failure returns 1. A statistics event of another kind, and a
// scan-group event that is not a scan result, both return 0. None of them may send a frame or log
// an unexpected scan.
TEST_F(WifiTest, DriverEventsOtherThanTheirOwnQueueNothing) {
    static sl_status_t failed_stats, other_stats, other_scan;
    boot([] {
        start_service();
        auto stats = module_state(0x90, 3);
        failed_stats = fakes.stats_callback(SL_WIFI_STATS_MODULE_STATE_EVENT | SL_WIFI_EVENT_FAIL_INDICATION,
                                            &stats, sizeof stats, fakes.stats_arg);
        other_stats = fakes.stats_callback(SL_WIFI_STATS_EVENT, &stats, sizeof stats, fakes.stats_arg);
        other_scan = fakes.scan_callback(SL_WIFI_JOIN_EVENT, nullptr, 0, fakes.scan_arg);
        orvo_delay_ms(10);
    });
    expect_alive();
    EXPECT_EQ(failed_stats, 1u);
    EXPECT_EQ(other_stats, 0u);
    EXPECT_EQ(other_scan, 0u);
    EXPECT_TRUE(fakes.sent.empty());  // a queued module state would have sent a report
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("Unexpected scan response")));
}

// While a Connect holds the service, requests beyond the queue's three slots are refused at once, and the
// queued ones are still answered afterwards.
TEST_F(WifiTest, ARequestThatFindsTheQueueFullIsRefusedAtOnce) {
    // sl_net_up blocks for 1000 ms, so the service is still inside the Connect when the other
    // requests arrive.
    fakes.net_up_duration_ms = 1000;
    static uint32_t refused_at, callback_took;
    boot(
        [] {
            start_service();
            deliver(connect_request("home", "pw", WifiSecurityModeWpa2));
            orvo_delay_ms(10);  // the service is now inside the association
            // These three Inits take the queue's three slots.
            for (int i = 0; i < 3; ++i)
                deliver(request(WifiRequestTypeInit));
            const uint32_t before = orvo_get_tick();
            deliver(request(WifiRequestTypeDisconnect));
            // The refused Disconnect must be answered inside deliver, with no tick passing.
            callback_took = orvo_get_tick() - before;
            refused_at = before;
            orvo_delay_ms(2000);
        },
        sim::seconds(5));
    expect_alive();
    EXPECT_EQ(callback_took, 0u);
    const auto responses = fakes.responses();
    // The answers come in this order: the refusal first, then the Connect once sl_net_up returns,
    // then the three Inits in arrival order.
    ASSERT_EQ(responses.size(), 5u);
    EXPECT_EQ(fakes.sent[0].tick, refused_at);
    EXPECT_EQ(fakes.sent[0].data.size(), 1016u);
    EXPECT_EQ(responses[0].type, WifiRequestTypeDisconnect);
    EXPECT_EQ(responses[0].status, WifiStatusError);
    EXPECT_EQ(responses[1].type, WifiRequestTypeConnect);
    EXPECT_EQ(responses[1].status, WifiStatusOk);
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(responses[i].type, WifiRequestTypeInit);
        EXPECT_EQ(responses[i].status, WifiStatusOk);
    }
    EXPECT_EQ(fakes.count("sl_net_down"), 0u);  // the refused request was not acted on
}

// Frames outside the protocol: not acted on, the chip keeps running, and the next request is served.
struct MalformedCase {
    const char* name;
    std::vector<uint8_t> frame;
    bool answered_with_error;  // else dropped without an answer
    const char* logged;
};
void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

// Turns a request into a frame of the given size. A smaller size cuts the request short, for
// example 99 keeps only its first 99 bytes. A size above sizeof(WifiRequest) leaves zeros after
// the request.
std::vector<uint8_t> bytes_of(const WifiRequest& r, size_t size = sizeof(WifiRequest)) {
    std::vector<uint8_t> out(size, 0);
    memcpy(out.data(), &r, std::min(size, sizeof r));
    return out;
}

class WifiMalformedTest : public WifiTest, public testing::WithParamInterface<MalformedCase> {};

// Each bad frame is followed by a valid Init, which must still be answered OK. None of the driver
// calls that act on a request may have happened.
TEST_P(WifiMalformedTest, IsNotActedOn) {
    // Static so the captureless lambda can read it.
    static std::vector<uint8_t> frame;
    frame = GetParam().frame;
    boot([] {
        start_service();
        deliver(frame.data(), frame.size());
        orvo_delay_ms(10);
        deliver(request(WifiRequestTypeInit));
        orvo_delay_ms(10);
    });
    expect_alive();
    const auto responses = fakes.responses();
    ASSERT_EQ(responses.size(), GetParam().answered_with_error ? 2u : 1u);
    if (GetParam().answered_with_error) {
        // The error answer carries the bad frame's first byte as its type.
        EXPECT_EQ(responses[0].type, frame[0]);
        EXPECT_EQ(responses[0].status, WifiStatusError);
    }
    EXPECT_EQ(responses.back().type, WifiRequestTypeInit);
    EXPECT_EQ(responses.back().status, WifiStatusOk);
    for (const char* call : {"sl_net_set_profile", "sl_net_up", "sl_net_down", "sl_wifi_start_scan"})
        EXPECT_EQ(fakes.count(call), 0u) << call;
    EXPECT_THAT(log, testing::HasSubstr(GetParam().logged));
}

// Frames of 99, 1019 and 0 bytes are dropped for their size, and types 4 and 255 are dropped as
// unknown. Only the Connect with security mode 8 is answered, with an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, WifiMalformedTest,
    testing::Values(MalformedCase{"Short", bytes_of(request(WifiRequestTypeScan), 99), false,
                                  "Dropping request of 99 bytes"},
                    MalformedCase{"Long", bytes_of(request(WifiRequestTypeScan), 1019), false,
                                  "Dropping request of 1019 bytes"},
                    MalformedCase{"Empty", {}, false, "Dropping request of 0 bytes"},
                    MalformedCase{"BackendInfoType", bytes_of(request(WifiRequestTypeBackendInfo)), false,
                                  "Dropping request of unknown type 4"},
                    MalformedCase{"UnknownType", bytes_of(request(0xFF)), false,
                                  "Dropping request of unknown type 255"},
                    MalformedCase{"SecurityModeAbove7", bytes_of(connect_request("home", "pw", 8)), true,
                                  "Invalid security mode: 8"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
