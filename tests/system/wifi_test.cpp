// The Wi-Fi service and the network data path of the booted device, driven as the host (requests on the Wifi
// channel, Ethernet frames on the data channel) and as the world around it (access points coming and going,
// wired IPv4 and IPv6 peers behind them). Everything the device sends on both channels is recorded with its
// arrival time, and every state the service publishes on the record "wifi" is followed from a Kernel thread.
#include <algorithm>
#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cli_session.h"
#include "device.h"
#include "orvo/core/pubsub.h"
#include "orvo/core/record.h"
#include "sim/host/wifi_messages.h"
#include "sim/nwp/wifi.h"
#include "sim/world/world.h"

namespace wifi = sim::host::wifi;
namespace world = sim::world;
using sim::nwp::WifiRadio;

namespace {

// What the firmware's thread saw.
std::vector<uint8_t> published;  // every state published on "wifi", in order
bool wifi_record_ready = false;

void on_wifi_state(const void* message, void*) {
    published.push_back(*static_cast<const uint8_t*>(message));
}

constexpr uint8_t kConnected = static_cast<uint8_t>(wifi::LinkState::Connected);
constexpr uint8_t kDisconnected = static_cast<uint8_t>(wifi::LinkState::Disconnected);
constexpr uint8_t kReconnecting = static_cast<uint8_t>(wifi::LinkState::Reconnecting);
constexpr uint8_t kInfo = static_cast<uint8_t>(wifi::Request::BackendInfo);
constexpr uint8_t kOk = static_cast<uint8_t>(wifi::Status::Ok);
constexpr sim::Time kRetryPause = sim::ms(250);

world::MacAddress to_world(const sl_mac_address_t& mac) {
    world::MacAddress out{};
    std::copy(mac.octet, mac.octet + 6, out.begin());
    return out;
}

// The IP stack writes addresses in capitals.
std::string in_capitals(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class WifiDeviceTest : public test::DeviceTest {
  protected:
    struct Message {
        sim::Time at;
        wifi::Response response;
    };
    struct DataFrame {
        sim::Time at;
        std::vector<uint8_t> data;
    };

    // Boots the device with a thread that follows the record "wifi", and records what the host receives.
    void boot_device() {
        boot_with_thread([] {
            orvo_pubsub_subscribe(static_cast<OrvoPubSub*>(orvo_record_open("wifi")), on_wifi_state, nullptr);
            wifi_record_ready = true;
        });
        link().on_frame = [this](const sim::host::Frame& frame) {
            if (frame.channel == wifi::kChannel) {
                const auto response = wifi::decode_response(frame);
                if (!response) {
                    ADD_FAILURE() << "a Wifi message of " << frame.data.size() << " bytes";
                    return true;
                }
                messages.push_back({sim::now(), *response});
                return true;
            }
            if (frame.channel == wifi::kDataChannel) {
                data_frames.push_back({sim::now(), frame.data});
                return true;
            }
            return false;
        };
    }

    // Host side: the link is up and the service has started its driver.
    bool service_ready() {
        return link_up() && sim::wait_until([] { return wifi_record_ready; }, sim::seconds(5));
    }

    void send(const std::vector<uint8_t>& bytes, uint8_t channel = wifi::kChannel) {
        link().send(channel, bytes.data(), bytes.size());
    }

    // The first message of `type` from index `from` on, waiting up to `timeout`.
    std::optional<Message> await(uint8_t type, size_t from, sim::Time timeout) {
        std::optional<Message> found;
        sim::wait_until(
            [&] {
                for (size_t i = from; i < messages.size(); ++i)
                    if (messages[i].response.type == type) {
                        found = messages[i];
                        return true;
                    }
                return false;
            },
            timeout);
        return found;
    }

    // Sends `request` and waits for the answer of its type; nothing when none came.
    std::optional<Message> ask(const std::vector<uint8_t>& request, sim::Time timeout = sim::seconds(10)) {
        const size_t from = messages.size();
        send(request);
        return await(request.at(0), from, timeout);
    }

    std::optional<Message> connect(const std::string& ssid, const std::string& passphrase,
                                   wifi::Security security) {
        return ask(wifi::encode_connect(ssid, passphrase, static_cast<uint8_t>(security)), sim::seconds(30));
    }

    // Messages of `type` from index `from` on.
    std::vector<Message> of_type(uint8_t type, size_t from = 0) const {
        std::vector<Message> out;
        for (size_t i = from; i < messages.size(); ++i)
            if (messages[i].response.type == type) out.push_back(messages[i]);
        return out;
    }

    std::vector<uint8_t> info_states(size_t from = 0) const {
        std::vector<uint8_t> states;
        for (const auto& info : of_type(kInfo, from))
            states.push_back(info.response.state);
        return states;
    }

    static WifiRadio& radio() { return WifiRadio::current(); }
    static world::MacAddress station_mac() { return to_world(radio().mac()); }

    // Declared before anything that reaches it; the radio sees the latest world.
    world::World air;
    std::vector<Message> messages;
    std::vector<DataFrame> data_frames;
};

// --- Init and Scan ---

TEST_F(WifiDeviceTest, InitAnswersWithTheStationAddress) {
    boot_device();
    as_host([&] {
        ASSERT_TRUE(service_ready());
        const auto init = ask(wifi::encode_request(wifi::Request::Init));
        ASSERT_TRUE(init);
        EXPECT_EQ(init->response.status, kOk);
        EXPECT_EQ(init->response.mac, station_mac());
        EXPECT_NE(init->response.mac, (std::array<uint8_t, 6>{}));
    });
    EXPECT_EQ(count_in_log("Failed to initialise Wifi"), 0u);
}

struct InTheAir {
    std::string name;
    world::Security security;
    uint8_t channel;
    int signal_dbm;
    wifi::Security reported;
};

TEST_F(WifiDeviceTest, AScanIsAnsweredOnceWhenItEndsWithAtMost28NetworksAndTheirModesMapped) {
    using S = world::Security;
    using W = wifi::Security;
    // One network of each kind, on channels 1 to 11, scanned first.
    std::vector<InTheAir> expected = {
        {"Open", S::Open, 1, -40, W::Open},
        {"Wpa", S::Wpa, 2, -41, W::Wpa},
        {"Wpa2", S::Wpa2, 3, -42, W::Wpa2},
        {"Wep", S::Wep, 4, -43, W::Wep},
        {"WpaEnterprise", S::WpaEnterprise, 5, -44, W::Unsupported},
        {"Wpa2Enterprise", S::Wpa2Enterprise, 6, -45, W::Unsupported},
        {"Mixed", S::WpaWpa2Mixed, 7, -46, W::WpaWpa2Mixed},
        {"Wpa3", S::Wpa3, 8, -47, W::Wpa3},
        {"Wpa3Transition", S::Wpa3Transition, 9, -48, W::Wpa3Transition},
        {"Wpa3Enterprise", S::Wpa3Enterprise, 10, -49, W::Unsupported},
        {"Wpa3TransitionEnterprise", S::Wpa3TransitionEnterprise, 11, -50, W::Unsupported},
        // A name that fills all 32 bytes the air allows.
        {"ThirtyTwoBytesOfNetworkName_____", S::Wpa2, 12, -99, W::Wpa2},
    };
    for (const auto& network : expected)
        air.add_access_point(network.name, network.security, "passphrase", network.channel,
                             network.signal_dbm);
    // Twenty more on channel 13: only the first 16 of them fit.
    for (int i = 0; i < 20; ++i) {
        const std::string name = "Filler " + std::to_string(i);
        air.add_access_point(name, S::Wpa2, "passphrase", 13, -70 - i);
        if (expected.size() < 28) expected.push_back({name, S::Wpa2, 13, -70 - i, W::Wpa2});
    }

    boot_device();
    as_host([&] {
        ASSERT_TRUE(service_ready());
        const sim::Time asked = sim::now();
        const size_t from = messages.size();
        send(wifi::encode_request(wifi::Request::Scan));
        const auto scan = await(static_cast<uint8_t>(wifi::Request::Scan), from, sim::seconds(10));
        ASSERT_TRUE(scan);
        // Nothing before the processor has walked the channels; then exactly one answer.
        EXPECT_GE(scan->at - asked, WifiRadio::kScanTime);
        EXPECT_LE(scan->at - asked, WifiRadio::kScanTime + sim::ms(50));
        sim::wait(sim::seconds(5));
        EXPECT_EQ(messages.size() - from, 1u);

        EXPECT_EQ(scan->response.status, kOk);
        ASSERT_EQ(scan->response.networks.size(), 28u);
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(scan->response.networks[i].ssid, expected[i].name);
            EXPECT_EQ(scan->response.networks[i].security, static_cast<uint8_t>(expected[i].reported));
            EXPECT_EQ(scan->response.networks[i].rssi, -expected[i].signal_dbm);
        }

        // The service empties the processor's store after each scan: networks gone from the air are not
        // reported again.
        for (const auto& ap : air.access_points())
            if (ap->channel() >= 4) ap->set_up(false);
        const auto again = ask(wifi::encode_request(wifi::Request::Scan));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->response.status, kOk);
        std::vector<std::string> names;
        for (const auto& network : again->response.networks)
            names.push_back(network.ssid);
        EXPECT_EQ(names, (std::vector<std::string>{"Open", "Wpa", "Wpa2"}));
    });
}

