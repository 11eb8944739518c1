// Received frames from the network processor go to the IP stack (IPv6) or to the host on the WifiData channel
// (everything else); frames from the host go to the processor as they are.
#include <string.h>

#include <algorithm>
#include <array>

#include "services/intercom/intercom.h"
#include "orvo/core/check.h"
#include "orvo/core/log.h"
#include "sl_status.h"
#include "sl_wifi.h"
#include "wifi_backend_i.h"
#include "wifi_backend_net.h"
#include "wifi_backend_net_i.h"

constexpr const char* kTag = "Wifi";

namespace {

constexpr size_t kDescriptorSize = sizeof(sl_wifi_system_packet_t);
constexpr size_t kMinFrameSize = 60;  // Ethernet's minimum without the frame check sequence

void wifi_net_intercom_input(const uint8_t* data, size_t data_len) {
    const size_t sent =
        intercom_tx(wifi_net_instance()->intercom, IntercomChannelWifiData, data, data_len, OrvoWaitForever);
    orvo_check(sent == data_len);
}

}  // namespace

extern "C" {

void wifi_net_intercom_rx_callback(const uint8_t* data, size_t data_size, void* context) {
    (void)context;
    // Frames sent while the station is down are lost: nothing to report to the host.
    (void)sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data, static_cast<uint16_t>(data_size));
}

sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer) {
    (void)interface;
    // Frames can arrive from the radio before the data path is set up: nowhere to route them yet.
    if (!wifi_net_instance()) return SL_STATUS_OK;

    uint16_t available = 0;
    const auto* packet = static_cast<const uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &available));
    if (!packet || available < kDescriptorSize) return SL_STATUS_OK;

    // The descriptor's length word comes from the processor: the frame cannot be longer than its buffer.
    const size_t reported = static_cast<size_t>(packet[0] | (packet[1] << 8));
    const size_t room = std::min<size_t>(available - kDescriptorSize, SL_WIFI_MAX_FRAME_SIZE);
    if (reported > room)
        ORVO_LOG_W(kTag, "Frame length %u beyond its buffer (%u)", unsigned(reported), unsigned(room));
    size_t length = std::min(reported, room);
    const uint8_t* frame = packet + kDescriptorSize;

    // Short frames are raised to Ethernet's minimum with zeros, never with what the buffer held before.
    std::array<uint8_t, kMinFrameSize> padded{};
    if (length < kMinFrameSize) {
        memcpy(padded.data(), frame, length);
        frame = padded.data();
        length = kMinFrameSize;
    }

    if (frame[12] == 0x86 && frame[13] == 0xDD) {
        wifi_net_tcpip_input(frame, length);
    } else {
        wifi_net_intercom_input(frame, length);
    }
    return SL_STATUS_OK;
}

}  // extern "C"
