// The Wi-Fi commands of wifi_cli_test, each on the network processor directly.
#include <stdio.h>
#include <stdlib.h>

#include "cli/cli_args.h"
#include "sl_si91x_rf_test.h"
#include "sl_wifi.h"
#include "system/wifi_cli_test/wifi_cli_test.h"

namespace {

// Mode used when wifi_init gets no argument: the STA + AP entry of kModes.
constexpr int32_t kDefaultMode = 2;
constexpr uint32_t kScanTimeoutMs = 10000;
// Capacity of the result buffer in wifi_cli_wifi_scan; networks beyond it are not shown.
constexpr uint16_t kMaxScanResults = 16;

// Operating modes of the processor's boot configuration.
constexpr uint16_t kOperClient = 0;
constexpr uint16_t kOperEnterpriseClient = 2;
constexpr uint16_t kOperAccessPoint = 6;
constexpr uint16_t kOperConcurrent = 9;

// Builds a boot configuration in which only the operating mode, the coexistence mode and the
// feature bitmaps vary; every other field is the same for every mode.
constexpr sl_wifi_device_configuration_t make_configuration(uint16_t oper_mode, uint16_t coex_mode,
                                                            uint32_t feature_bit_map, uint32_t tcp_ip_bit_map,
                                                            uint32_t bt_feature_bit_map,
                                                            uint32_t ble_feature_bit_map) {
    return {0x31,
            nullptr,
            SL_WIFI_BAND_MODE_2_4GHZ,
            SL_WIFI_REGION_WORLD_DOMAIN,
            {oper_mode, coex_mode, feature_bit_map, tcp_ip_bit_map, 0x80000000, 0x80000000,
             bt_feature_bit_map, 0x80000000, ble_feature_bit_map, 0, 0x1},
            {0, 0, 0},
            0,
            0};
}

// index is the number the user types, not a position in kModes; there is no entry 5, so "wifi_init
// 5" reports that the mode is unsupported.
struct WifiMode {
    int32_t index;
    sl_wifi_device_configuration_t configuration;
    const char* started;
};

// The processor's own configurations per mode: security and IP features as the mode needs them.
const WifiMode kModes[] = {
    {0, make_configuration(kOperClient, 0, 0x1, 0x80000004, 0, 0), "Started client mode"},
    {1, make_configuration(kOperAccessPoint, 0, 0x1, 0x80000004, 0, 0), "Started AP mode"},
    {2, make_configuration(kOperConcurrent, 0, 0x1, 0x80000004, 0, 0), "Started STA + AP mode"},
    {3, make_configuration(kOperEnterpriseClient, 0, 0x3, 0x80000004, 0, 0),
     "Started enterprise client mode"},
    {4,
     make_configuration(kOperClient, SL_WIFI_SYSTEM_WLAN_BLE_MODE, 0x1, 0x80000004, 0xC0000000, 0xE81E1A50),
     "Started BLE Coex mode"},
    {6, make_configuration(SL_SI91X_TRANSMIT_TEST_MODE, 0, 0x1, 0x80000004, 0, 0),
     "Started Transmit Test mode"},
};

const char* security_name(uint8_t security) {
    static constexpr const char* kNames[] = {"OPEN",    "WPA",      "WPA2",       "WEP",
                                             "WPA_EAP", "WPA2_EAP", "WPA_WPA2",   "WPA3",
                                             "WPA3_TR", "WPA3_EAP", "WPA3_TR_EAP"};
    // Values past the table's eleven names print as UNKNOWN instead of reading beyond it.
    return security < sizeof(kNames) / sizeof(kNames[0]) ? kNames[security] : "UNKNOWN";
}

}  // namespace

extern "C" {

void wifi_cli_wifi_init(OrvoString* args) {
    int32_t index = kDefaultMode;
    // With no argument the mode stays 2; a word that is not a number becomes -1, which matches no
    // entry.
    if (!orvo_string_empty(args) && !args_read_int_and_trim(args, &index)) index = -1;
    const WifiMode* mode = nullptr;
    for (const WifiMode& candidate : kModes)
        if (candidate.index == index) mode = &candidate;
    if (!mode) {
        puts("Selected Wi-Fi mode is not supported. Try 'help'\r");
        return;
    }
    // Starts the processor directly with the chosen configuration and the driver's default event
    // handler.
    const sl_status_t status = sl_wifi_init(&mode->configuration, nullptr, sl_wifi_default_event_handler);
    if (status != SL_STATUS_OK) {
        printf("Failed to start Wi-Fi interface: 0x%lx\r\n", static_cast<unsigned long>(status));
        return;
    }
    printf("%s\r\n", mode->started);
}

void wifi_cli_wifi_deinit(OrvoString* args) {
    (void)args;
    const sl_status_t status = sl_wifi_deinit();
    if (status != SL_STATUS_OK)
        printf("Failed to stop Wi-Fi interface: 0x%lx\r\n", static_cast<unsigned long>(status));
}

void wifi_cli_wifi_scan(OrvoString* args) {
    (void)args;
    // Clears the results of any earlier scan, so only this scan's networks are collected.
    sli_wifi_flush_scan_results_database();
    sl_status_t status =
        sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &default_wifi_scan_configuration);
    // Both OK and in-progress mean the scan began; the wait below collects the results.
    if (status != SL_STATUS_IN_PROGRESS && status != SL_STATUS_OK) {
        printf("Failed to scan Wi-Fi: 0x%lx\r\n", static_cast<unsigned long>(status));
        return;
    }
    puts("Scanning...\r");
    auto* results = static_cast<sl_wifi_extended_scan_result_t*>(
        malloc(kMaxScanResults * sizeof(sl_wifi_extended_scan_result_t)));
    uint16_t count = 0;
    // The buffer and the count pointer let the driver fill up to kMaxScanResults entries and
    // report how many it found; the other fields are left null.
    sl_wifi_extended_scan_result_parameters_t parameters = {results, kMaxScanResults, &count, nullptr,
                                                            nullptr, nullptr,         nullptr};
    status = sl_wifi_wait_for_scan_results(&parameters, kScanTimeoutMs);
    if (status != SL_STATUS_OK) {
        printf("Failed to scan Wi-Fi: 0x%lx\r\n", static_cast<unsigned long>(status));
        free(results);
        return;
    }
    // The count is clamped, so the loop never reads past the 16 entries allocated.
    if (count > kMaxScanResults) count = kMaxScanResults;
    printf("%lu scan results:\r\n", static_cast<unsigned long>(count));
    printf("%-33s %-12s %-8s %-18s %-8s %s\r\n", "SSID", "SECURITY", "NETWORK", "BSSID", "CHANNEL", "RSSI");
    for (uint16_t i = 0; i < count; i++) {
        const sl_wifi_extended_scan_result_t& r = results[i];
        // The name is at most 32 bytes; the processor's buffer is not trusted to hold a terminator.
        printf("%-33.32s %-12s %-8s %02X:%02X:%02X:%02X:%02X:%02X  %-8u -%u\r\n",
               reinterpret_cast<const char*>(r.ssid), security_name(r.security_mode),
               r.network_type == 1 ? "INFRA" : "ADHOC", r.bssid[0], r.bssid[1], r.bssid[2], r.bssid[3],
               r.bssid[4], r.bssid[5], r.rf_channel, r.rssi);
    }
    puts("End\r");
    free(results);
}

}  // extern "C"
