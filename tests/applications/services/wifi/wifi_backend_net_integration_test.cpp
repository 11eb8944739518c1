// The Wi-Fi service with the real network data path and lwIP: the IPv6 interface is added at start-up,
// comes up with a valid link-local address inside a Connect, goes down and up again with the access point,
// and down with a Disconnect.
#include "network.h"
#include "orvo_hal_random.h"
#include "wifi_backend_net.h"
#include "wifi_fixture.h"

using namespace wifi_test;

namespace {

TEST_F(WifiTest, TheInterfaceFollowsConnectLossRejoinAndDisconnect) {
    fakes.station_up = sl_net_wifi_client_up;
    fakes.station_down = sl_net_wifi_client_down;
    static size_t frames_after_connect;
    boot(
        [] {
            orvo_hal_random_init();  // lwIP draws its random numbers from the chip's generator
            network_on_system_start();
            start_service(false);
            deliver(connect_request("home", "secret123", WifiSecurityModeWpa2));
            orvo_delay_ms(6000);
            frames_after_connect = fakes.station_frames.size();
            report(0x90, 16);  // access point lost
            orvo_delay_ms(100);
            report(0x80, 0);  // rejoined by the processor
            orvo_delay_ms(6000);
            deliver(request(WifiRequestTypeDisconnect));
            orvo_delay_ms(100);
        },
        sim::seconds(20));
    expect_alive();
    const auto responses = fakes.responses();
    ASSERT_GE(responses.size(), 2u);
    EXPECT_EQ(responses[0].type, WifiRequestTypeConnect);
    EXPECT_EQ(responses[0].status, WifiStatusOk);
    EXPECT_EQ(responses.back().type, WifiRequestTypeDisconnect);
    EXPECT_EQ(responses.back().status, WifiStatusOk);
    EXPECT_EQ(published, (std::vector<int>{WifiBackendStateConnected, WifiBackendStateReconnecting,
                                           WifiBackendStateConnected, WifiBackendStateDisconnected}));
    EXPECT_EQ(fakes.count("sl_wifi_connect"), 1u);
    EXPECT_EQ(fakes.count("sl_wifi_disconnect"), 1u);
    // Duplicate-address detection went out on the radio as IPv6, and the address became valid twice.
    ASSERT_GT(frames_after_connect, 0u);
    const auto& first = fakes.station_frames[0];
    ASSERT_GE(first.size(), 14u);
    EXPECT_EQ(first[12], 0x86);
    EXPECT_EQ(first[13], 0xDD);
    // The address derived from the station MAC 02:11:22:33:44:55.
    const std::string address = "IPv6 link-local addr: FE80::11:22FF:FE33:4455";
    size_t addresses = 0;
    for (size_t at = log.find(address); at != std::string::npos; at = log.find(address, at + 1))
        ++addresses;
    EXPECT_EQ(addresses, 2u);
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("IPv6 DAD resolution failed")));
}

}  // namespace