// --- Connect ---

struct ConnectCase {
    const char* name;
    world::Security ap_security;  // the network in the air (none when `present` is false)
    const char* ap_passphrase;
    bool present;
    std::string request_passphrase;
    uint8_t request_mode;
    wifi::Status expected;
    // Failures: what one attempt costs the processor before it answers (the service pauses after each).
    sim::Time attempt = 0;
};

void PrintTo(const ConnectCase& c, std::ostream* os) {
    *os << c.name;
}

class WifiDeviceConnectTest : public WifiDeviceTest, public ::testing::WithParamInterface<ConnectCase> {};

constexpr const char* kHome = "TaviHome";

TEST_P(WifiDeviceConnectTest, ConnectAnswersAfterAtMostThreeAttempts) {
    const ConnectCase& c = GetParam();
    if (c.present) air.add_access_point(kHome, c.ap_security, c.ap_passphrase, 6, -48);
    air.add_access_point("Elsewhere", world::Security::Wpa2, "another-secret", 1, -60);
    boot_device();
    as_host([&] {
        ASSERT_TRUE(service_ready());
        const sim::Time asked = sim::now();
        const auto answer =
            ask(wifi::encode_connect(kHome, c.request_passphrase, c.request_mode), sim::seconds(30));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->response.status, static_cast<uint8_t>(c.expected))
            << wifi::status_name(answer->response.status);
        if (c.expected == wifi::Status::Ok) {
            EXPECT_EQ(published, std::vector<uint8_t>{kConnected});
            ASSERT_NE(radio().access_point(), nullptr);
            EXPECT_EQ(radio().access_point()->name(), kHome);
        } else {
            // Three attempts, each followed by the pause, and not a fourth.
            const sim::Time expected = 3 * (c.attempt + kRetryPause);
            EXPECT_GE(answer->at - asked, expected);
            EXPECT_LE(answer->at - asked, expected + sim::ms(50));
            EXPECT_TRUE(published.empty());
            EXPECT_EQ(radio().link(), WifiRadio::Link::Idle);
        }
    });
    if (c.expected == wifi::Status::Ok) {
        EXPECT_EQ(count_in_log("IPv6 link-local addr: FE80::"), 1u);
    } else {
        EXPECT_EQ(count_in_log("Failed to bring Wifi interface UP"), 1u);
    }
}

