/*
 * Stands in for the link and the network-processor driver during the Wi-Fi tests. Most driver
 * entry points record their name and the current Kernel tick in fakes.calls, keep what the service
 * hands them, check fixed arguments with EXPECT_EQ, and return whatever status the test placed in
 * fakes. Frames sent on the link are kept with their channel and tick in fakes.sent. The callbacks
 * the service registers are kept so a test can call them as the driver or link would. count, ticks
 * and responses read these records back once a run is over.
 */
#include "wifi_fakes.h"

#include <string.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "orvo/core/kernel.h"
#include "wifi_backend_i.h"

namespace wifi_test {

// The single instance that every fake below writes to and the tests read back. The address of
// intercom_object stands for the link instance that the service must pass.
Fakes fakes;
int intercom_object;

namespace {

// Stamps each call with the Kernel tick, so tests can measure the gaps between calls, as the 250
// ms pause checks do.
void record(const char* name) {
    fakes.calls.push_back({name, orvo_get_tick()});
}

}  // namespace

size_t Fakes::count(const std::string& name) const {
    return std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.name == name; });
}

std::vector<uint32_t> Fakes::ticks(const std::string& name) const {
    std::vector<uint32_t> out;
    for (const Call& c : calls)
        if (c.name == name) out.push_back(c.tick);
    return out;
}

// Only frames on IntercomChannelWifi count as answers, and at most sizeof(WifiResponse) bytes of
// each are copied.
std::vector<WifiResponse> Fakes::responses() const {
    std::vector<WifiResponse> out;
    for (const SentFrame& frame : sent) {
        if (frame.channel != IntercomChannelWifi) continue;
        WifiResponse response;
        memcpy(&response, frame.data.data(), std::min(frame.data.size(), sizeof response));
        out.push_back(response);
    }
    return out;
}

}  // namespace wifi_test

using wifi_test::fakes;
using wifi_test::record;

extern "C" {

// --- the link ---

void intercom_set_rx_callback(Intercom* instance, uint8_t channel, IntercomRxCallback callback,
                              void* context) {
    EXPECT_EQ(static_cast<void*>(instance), &wifi_test::intercom_object);
    // Callbacks are kept per channel, so a test can deliver a frame by calling the one stored for
    // that channel.
    fakes.rx_callback[channel] = callback;
    fakes.rx_context[channel] = context;
}

size_t intercom_tx(Intercom*, uint8_t channel, const void* data, size_t data_size, uint32_t) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    fakes.sent.push_back({channel, std::vector<uint8_t>(bytes, bytes + data_size), orvo_get_tick()});
    // Returns the full size, so every send counts as complete. Each frame keeps the tick it was
    // sent in.
    return data_size;
}

// --- the driver ---

sl_status_t sl_net_init(sl_net_interface_t interface, const void*, void*, sl_net_event_handler_t) {
    record("sl_net_init");
    EXPECT_EQ(interface, SL_NET_WIFI_CLIENT_1_INTERFACE);
    return fakes.init_status;
}

sl_status_t sl_wifi_set_advanced_client_configuration(sl_wifi_interface_t,
                                                      const sl_wifi_advanced_client_configuration_t* cfg) {
    record("sl_wifi_set_advanced_client_configuration");
    // The service must set this retry field to all ones.
    EXPECT_EQ(cfg->max_retry_attempts, 0xFFFFFFFFu);
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function,
                                 void* arg) {
    record("sl_wifi_set_callback");
    // Only the scan-result and statistics groups keep their callbacks. Other groups are recorded,
    // but their callbacks are dropped.
    if (group == SL_WIFI_SCAN_RESULT_EVENTS) {
        fakes.scan_callback = function;
        fakes.scan_arg = arg;
    } else if (group == SL_WIFI_STATS_RESPONSE_EVENTS) {
        fakes.stats_callback = function;
        fakes.stats_arg = arg;
    }
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac) {
    // The client interface is logged under its own name; any other interface is logged as 2.4GHz.
    record(interface == SL_WIFI_CLIENT_INTERFACE ? "sl_wifi_get_mac_address(client)"
                                                 : "sl_wifi_get_mac_address(2.4GHz)");
    *mac = fakes.mac;
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_start_scan(sl_wifi_interface_t, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration) {
    record("sl_wifi_start_scan");
    // The service must ask for an extended scan with no SSID filter and channel bitmap 0xFFFF.
    EXPECT_EQ(optional_ssid, nullptr);
    EXPECT_EQ(configuration->type, SL_WIFI_SCAN_TYPE_EXTENDED);
    EXPECT_EQ(configuration->channel_bitmap_2g4, 0xFFFF);
    return fakes.start_scan_status;
}

// Reports every stored result in result_count but writes only as many as the buffer holds.
sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t,
                                            sl_wifi_extended_scan_result_parameters_t* parameters) {
    record("sl_wifi_get_stored_scan_results");
    // Keeps array_length so a test can check the size of the service's buffer.
    fakes.scan_array_length = parameters->array_length;
    const size_t n = std::min<size_t>(fakes.stored_results.size(), parameters->array_length);
    for (size_t i = 0; i < n; ++i)
        parameters->scan_results[i] = fakes.stored_results[i];
    *parameters->result_count = static_cast<uint16_t>(fakes.stored_results.size());
    return SL_STATUS_OK;
}

