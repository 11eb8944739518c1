// The connectivity manager following the Wi-Fi service's published state, and the diagnostics figures the
// General Diagnostics cluster reads, on the booted Kernel with the stack running.
#include <string>
#include <vector>

#include "ConnectivityManagerImpl.h"
#include "DiagnosticDataProviderImpl.h"
#include "matter_fixture.h"
#include "platform/PlatformManager.h"
#include "wifi_backend.h"

namespace {

using namespace chip::DeviceLayer;

// Filled by record_event from the stack and read after boot returns; record_event is a plain
// function, so it needs a global to write to.
std::vector<std::string> posted;

void record_event(const ChipDeviceEvent* event, intptr_t) {
    // 48 bytes is enough for the longest of the four formats.
    char text[48];
    switch (event->Type) {
        case DeviceEventType::kWiFiConnectivityChange:
            snprintf(text, sizeof text, "wifi %u", event->WiFiConnectivityChange.Result);
            break;
        case DeviceEventType::kInternetConnectivityChange:
            snprintf(text, sizeof text, "internet v4 %u v6 %u", event->InternetConnectivityChange.IPv4,
                     event->InternetConnectivityChange.IPv6);
            break;
        case DeviceEventType::kInterfaceIpAddressChanged:
            snprintf(text, sizeof text, "address %u",
                     static_cast<unsigned>(event->InterfaceIpAddressChanged.Type));
            break;
        case DeviceEventType::kDnssdRestartNeeded:
            snprintf(text, sizeof text, "dnssd");
            break;
        // Other event types are skipped, so posted holds only these four kinds.
        default:
            return;
    }
    posted.push_back(text);
}

void publish(uint8_t state) {
    // Only the first byte carries the state; the other three bytes are zero.
    uint8_t message[4] = {state};
    orvo_pubsub_publish(test::MatterTest::wifi_hub(), message);
}

class ConnectivityTest : public test::MatterTest {};

TEST_F(ConnectivityTest, EachWifiStateChangePostsTheFourEventsInOrder) {
    boot([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        // The handler is registered after the stack starts, so events from startup itself are
        // never recorded.
        locked([] { return PlatformMgr().AddEventHandler(record_event, 0); });
        publish(WifiBackendStateConnected);
        // The pause lets the manager handle the published state before connectivity is checked.
        orvo_delay_ms(10);
        EXPECT_TRUE(ConnectivityMgrImpl().IsWiFiStationConnected());
        // Reconnecting and Disconnected each count as a loss of connection, so each posts the
        // "down" sequence.
        publish(WifiBackendStateReconnecting);
        publish(WifiBackendStateDisconnected);
        orvo_delay_ms(10);
        EXPECT_FALSE(ConnectivityMgrImpl().IsWiFiStationConnected());
    });
    const std::vector<std::string> up = {"wifi 1", "internet v4 0 v6 1", "address 2", "dnssd"};
    const std::vector<std::string> down = {"wifi 2", "internet v4 0 v6 2", "address 3", "dnssd"};
    std::vector<std::string> expected = up;
    expected.insert(expected.end(), down.begin(), down.end());
    // Expected is up followed by down twice: 12 events, matching the three publishes.
    expected.insert(expected.end(), down.begin(), down.end());
    EXPECT_EQ(posted, expected);
    // The manager logs the disconnect as WifiEvent(2).
    EXPECT_NE(log.find("ConnectivityManagerImpl::WifiEvent(2)"), std::string::npos);
}

TEST_F(ConnectivityTest, AStoppedManagerNoLongerPostsIntoTheQueue) {
    boot([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        locked([] { return PlatformMgr().AddEventHandler(record_event, 0); });
        // Shutting the manager down before publishing means no connectivity event may reach the
        // queue afterwards.
        ConnectivityMgrImpl()._Shutdown();
        publish(WifiBackendStateConnected);
        orvo_delay_ms(10);
    });
    EXPECT_TRUE(posted.empty());
}

TEST_F(ConnectivityTest, DiagnosticsReportBootCountUnspecifiedReasonAndNoFaults) {
    boot([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        auto& diagnostics = GetDiagnosticDataProvider();
        uint16_t reboots = 0;
        ASSERT_EQ(diagnostics.GetRebootCount(reboots), CHIP_NO_ERROR);
        uint32_t stored = 0;
        ASSERT_EQ(ConfigurationMgr().GetRebootCount(stored), CHIP_NO_ERROR);
        EXPECT_EQ(reboots, stored);
        // The count read from storage must match the cluster's figure and be at least 1, since the
        // device has booted.
        EXPECT_GE(reboots, 1);
        chip::app::Clusters::GeneralDiagnostics::BootReasonEnum reason{};
        ASSERT_EQ(diagnostics.GetBootReason(reason), CHIP_NO_ERROR);
        EXPECT_EQ(reason, chip::app::Clusters::GeneralDiagnostics::BootReasonEnum::kUnspecified);
        uint64_t figure = 0;
        // Uptime is an error while the heap figure is unsupported, but watermarks are still
        // reported as supported.
        EXPECT_EQ(diagnostics.GetUpTime(figure), CHIP_ERROR_INVALID_TIME);
        EXPECT_EQ(diagnostics.GetCurrentHeapFree(figure), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
        EXPECT_TRUE(diagnostics.SupportsWatermarks());
        GeneralFaults<kMaxHardwareFaults> faults;
        EXPECT_EQ(diagnostics.GetActiveHardwareFaults(faults), CHIP_NO_ERROR);
        EXPECT_EQ(faults.size(), 0u);
    });
}

}  // namespace