using WS = wifi::Security;
constexpr auto mode(WS security) {
    return static_cast<uint8_t>(security);
}
const sim::Time kNotFound = WifiRadio::kJoinScanTime;
const sim::Time kWrongKey = WifiRadio::kJoinScanTime + WifiRadio::kHandshakeTimeout;
const sim::Time kMismatch = WifiRadio::kJoinScanTime + WifiRadio::kAuthTime;

INSTANTIATE_TEST_SUITE_P(
    Connect, WifiDeviceConnectTest,
    ::testing::Values(ConnectCase{"Wpa2", world::Security::Wpa2, "tavibox-home", true, "tavibox-home",
                                  mode(WS::Wpa2), wifi::Status::Ok},
                      ConnectCase{"Wpa3", world::Security::Wpa3, "tavibox-home", true, "tavibox-home",
                                  mode(WS::Wpa3), wifi::Status::Ok},
                      ConnectCase{"MixedModeJoinsWpa2", world::Security::Wpa2, "tavibox-home", true,
                                  "tavibox-home", mode(WS::WpaWpa2Mixed), wifi::Status::Ok},
                      ConnectCase{"OpenWithNoPassphrase", world::Security::Open, "", true, "", mode(WS::Open),
                                  wifi::Status::Ok},
                      ConnectCase{"UnsupportedJoinsAsOpen", world::Security::Open, "", true,
                                  "ignored-passphrase", mode(WS::Unsupported), wifi::Status::Ok},
                      ConnectCase{"WrongPassphrase", world::Security::Wpa2, "tavibox-home", true,
                                  "tavibox-hone", mode(WS::Wpa2), wifi::Status::AuthenticationFailed,
                                  kWrongKey},
                      ConnectCase{"OpenRequestForASecuredNetwork", world::Security::Wpa2, "tavibox-home",
                                  true, "", mode(WS::Open), wifi::Status::AuthenticationFailed, kMismatch},
                      ConnectCase{"MissingNetwork", world::Security::Wpa2, "", false, "tavibox-home",
                                  mode(WS::Wpa2), wifi::Status::AccessPointNotFound, kNotFound}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

// A name and a passphrase that fill their fields leave no room for a terminating zero: the name is cut to the
// 32 bytes the air allows and the passphrase taken whole (64 hexadecimal digits: a raw key).
TEST_F(WifiDeviceTest, ANameAndPassphraseWithoutTerminatorsAreTakenUpToTheirBounds) {
    const std::string name(32, 'N');
    std::string key;
    for (int i = 0; i < 64; ++i)
        key += "0123456789abcdef"[i * 7 % 16];
    air.add_access_point(name, world::Security::Wpa2, key, 6, -48);
    boot_device();
    as_host([&] {
        ASSERT_TRUE(service_ready());
        std::vector<uint8_t> request(wifi::kRequestSize);
        request[0] = static_cast<uint8_t>(wifi::Request::Connect);
        std::fill(request.begin() + 1, request.begin() + 35, 'N');  // 34 bytes, no zero
        std::copy(key.begin(), key.end(), request.begin() + 35);    // 64 bytes, no zero
        request[99] = mode(WS::Wpa2);
        const auto answer = ask(request, sim::seconds(30));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->response.status, kOk) << wifi::status_name(answer->response.status);
        ASSERT_NE(radio().access_point(), nullptr);
        EXPECT_EQ(radio().access_point()->name(), name);
    });
}

// --- Link state ---

TEST_F(WifiDeviceTest, WhileConnectedTheLinkIsReportedAtOnceAndEvery15Seconds) {
    auto& home = air.add_access_point(kHome, world::Security::Wpa2, "tavibox-home", 6, -48);
    boot_device();
    as_host([&] {
        ASSERT_TRUE(service_ready());
        const auto answer = connect(kHome, "tavibox-home", WS::Wpa2);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->response.status, kOk);
        sim::wait(sim::seconds(31));
        const auto reports = of_type(kInfo);
        ASSERT_EQ(reports.size(), 3u);
        EXPECT_LE(reports[0].at - answer->at, sim::ms(50));
        EXPECT_NEAR(static_cast<double>(reports[1].at - reports[0].at), static_cast<double>(sim::seconds(15)),
                    static_cast<double>(sim::ms(10)));
        EXPECT_NEAR(static_cast<double>(reports[2].at - reports[1].at), static_cast<double>(sim::seconds(15)),
                    static_cast<double>(sim::ms(10)));
        for (const auto& report : reports) {
            EXPECT_EQ(report.response.status, kOk);
            EXPECT_EQ(report.response.state, kConnected);
            EXPECT_EQ(report.response.bssid, home.bssid());
            EXPECT_EQ(report.response.rssi, -48);
            EXPECT_EQ(report.response.channel, 6);
        }

        // Joining again while connected: a new association report, which is reported but changes nothing.
        size_t from = messages.size();
        const auto again = connect(kHome, "tavibox-home", WS::Wpa2);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->response.status, kOk);
        ASSERT_TRUE(await(kInfo, from, sim::seconds(1)));
        EXPECT_EQ(info_states(from), std::vector<uint8_t>{kConnected});
        EXPECT_EQ(published, std::vector<uint8_t>{kConnected});

        // Disconnect: reported at once, and the periodic reports stop.
        from = messages.size();
        const auto down = ask(wifi::encode_request(wifi::Request::Disconnect));
        ASSERT_TRUE(down);
        EXPECT_EQ(down->response.status, kOk);
        sim::wait(sim::seconds(20));
        EXPECT_EQ(info_states(from), std::vector<uint8_t>{kDisconnected});
        EXPECT_EQ(published, (std::vector<uint8_t>{kConnected, kDisconnected}));
        EXPECT_EQ(radio().link(), WifiRadio::Link::Idle);
    });
}

