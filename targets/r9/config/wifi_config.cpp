#include "wifi_config.h"

extern "C" {

// The bitmaps and the boot option belong to the network processor; they are passed on unchanged.
const sl_wifi_device_configuration_t wifi_config_client = {
    .boot_option = 0x31,
    .mac_address = nullptr,
    .band = SL_WIFI_BAND_MODE_2_4GHZ,
    .region_code = SL_WIFI_REGION_WORLD_DOMAIN,
    .boot_config =
        {
            .oper_mode = 0,  // client
            .coex_mode = SL_WIFI_SYSTEM_WLAN_BLE_MODE,
            .feature_bit_map = 0x37,
            .tcp_ip_feature_bit_map = 0x80000001,
            .custom_feature_bit_map = 0x81000400,
            .ext_custom_feature_bit_map = 0xA0402000,
            .bt_feature_bit_map = 0xC0000000,
            .ext_tcp_ip_feature_bit_map = 0x80000000,
            .ble_feature_bit_map = 0xE81E1A50,
            .ble_ext_feature_bit_map = 0x4A02,
            .config_feature_bit_map = 0x1,
        },
    .ta_pool = {.tx_ratio_in_buffer_pool = 1, .rx_ratio_in_buffer_pool = 1, .global_ratio_in_buffer_pool = 1},
    .efuse_data_type = 0,
    .nwp_fw_image_number = 0,
};

const sl_wifi_advanced_client_configuration_t wifi_advanced_client_configuration = {
    .max_retry_attempts = 0xFFFFFFFF,
    .scan_interval = 5,
    .beacon_missed_count = 40,
    .first_time_retry_enable = 0,
};

// The driver's default scan (no flags, no periodic scan, every channel of both bands, no low-power mode),
// made extended so that the results are kept for sl_wifi_get_stored_scan_results.
const sl_wifi_scan_configuration_t wifi_scan_configuration = {
    .type = SL_WIFI_SCAN_TYPE_EXTENDED,
    .flags = 0,
    .periodic_scan_interval = 0,
    .channel_bitmap_2g4 = 0xFFFF,
    .channel_bitmap_5g = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                          0xFFFFFFFF},
    .lp_mode = 0,
};

}  // extern "C"
