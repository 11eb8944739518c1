// Types of the network processor's Wi-Fi interface: interfaces, addresses, security, the device and client
// configurations, scan parameters and results, events and the raw frames exchanged with the station.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// --- interfaces ---
typedef enum {
    SL_WIFI_INVALID_INTERFACE = 0,
    SL_WIFI_CLIENT_INTERFACE = 1,  // the station, whatever its band
    SL_WIFI_AP_INTERFACE = 2,
    SL_WIFI_CLIENT_2_4GHZ_INTERFACE = 3,  // the station on 2.4 GHz (the only band of this chip)
    SL_WIFI_AP_2_4GHZ_INTERFACE = 4,
} sl_wifi_interface_t;

typedef struct {
    uint8_t octet[6];
} sl_mac_address_t;

// --- security ---
typedef enum {
    SL_WIFI_OPEN = 0,
    SL_WIFI_WPA = 1,
    SL_WIFI_WPA2 = 2,
    SL_WIFI_WEP = 3,
    SL_WIFI_WPA_ENTERPRISE = 4,
    SL_WIFI_WPA2_ENTERPRISE = 5,
    SL_WIFI_WPA_WPA2_MIXED = 6,
    SL_WIFI_WPA3 = 7,
    SL_WIFI_WPA3_TRANSITION = 8,
    SL_WIFI_WPA3_ENTERPRISE = 9,
    SL_WIFI_WPA3_TRANSITION_ENTERPRISE = 10,
    SL_WIFI_SECURITY_UNKNOWN = 0xFFFF,
} sl_wifi_security_t;

typedef enum {
    SL_WIFI_DEFAULT_ENCRYPTION = 0,
    SL_WIFI_NO_ENCRYPTION = 1,
    SL_WIFI_WEP_ENCRYPTION = 2,
    SL_WIFI_TKIP_ENCRYPTION = 3,
    SL_WIFI_CCMP_ENCRYPTION = 4,
} sl_wifi_encryption_t;

// --- device configuration (passed unchanged to the processor at boot) ---
typedef enum {
    SL_WIFI_BAND_MODE_2_4GHZ = 1,
    SL_WIFI_BAND_MODE_5GHZ = 2,
    SL_WIFI_DUAL_BAND = 3
} sl_wifi_band_mode_t;

typedef enum {
    SL_WIFI_DEFAULT_REGION = 0,
    SL_WIFI_REGION_US = 1,
    SL_WIFI_REGION_EU = 2,
    SL_WIFI_REGION_JP = 3,
    SL_WIFI_REGION_WORLD_DOMAIN = 4,
} sl_wifi_region_code_t;

#define SL_WIFI_SYSTEM_WLAN_MODE 1
#define SL_WIFI_SYSTEM_WLAN_BLE_MODE 13

typedef struct {
    uint16_t oper_mode;  // 0: client
    uint16_t coex_mode;
    uint32_t feature_bit_map;
    uint32_t tcp_ip_feature_bit_map;
    uint32_t custom_feature_bit_map;
    uint32_t ext_custom_feature_bit_map;
    uint32_t bt_feature_bit_map;
    uint32_t ext_tcp_ip_feature_bit_map;
    uint32_t ble_feature_bit_map;
    uint32_t ble_ext_feature_bit_map;
    uint32_t config_feature_bit_map;
} sl_wifi_boot_configuration_t;

typedef struct {
    uint8_t tx_ratio_in_buffer_pool;
    uint8_t rx_ratio_in_buffer_pool;
    uint8_t global_ratio_in_buffer_pool;
} sl_wifi_ta_pool_t;

typedef struct {
    uint32_t boot_option;
    const sl_mac_address_t* mac_address;  // NULL: the processor's own address
    sl_wifi_band_mode_t band;
    sl_wifi_region_code_t region_code;
    sl_wifi_boot_configuration_t boot_config;
    sl_wifi_ta_pool_t ta_pool;
    uint8_t efuse_data_type;
    uint8_t nwp_fw_image_number;
} sl_wifi_device_configuration_t;

// How the station rejoins on its own after losing its access point.
typedef struct {
    uint32_t max_retry_attempts;   // 0xFFFFFFFF: for ever
    uint32_t scan_interval;        // seconds between rejoin attempts
    uint32_t beacon_missed_count;  // missed beacons before the access point counts as lost
    uint32_t first_time_retry_enable;
} sl_wifi_advanced_client_configuration_t;

// --- scanning ---
typedef enum {
    SL_WIFI_SCAN_TYPE_ACTIVE = 0,
    SL_WIFI_SCAN_TYPE_PASSIVE = 1,
    SL_WIFI_SCAN_TYPE_EXTENDED = 2,
} sl_wifi_scan_type_t;

typedef struct {
    sl_wifi_scan_type_t type;
    uint32_t flags;
    uint32_t periodic_scan_interval;
    uint16_t channel_bitmap_2g4;
    uint32_t channel_bitmap_5g[8];
    uint8_t lp_mode;
} sl_wifi_scan_configuration_t;

// The SDK's default scan configuration: every channel, no periodic scan.
extern const sl_wifi_scan_configuration_t default_wifi_scan_configuration;