TEST_F(WifiDeviceTest, ALostAccessPointIsRejoinedWhenItReturnsAndGivenUpAfterALongAbsence) {
    auto& home = air.add_access_point(kHome, world::Security::Wpa2, "tavibox-home", 6, -48);
    boot_device();
    as_host(
        [&] {
            ASSERT_TRUE(service_ready());
            const auto answer = connect(kHome, "tavibox-home", WS::Wpa2);
            ASSERT_TRUE(answer);
            ASSERT_EQ(answer->response.status, kOk);
            sim::wait(sim::seconds(1));

            // Off the air: noticed once the beacons stay away, while the station tries to rejoin.
            size_t from = messages.size();
            home.set_up(false);
            sim::wait(sim::seconds(8));
            EXPECT_EQ(published, (std::vector<uint8_t>{kConnected, kReconnecting}));
            EXPECT_EQ(info_states(from), std::vector<uint8_t>{kReconnecting});

            // Back: the next rejoin attempt associates and the link-local address is set up again.
            from = messages.size();
            home.set_up(true);
            ASSERT_TRUE(sim::wait_until([] { return published.size() == 3; }, sim::seconds(15)));
            EXPECT_EQ(published.back(), kConnected);
            sim::wait(sim::seconds(1));
            EXPECT_EQ(info_states(from), std::vector<uint8_t>{kConnected});

            // A long absence: the station gives up and the service reports the link gone.
            from = messages.size();
            home.set_up(false);
            ASSERT_TRUE(sim::wait_until([] { return published.size() == 5; }, sim::seconds(60)));
            sim::wait(sim::seconds(20));
            EXPECT_EQ(published, (std::vector<uint8_t>{kConnected, kReconnecting, kConnected, kReconnecting,
                                                       kDisconnected}));
            EXPECT_EQ(info_states(from), (std::vector<uint8_t>{kReconnecting, kDisconnected}));
        },
        sim::seconds(120));
    EXPECT_EQ(count_in_log("No response from AP, current state: 2"), 2u);
    EXPECT_EQ(count_in_log("AP not found, current state: 0"), 1u);
    EXPECT_EQ(count_in_log("IPv6 link-local addr: FE80::"), 2u);
}

