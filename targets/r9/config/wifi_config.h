// The fixed configurations the Wi-Fi service hands to the network processor's driver.
#pragma once

#include "sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Boots the network processor as a 2.4 GHz client beside BLE.
extern const sl_wifi_device_configuration_t wifi_config_client;
// The station rejoins its access point by itself, for ever, after losing it.
extern const sl_wifi_advanced_client_configuration_t wifi_advanced_client_configuration;
// An extended scan of every channel.
extern const sl_wifi_scan_configuration_t wifi_scan_configuration;

#ifdef __cplusplus
}
#endif
