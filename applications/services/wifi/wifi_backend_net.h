// The network data path: the IPv6 interface "WL" over the station, and the split of received Ethernet frames
// between the firmware's IP stack (IPv6) and the host (everything else, on the WifiData channel).
//
// The station hooks behind sl_net_init/deinit/up/down (sl_net_wifi_client_*, sl_net_wifi_ap_*, sl_net.h) are
// in wifi_backend_sl_net.cpp; the driver's receive hook sl_si91x_host_process_data_frame (sl_wifi.h) is the
// frame router's (wifi_backend_router.cpp).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "sl_wifi_types.h"
#include "wifi_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

// Once, after the driver has started: keeps `wifi` for the whole data path and adds the interface with the
// station's MAC address (on the IP thread; returns when done).
void wifi_net_tcpip_init(Wifi* wifi, sl_mac_address_t* mac_addr);

// Brings the interface up with a link-local address and waits up to 5000 ms for that address to become
// valid (duplicate-address detection); true when it did.
bool wifi_net_tcpip_netif_up(Wifi* instance);

// Brings the interface down (on the IP thread; returns when done).
void wifi_net_tcpip_netif_down(Wifi* instance);

// Receive callback of the WifiData channel: each link frame's data is one Ethernet frame for the station.
void wifi_net_intercom_rx_callback(const uint8_t* data, size_t data_size, void* context);

#ifdef __cplusplus
}
#endif