// --- Data path ---

TEST_F(WifiDeviceTest, FramesCrossBetweenTheWiredNetworkAndTheHostAndTheDeviceAnswersIpv6Itself) {
    auto& home = air.add_access_point(kHome, world::Security::Wpa2, "tavibox-home", 6, -48);
    const world::Ipv4Address laptop_ip{192, 168, 1, 10};
    const world::Ipv4Address host_ip{192, 168, 1, 77};
    auto& laptop = air.add_ipv4_node(home, {"laptop", std::nullopt, laptop_ip});
    auto& hub = air.add_ipv6_node(home, {"hub", std::nullopt, std::nullopt});
    boot_device();
    as_host([&] {
        ASSERT_TRUE(service_ready());
        const auto answer = connect(kHome, "tavibox-home", WS::Wpa2);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->response.status, kOk);
        const world::MacAddress device = station_mac();
        // The laptop also hears the device's multicast (neighbour discovery, listener reports).
        auto laptop_gets = [&](const world::Bytes& frame) {
            return sim::wait_until(
                [&] {
                    return std::any_of(laptop.received().begin(), laptop.received().end(),
                                       [&](const auto& received) { return received.frame == frame; });
                },
                sim::seconds(1));
        };

        // The host asks for the laptop's address: its request reaches the wired side unchanged, and the
        // 42-byte reply comes back padded to 60 bytes with zeros.
        const world::Bytes request = world::arp_request(device, host_ip, laptop_ip);
        send(request, wifi::kDataChannel);
        ASSERT_TRUE(laptop_gets(request));
        world::Bytes reply = world::arp_reply(laptop.mac(), laptop_ip, device, host_ip);
        ASSERT_EQ(reply.size(), 42u);
        reply.resize(60, 0);
        ASSERT_TRUE(sim::wait_until(
            [&] {
                return std::any_of(data_frames.begin(), data_frames.end(),
                                   [&](const DataFrame& f) { return f.data == reply; });
            },
            sim::seconds(1)));

        // A full-size IPv4 frame from the laptop reaches the host byte for byte, in two link frames.
        world::Bytes payload(1500);
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<uint8_t>(i * 31 + 7);
        const world::Bytes big = world::ethernet_frame(device, laptop.mac(), world::kEthertypeIpv4, payload);
        ASSERT_EQ(big.size(), 1514u);
        size_t from = data_frames.size();
        laptop.send(big);
        ASSERT_TRUE(sim::wait_until([&] { return data_frames.size() >= from + 2; }, sim::seconds(1)));
        EXPECT_EQ(data_frames[from].data.size(), 1019u);
        EXPECT_EQ(data_frames[from + 1].data.size(), 495u);
        world::Bytes joined = data_frames[from].data;
        joined.insert(joined.end(), data_frames[from + 1].data.begin(), data_frames[from + 1].data.end());
        EXPECT_EQ(joined, big);

        // The host's largest frame goes out unchanged.
        world::Bytes host_payload(1019 - 14, 0xA5);
        const world::Bytes host_frame =
            world::ethernet_frame(laptop.mac(), device, world::kEthertypeIpv4, host_payload);
        send(host_frame, wifi::kDataChannel);
        EXPECT_TRUE(laptop_gets(host_frame));

        // The hub pings the device's link-local address: the device's own IP stack answers.
        const world::Ipv6Address device_ip = world::link_local_from_mac(device);
        const world::Bytes data{'t', 'a', 'v', 'i'};
        hub.ping(device_ip, 0x1234, 1, data);
        ASSERT_TRUE(sim::wait_until([&] { return !hub.replies().empty(); }, sim::seconds(2)));
        EXPECT_EQ(hub.replies().front().from, device_ip);
        EXPECT_EQ(hub.replies().front().id, 0x1234);
        EXPECT_EQ(hub.replies().front().sequence, 1);
        EXPECT_EQ(hub.replies().front().data, data);
        // Everything the device sent the hub was well formed.
        EXPECT_EQ(hub.dropped(), 0u);
        sim::wait(sim::ms(100));
    });
    // Neighbour discovery and the ping went to the device's IP stack, never to the host.
    for (const auto& frame : data_frames)
        EXPECT_NE(world::EthernetView(frame.data).ethertype(), world::kEthertypeIpv6)
            << "an IPv6 frame reached the host";
    EXPECT_EQ(count_in_log("IPv6 link-local addr: " +
                           in_capitals(world::to_string(world::link_local_from_mac(station_mac())))),
              1u);
}

