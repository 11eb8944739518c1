// Link-only stand-ins of the network processor's face: the vendor SDK's sl_* and rsi_* calls. Never run.
#include "link_stub.h"
#include "sl_wifi_types.h"

LINK_STUB(rsi_bt_get_local_device_address)

LINK_STUB(sl_net_init)
LINK_STUB(sl_net_deinit)
LINK_STUB(sl_net_up)
LINK_STUB(sl_net_down)
LINK_STUB(sl_net_set_profile)
LINK_STUB(sl_net_get_profile)
LINK_STUB(sl_net_set_credential)

LINK_STUB(sl_si91x_read_boot_record)

LINK_STUB(sl_si91x_command_to_read_common_flash)
LINK_STUB(sl_si91x_command_to_write_common_flash)

LINK_STUB(sl_si91x_aes)
LINK_STUB(sl_si91x_ecdsa)
LINK_STUB(sl_si91x_hmac)
LINK_STUB(sl_si91x_sha)
LINK_STUB(sl_si91x_wrap)
LINK_STUB(sl_si91x_trng_entropy)
LINK_STUB(sl_si91x_trng_program_key)
LINK_STUB(sl_si91x_trng_get_random_num)

LINK_STUB(sl_wifi_init)
LINK_STUB(sl_wifi_deinit)
LINK_STUB(sl_wifi_default_event_handler)
LINK_STUB(sl_wifi_set_callback)
LINK_STUB(sl_wifi_set_advanced_client_configuration)
LINK_STUB(sl_wifi_get_mac_address)
LINK_STUB(sl_wifi_get_firmware_version)
LINK_STUB(sl_wifi_start_scan)
LINK_STUB(sl_wifi_get_stored_scan_results)
LINK_STUB(sli_wifi_flush_scan_results_database)
LINK_STUB(sl_wifi_connect)
LINK_STUB(sl_wifi_disconnect)
LINK_STUB(sl_wifi_get_wireless_info)
LINK_STUB(sl_wifi_get_signal_strength)
LINK_STUB(sl_wifi_send_raw_data_frame)
LINK_STUB(sl_si91x_host_get_buffer_data)

// The SDK's default scan settings.
const sl_wifi_scan_configuration_t default_wifi_scan_configuration = {0};

// The driver calls the firmware's network-interface hooks and hands it every received data frame.
PLATFORM_CALLS(sl_net_wifi_client_init)
PLATFORM_CALLS(sl_net_wifi_client_deinit)
PLATFORM_CALLS(sl_net_wifi_client_up)
PLATFORM_CALLS(sl_net_wifi_client_down)
PLATFORM_CALLS(sl_net_wifi_ap_init)
PLATFORM_CALLS(sl_net_wifi_ap_deinit)
PLATFORM_CALLS(sl_net_wifi_ap_up)
PLATFORM_CALLS(sl_net_wifi_ap_down)
PLATFORM_CALLS(sl_si91x_host_process_data_frame)
