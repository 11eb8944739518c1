// The network processor's Wi-Fi commands. Each call is a command to the processor and returns its status;
// asynchronous results (scan results, module-state reports) arrive later through the callbacks registered
// with sl_wifi_set_callback, on the SDK's event thread.
#pragma once

#include "sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, const void* device_context,
                         sl_wifi_event_handler_t event_handler);
sl_status_t sl_wifi_deinit(void);
// The event handler a client normally passes to sl_wifi_init: hands events to the registered callbacks.
sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, void* data, uint32_t data_length);

sl_status_t sl_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function,
                                 void* arg);
sl_status_t sl_wifi_set_advanced_client_configuration(sl_wifi_interface_t interface,
                                                      const sl_wifi_advanced_client_configuration_t* cfg);
sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac);
sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version);

// Starts a scan; SL_STATUS_IN_PROGRESS when it has started. `optional_ssid` NULL: every network.
sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration);
// Copies the results of the last extended scan (at most array_length) in the processor's order.
sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters);
// Empties the store of extended scan results.
void sli_wifi_flush_scan_results_database(void);
// Waits at most `timeout_ms` for the running scan to end, then copies its results as
// sl_wifi_get_stored_scan_results does; SL_STATUS_TIMEOUT when it has not ended.
sl_status_t sl_wifi_wait_for_scan_results(sl_wifi_extended_scan_result_parameters_t* parameters,
                                          uint32_t timeout_ms);

// Associates with the network (checked against its security and the credential); waits at most
// `timeout_ms` for the association.
sl_status_t sl_wifi_connect(sl_wifi_interface_t interface, const sl_wifi_client_configuration_t* access_point,
                            uint32_t timeout_ms);
sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface);
sl_status_t sl_wifi_get_wireless_info(sl_si91x_rsp_wireless_info_t* info);
sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi);

// Sends one Ethernet frame (without frame check sequence) through the station.
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data,
                                        uint16_t data_length);

// The hook through which the SDK's receive thread hands each received data frame to the application. The
// application defines it.
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer);
// The bytes of a received buffer from `offset` on; `data_length` (optional) receives how many there are.
void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length);

#ifdef __cplusplus
}
#endif
