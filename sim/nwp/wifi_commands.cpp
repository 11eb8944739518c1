// The station's commands: configuration, scanning, joining and leaving, link information and sending frames.
#include "sim/nwp/wifi.h"
#include "wifi_host.h"

using sim::nwp::CommandLock;
using sim::nwp::WifiRadio;

namespace {
// Both the generic client interface and the 2.4 GHz client count as the station. The calls below
// refuse every other interface with SL_STATUS_INVALID_PARAMETER.
bool is_client(sl_wifi_interface_t interface) {
    return interface == SL_WIFI_CLIENT_INTERFACE || interface == SL_WIFI_CLIENT_2_4GHZ_INTERFACE;
}
}  // namespace

extern "C" {

// Scan settings exported for callers that have no configuration of their own, given in the field
// order of sl_wifi_scan_configuration_t.
const sl_wifi_scan_configuration_t default_wifi_scan_configuration = {
    SL_WIFI_SCAN_TYPE_ACTIVE,
    0,
    0,
    0xFFFF,
    {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
    0,
};

// The checks run in order: null pointer, then interface, then boot state. The configuration is
// stored without validation, and advanced_configuration() returns it unchanged.
sl_status_t sl_wifi_set_advanced_client_configuration(sl_wifi_interface_t interface,
                                                      const sl_wifi_advanced_client_configuration_t* cfg) {
    if (!cfg) return SL_STATUS_NULL_POINTER;
    if (!is_client(interface)) return SL_STATUS_INVALID_PARAMETER;
    WifiRadio& radio = WifiRadio::current();
    if (!radio.booted()) return SL_STATUS_NOT_INITIALIZED;
    radio.set_advanced_configuration(*cfg);
    return SL_STATUS_OK;
}

// Neither the SSID nor the configuration is checked for null here; start_scan receives them as
// given and decides what a null means.
sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration) {
    if (!is_client(interface)) return SL_STATUS_INVALID_PARAMETER;
    return WifiRadio::current().start_scan(optional_ssid, configuration);
}

// A null parameter block is refused before the interface is checked, so a bad call with both
// faults reports SL_STATUS_NULL_POINTER.
sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters) {
    if (!parameters) return SL_STATUS_NULL_POINTER;
    if (!is_client(interface)) return SL_STATUS_INVALID_PARAMETER;
    return WifiRadio::current().stored_scan_results(*parameters);
}

void sli_wifi_flush_scan_results_database(void) {
    WifiRadio::current().flush_scan_results();
}

// Unlike scanning, joining is refused before the processor has booted. This call blocks until the
// processor's response to the join command arrives or the wait runs out.
sl_status_t sl_wifi_connect(sl_wifi_interface_t interface, const sl_wifi_client_configuration_t* access_point,
                            uint32_t timeout_ms) {
    if (!access_point) return SL_STATUS_NULL_POINTER;
    if (!is_client(interface)) return SL_STATUS_INVALID_PARAMETER;
    if (!WifiRadio::current().booted()) return SL_STATUS_NOT_INITIALIZED;
    // The lock covers both the issuing of the join command and the wait for its response.
    CommandLock lock;
    const uint32_t command = WifiRadio::current().connect(*access_point);
    // 0: no limit of the caller's own; the processor always answers.
    return sim::nwp::wifi_host_await(command, timeout_ms ? timeout_ms : portMAX_DELAY);
}

// The radio's status comes back at once; no response is awaited, unlike sl_wifi_connect.
sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface) {
    if (!is_client(interface)) return SL_STATUS_INVALID_PARAMETER;
    return WifiRadio::current().disconnect();
}

// No interface argument, so wireless information always comes from the station radio.
sl_status_t sl_wifi_get_wireless_info(sl_si91x_rsp_wireless_info_t* info) {
    if (!info) return SL_STATUS_NULL_POINTER;
    return WifiRadio::current().wireless_info(*info);
}

sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi) {
    if (!rssi) return SL_STATUS_NULL_POINTER;
    if (!is_client(interface)) return SL_STATUS_INVALID_PARAMETER;
    return WifiRadio::current().signal_strength(*rssi);
}

// The data pointer and the length pass through unchecked here; their bounds are left to
// send_frame.
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data,
                                        uint16_t data_length) {
    if (!is_client(interface)) return SL_STATUS_INVALID_PARAMETER;
    return WifiRadio::current().send_frame(static_cast<const uint8_t*>(data), data_length);
}

}  // extern "C"
