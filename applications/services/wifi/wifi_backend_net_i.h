// Inside the network data path: what the frame router and the station hooks share with the IPv6 interface.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "wifi_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

// The instance given to wifi_net_tcpip_init; null before.
Wifi* wifi_net_instance(void);

// Hands a received IPv6 frame (Ethernet header included) to the interface.
void wifi_net_tcpip_input(const uint8_t* data, size_t data_len);

#ifdef __cplusplus
}
#endif
