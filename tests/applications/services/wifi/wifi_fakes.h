// Stand-ins around the Wi-Fi service for its tests: the network processor's driver calls, scripted and
// recorded with the time of each call; the link (frames sent, the receive callbacks registered); and the
// IPv6 interface of the network data path.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "intercom.h"
#include "sl_net.h"
#include "sl_wifi.h"
#include "wifi_backend.h"

namespace wifi_test {

struct Call {
    std::string name;
    uint32_t tick;
};

struct SentFrame {
    uint8_t channel;
    std::vector<uint8_t> data;
    uint32_t tick;
};

struct Fakes {
    // Driver behaviour.
    sl_status_t init_status = SL_STATUS_OK;
    sl_mac_address_t mac{{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};
    sl_status_t start_scan_status = SL_STATUS_IN_PROGRESS;
    std::vector<sl_wifi_extended_scan_result_t> stored_results;
    sl_status_t set_profile_status = SL_STATUS_OK;
    std::deque<sl_status_t> net_up_statuses;  // one per sl_net_up, then success
    uint32_t net_up_duration_ms = 0;          // association time inside each sl_net_up
    sl_status_t net_down_status = SL_STATUS_OK;
    sl_si91x_rsp_wireless_info_t wireless_info{};
    int32_t rssi = -47;
    bool netif_up_result = true;
    // The station hooks behind sl_net_up and sl_net_down, when the real data path is linked.
    sl_status_t (*station_up)(sl_net_interface_t, sl_net_profile_id_t) = nullptr;
    sl_status_t (*station_down)(sl_net_interface_t) = nullptr;

    // What the service did.
    std::vector<Call> calls;
    sl_net_profile_t profile{};
    bool credential_set = false;
    std::string credential;
    uint16_t scan_array_length = 0;
    std::vector<SentFrame> sent;
    std::vector<std::vector<uint8_t>> station_frames;  // sent on the radio

    // Registered by the service.
    sl_wifi_callback_function_t scan_callback = nullptr;
    void* scan_arg = nullptr;
    sl_wifi_callback_function_t stats_callback = nullptr;
    void* stats_arg = nullptr;
    IntercomRxCallback rx_callback[16] = {};
    void* rx_context[16] = {};

    size_t count(const std::string& name) const;
    std::vector<uint32_t> ticks(const std::string& name) const;
    std::vector<WifiResponse> responses() const;  // channel 1, in order
};

extern Fakes fakes;
// A distinct object standing for the link in the record "intercom".
extern int intercom_object;

}  // namespace wifi_test
