// A stand-in for the IPv6 interface of the network data path: records the calls and lets a test decide
// whether the interface's address becomes valid.
#include <gtest/gtest.h>
#include <string.h>

#include "orvo/core/kernel.h"
#include "wifi_backend_net.h"
#include "wifi_fakes.h"

using wifi_test::fakes;

namespace {

void record(const char* name) {
    fakes.calls.push_back({name, orvo_get_tick()});
}

}  // namespace

extern "C" {

// --- the network data path ---

void wifi_net_tcpip_init(Wifi*, sl_mac_address_t* mac_addr) {
    record("wifi_net_tcpip_init");
    EXPECT_EQ(memcmp(mac_addr->octet, fakes.mac.octet, 6), 0);
}

bool wifi_net_tcpip_netif_up(Wifi*) {
    record("wifi_net_tcpip_netif_up");
    return fakes.netif_up_result;
}

void wifi_net_tcpip_netif_down(Wifi*) {
    record("wifi_net_tcpip_netif_down");
}

void wifi_net_intercom_rx_callback(const uint8_t*, size_t, void*) {
    record("wifi_net_intercom_rx_callback");
}

}  // extern "C"