void sli_wifi_flush_scan_results_database(void) {
    record("sli_wifi_flush_scan_results_database");
}

sl_status_t sl_net_set_profile(sl_net_interface_t, sl_net_profile_id_t, const sl_net_profile_t* profile) {
    record("sl_net_set_profile");
    // The profile is copied before the status is returned, so a test sees it even when set_profile
    // fails.
    fakes.profile = *profile;
    return fakes.set_profile_status;
}

sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type,
                                  const void* credential, uint32_t credential_length) {
    record("sl_net_set_credential");
    EXPECT_EQ(id, SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID);
    EXPECT_EQ(type, SL_NET_WIFI_PSK);
    fakes.credential_set = true;
    // The credential is stored with its given length, not read up to a terminator.
    fakes.credential.assign(static_cast<const char*>(credential), credential_length);
    return SL_STATUS_OK;
}

sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    record("sl_net_up");
    // A station_up hook replaces everything below it, including the delay and the status queue.
    if (fakes.station_up) return fakes.station_up(interface, profile_id);
    // The delay blocks the calling task, so the service stays busy for that long.
    if (fakes.net_up_duration_ms) orvo_delay_ms(fakes.net_up_duration_ms);
    // Statuses are used in order, one per attempt; once they run out, every attempt succeeds.
    if (fakes.net_up_statuses.empty()) return SL_STATUS_OK;
    const sl_status_t status = fakes.net_up_statuses.front();
    fakes.net_up_statuses.pop_front();
    return status;
}

sl_status_t sl_net_down(sl_net_interface_t interface) {
    record("sl_net_down");
    if (fakes.station_down) return fakes.station_down(interface);
    return fakes.net_down_status;
}

sl_status_t sl_wifi_get_wireless_info(sl_si91x_rsp_wireless_info_t* info) {
    record("sl_wifi_get_wireless_info");
    *info = fakes.wireless_info;
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t, int32_t* rssi) {
    record("sl_wifi_get_signal_strength");
    *rssi = fakes.rssi;
    return SL_STATUS_OK;
}

// --- what the station hooks of the data path call ---

sl_status_t sl_net_get_profile(sl_net_interface_t, sl_net_profile_id_t, sl_net_profile_t* profile) {
    record("sl_net_get_profile");
    *profile = fakes.profile;
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_connect(sl_wifi_interface_t, const sl_wifi_client_configuration_t* access_point,
                            uint32_t) {
    record("sl_wifi_connect");
    // The connect configuration must match the profile last stored by sl_net_set_profile, byte for
    // byte.
    EXPECT_EQ(memcmp(access_point, &fakes.profile.config, sizeof *access_point), 0);
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_disconnect(sl_wifi_interface_t) {
    record("sl_wifi_disconnect");
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t*, const void*, sl_wifi_event_handler_t) {
    return SL_STATUS_OK;
}
sl_status_t sl_wifi_deinit(void) {
    return SL_STATUS_OK;
}
sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t, void*, uint32_t) {
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t, const void* data, uint16_t data_length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Each raw frame is kept whole for the tests to inspect.
    fakes.station_frames.emplace_back(bytes, bytes + data_length);
    return SL_STATUS_OK;
}

void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t*, uint16_t, uint16_t*) {
    return nullptr;
}

}  // extern "C"