// --- Bad input ---

struct Malformed {
    const char* what;
    std::vector<uint8_t> bytes;
    bool answered;  // answered with an error (a well-formed request the service refuses)
};

std::vector<uint8_t> request_of(size_t size, uint8_t type) {
    std::vector<uint8_t> bytes(size, 'x');
    if (size) bytes[0] = type;
    return bytes;
}

std::vector<uint8_t> connect_with_mode(uint8_t security_mode) {
    auto bytes = wifi::encode_connect(kHome, "tavibox-home", 0);
    bytes[99] = security_mode;
    return bytes;
}

TEST_F(WifiDeviceTest, MalformedRequestsAreRefusedAndTheServiceGoesOn) {
    air.add_access_point(kHome, world::Security::Wpa2, "tavibox-home", 6, -48);
    const std::vector<Malformed> cases = {
        {"empty", {}, false},
        {"1 byte", request_of(1, 0), false},
        {"99 bytes", request_of(99, 0), false},
        {"101 bytes", request_of(101, 0), false},
        {"1019 bytes", request_of(1019, 0), false},
        {"type 4", request_of(100, 4), false},
        {"type 5", request_of(100, 5), false},
        {"type 255", request_of(100, 255), false},
        {"security mode 8", connect_with_mode(8), true},
        {"security mode 255", connect_with_mode(255), true},
    };
    boot_device();
    as_host([&] {
        ASSERT_TRUE(service_ready());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const size_t from = messages.size();
            const sim::Time sent = sim::now();
            send(c.bytes);
            sim::wait(sim::seconds(2));
            if (c.answered) {
                ASSERT_EQ(messages.size() - from, 1u);
                EXPECT_EQ(messages[from].response.type, c.bytes[0]);
                EXPECT_NE(messages[from].response.status, kOk);
                // Refused at once: no join was attempted.
                EXPECT_LE(messages[from].at - sent, sim::ms(20));
            } else {
                EXPECT_EQ(messages.size(), from);
            }
            EXPECT_EQ(radio().link(), WifiRadio::Link::Idle);
        }
        EXPECT_TRUE(published.empty());
        const auto init = ask(wifi::encode_request(wifi::Request::Init));
        ASSERT_TRUE(init);
        EXPECT_EQ(init->response.status, kOk);
        EXPECT_EQ(init->response.mac, station_mac());
    });
}

