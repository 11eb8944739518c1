// The processor's identity: addresses and firmware version.
#include <cstring>

#include "rsi_bt_common_apis.h"
#include "sim/nwp/rf_test.h"
#include "sim/nwp/wifi.h"

using sim::nwp::RfCall;
using sim::nwp::RfTest;
using sim::nwp::WifiRadio;

extern "C" {

sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac) {
    if (!mac) return SL_STATUS_NULL_POINTER;
    // Rejects the invalid interface and every value above the 2.4 GHz access point interface.
    // Every accepted interface reads the same station address.
    if (interface == SL_WIFI_INVALID_INTERFACE || interface > SL_WIFI_AP_2_4GHZ_INTERFACE)
        return SL_STATUS_INVALID_PARAMETER;
    const WifiRadio& radio = WifiRadio::current();
    if (!radio.booted()) return SL_STATUS_NOT_INITIALIZED;
    *mac = radio.mac();
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version) {
    if (!version) return SL_STATUS_NULL_POINTER;
    if (!WifiRadio::current().booted()) return SL_STATUS_NOT_INITIALIZED;
    // An injected fault is returned instead of the version, but only after the null check and the
    // boot check have passed.
    if (auto injected = RfTest::current().fault(RfCall::FirmwareVersion)) return *injected;
    *version = WifiRadio::kFirmwareVersion;
    return SL_STATUS_OK;
}

int32_t rsi_bt_get_local_device_address(uint8_t* resp) {
    if (!resp) return static_cast<int32_t>(SL_STATUS_NULL_POINTER);
    const WifiRadio& radio = WifiRadio::current();
    if (!radio.booted()) return static_cast<int32_t>(SL_STATUS_NOT_INITIALIZED);
    if (auto injected = RfTest::current().fault(RfCall::LocalAddress)) return static_cast<int32_t>(*injected);
    // Copies the six Bluetooth address bytes in their stored order, least significant first.
    // Success returns 0, and each error comes back as a status code cast to int32_t.
    std::memcpy(resp, radio.bt_address().data(), 6);
    return 0;
}

}  // extern "C"