typedef struct {
    uint8_t value[32];
    uint8_t length;
} sl_wifi_ssid_t;

// One network seen by an extended scan.
typedef struct {
    uint8_t rf_channel;
    uint8_t security_mode;  // sl_wifi_security_t
    uint8_t rssi;           // magnitude of the signal strength in dBm
    uint8_t network_type;
    uint8_t ssid[34];  // NUL-terminated
    uint8_t bssid[6];
    uint8_t reserved[2];
} sl_wifi_extended_scan_result_t;

typedef struct {
    sl_wifi_extended_scan_result_t* scan_results;  // room for array_length entries
    uint16_t array_length;
    uint16_t* result_count;   // out: entries written
    uint8_t* channel_filter;  // optional filters, NULL: none
    uint8_t* security_mode_filter;
    uint8_t* rssi_filter;
    uint8_t* network_type_filter;
} sl_wifi_extended_scan_result_parameters_t;

// --- station ---
typedef enum { SL_WIFI_BSS_TYPE_INFRASTRUCTURE = 0, SL_WIFI_BSS_TYPE_ADHOC = 1 } sl_wifi_bss_type_t;

typedef struct {
    uint16_t channel;
    uint8_t band;
    uint8_t bandwidth;
} sl_wifi_channel_t;

typedef struct {
    sl_wifi_ssid_t ssid;
    sl_wifi_channel_t channel;
    sl_mac_address_t bssid;
    sl_wifi_bss_type_t bss_type;
    sl_wifi_security_t security;
    sl_wifi_encryption_t encryption;
    uint32_t client_options;
    uint32_t credential_id;  // the credential holding the passphrase
} sl_wifi_client_configuration_t;

// What the station knows about its association.
typedef struct {
    uint16_t wlan_state;  // 1 while associated
    uint16_t channel_number;
    uint8_t ssid[34];
    uint8_t mac_address[6];
    uint8_t sec_type;
    uint8_t psk[64];  // never filled in: the passphrase does not leave the processor
    uint8_t bssid[6];
    uint8_t reserved[2];
} sl_si91x_rsp_wireless_info_t;

typedef struct {
    uint8_t chip_id;
    uint8_t rom_id;
    uint8_t major;
    uint8_t minor;
    uint8_t security_version;
    uint8_t patch_num;
    uint8_t customer_id;
    uint16_t build_num;
} sl_wifi_firmware_version_t;

// --- events ---
// An event is its group's code; the processor sets SL_WIFI_EVENT_FAIL_INDICATION when it reports a failure,
// and the first 32-bit word of the event's data is then the status.
typedef uint32_t sl_wifi_event_t;
#define SL_WIFI_EVENT_FAIL_INDICATION ((sl_wifi_event_t)1u << 31)

typedef enum {
    SL_WIFI_SCAN_RESULT_EVENTS = 0,
    SL_WIFI_JOIN_EVENTS = 1,
    SL_WIFI_STATS_RESPONSE_EVENTS = 2,
    SL_WIFI_EVENT_GROUP_COUNT = 3,
} sl_wifi_event_group_t;

#define SL_WIFI_SCAN_RESULT_EVENT ((sl_wifi_event_t)0x0000)
#define SL_WIFI_JOIN_EVENT ((sl_wifi_event_t)0x0100)
#define SL_WIFI_STATS_EVENT ((sl_wifi_event_t)0x0200)
#define SL_WIFI_STATS_MODULE_STATE_EVENT ((sl_wifi_event_t)0x0201)

// Data of SL_WIFI_STATS_MODULE_STATE_EVENT. state_code: high nibble 0x80 associated, 0x90 not associated;
// reason_code (low 7 bits) says why, e.g. 1 no response from the access point, 2 or 8 authentication failed,
// 3 access point not found, 6 disassociated on request, 16 beacons lost.
typedef struct {
    uint32_t timestamp;
    uint8_t state_code;
    uint8_t reason_code;
    uint8_t channel;
    uint8_t rssi;
    uint8_t bssid[6];
} sl_wifi_module_state_stats_response_t;

#define SL_WIFI_MODULE_STATE_ASSOCIATED 0x80
#define SL_WIFI_MODULE_STATE_NOT_ASSOCIATED 0x90

// Runs on the SDK's event thread. Returns non-zero when the event reported a failure.
typedef sl_status_t (*sl_wifi_callback_function_t)(sl_wifi_event_t event, void* data, uint32_t data_length,
                                                   void* arg);
typedef sl_status_t (*sl_wifi_event_handler_t)(sl_wifi_event_t event, void* data, uint32_t data_length);

// --- raw frames from the station ---
// A received frame: a 16-byte descriptor whose first little-endian word is the frame's length, then the
// Ethernet frame. The buffer holds at most SL_WIFI_MAX_FRAME_SIZE frame bytes.
#define SL_WIFI_MAX_FRAME_SIZE 1616

typedef struct {
    uint8_t desc[16];
    uint8_t data[];
} sl_wifi_system_packet_t;

typedef struct sl_wifi_buffer sl_wifi_buffer_t;

#ifdef __cplusplus
}
#endif