// Random bytes, seeded: Ethernet-looking frames for the data channel (some aimed at the device, some at
// everyone, some carrying IPv6 so that they reach the device's IP stack through the access point's echo), and
// requests for the Wifi channel (half of them the right size, many with a known type and mode).
std::vector<uint8_t> random_data_frame(std::mt19937& random, const world::MacAddress& device) {
    std::vector<uint8_t> frame(random() % 1020);
    for (auto& b : frame)
        b = static_cast<uint8_t>(random());
    if (frame.size() >= 14) {
        if (random() % 3 == 0) std::copy(device.begin(), device.end(), frame.begin());
        if (random() % 3 == 0) std::fill(frame.begin(), frame.begin() + 6, 0xFF);
        if (random() % 2 == 0) {
            frame[12] = 0x86;
            frame[13] = 0xDD;
        }
    }
    return frame;
}

std::vector<uint8_t> random_request(std::mt19937& random) {
    std::vector<uint8_t> frame(random() % 2 ? wifi::kRequestSize : random() % 1020);
    for (auto& b : frame)
        b = static_cast<uint8_t>(random());
    if (!frame.empty() && random() % 2) frame[0] %= 6;
    if (frame.size() == wifi::kRequestSize && random() % 2) frame[99] %= 8;
    return frame;
}

TEST_F(WifiDeviceTest, RandomFramesOnBothChannelsNeverHaltTheChip) {
    auto& home = air.add_access_point(kHome, world::Security::Wpa2, "tavibox-home", 6, -48);
    auto& hub = air.add_ipv6_node(home, {"hub", std::nullopt, std::nullopt});
    boot_device();
    as_host(
        [&] {
            ASSERT_TRUE(service_ready());
            const auto answer = connect(kHome, "tavibox-home", WS::Wpa2);
            ASSERT_TRUE(answer);
            ASSERT_EQ(answer->response.status, kOk);
            const world::MacAddress device = station_mac();
            std::mt19937 random(20240611);

            // While associated, the data channel alone; the device's IP stack still answers afterwards.
            for (int i = 0; i < 150; ++i) {
                send(random_data_frame(random, device), wifi::kDataChannel);
                sim::wait(sim::us(random() % 2000));
            }
            EXPECT_FALSE(data_frames.empty()) << "no echoed broadcast came back to the host";
            hub.ping(world::link_local_from_mac(device), 7, 7);
            EXPECT_TRUE(sim::wait_until([&] { return !hub.replies().empty(); }, sim::seconds(2)));

            // Then both channels: random requests (Connect among them) and frames.
            for (int i = 0; i < 150; ++i) {
                if (random() % 2)
                    send(random_request(random));
                else
                    send(random_data_frame(random, device), wifi::kDataChannel);
                sim::wait(sim::us(random() % 2000));
            }
            // Let the service work through whatever it took, then ask cleanly.
            size_t seen = 0;
            do {
                seen = messages.size();
                sim::wait(sim::seconds(5));
            } while (messages.size() != seen);
            const auto init = ask(wifi::encode_request(wifi::Request::Init));
            ASSERT_TRUE(init);
            EXPECT_EQ(init->response.status, kOk);
            EXPECT_EQ(init->response.mac, station_mac());
        },
        sim::seconds(120));
}

// --- The crypto command in the booted device ---

TEST_F(WifiDeviceTest, TheCryptoCommandRunsOnceTheNetworkProcessorHasStarted) {
    boot_device();
    as_host([&] {
        ASSERT_TRUE(link_up());
        test::CliSession cli(link());
        ASSERT_TRUE(cli.open());
        const std::string output = cli.run("crypto list 0");
        // The listing ends with its result line.
        const std::string trimmed = output.substr(0, output.find_last_not_of("\r\n") + 1);
        EXPECT_THAT(trimmed, ::testing::EndsWith("RET: 0")) << output;
    });
}

}  // namespace
