// A program that only asks the processor for its addresses and version: it links without defining any of the
// application's hooks (sl_net_wifi_client_*, sl_si91x_host_process_data_frame).
#include <gtest/gtest.h>

#include "chip.h"
#include "rsi_bt_common_apis.h"
#include "sl_wifi.h"

TEST(NwpWifiQueriesTest, LinkWithoutHooksAndRefuseBeforeStart) {
    test::Chip chip([] {});
    sl_mac_address_t mac;
    sl_wifi_firmware_version_t version;
    uint8_t address[6];
    EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(rsi_bt_get_local_device_address(address), static_cast<int32_t>(SL_STATUS_NOT_INITIALIZED));
    EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, nullptr), SL_STATUS_NULL_POINTER);
}
