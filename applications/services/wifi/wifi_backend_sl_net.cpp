// The station hooks behind sl_net_init/deinit/up/down: the station's driver and the IPv6 interface over it.
#include "sl_net.h"
#include "sl_status.h"
#include "sl_wifi.h"
#include "wifi_backend_net.h"
#include "wifi_backend_net_i.h"

namespace {

// Association timeout handed to sl_wifi_connect: 120000 ms, two minutes.
constexpr uint32_t kAssociationTimeoutMs = 120000;

}  // namespace

extern "C" {

// Starts the station's driver from the given device configuration; the caller's event handler and
// context are ignored and the SDK's default handler is installed instead.
sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void* context,
                                    sl_net_event_handler_t event_handler) {
    (void)interface;
    (void)context;
    (void)event_handler;
    return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                        sl_wifi_default_event_handler);
}

sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface) {
    (void)interface;
    return sl_wifi_deinit();
}

// Connects with the stored profile of client interface 1, whatever `interface` says, then waits
// for the IPv6 link-local address. wifi_net_tcpip_init must have run first, because the interface
// calls check the kept instance.
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    (void)interface;
    sl_net_wifi_client_profile_t profile = {};
    sl_status_t status = sl_net_get_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, profile_id, &profile);
    if (status != SL_STATUS_OK) return status;
    status = sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, kAssociationTimeoutMs);
    if (status != SL_STATUS_OK) return status;
    // If the address never becomes valid, the result is SL_STATUS_TIMEOUT, even though the
    // association itself succeeded.
    return wifi_net_tcpip_netif_up(wifi_net_instance()) ? SL_STATUS_OK : SL_STATUS_TIMEOUT;
}

sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface) {
    (void)interface;
    // The IPv6 interface goes down first, on the IP thread, so the stack stops sending frames
    // before the station disconnects.
    wifi_net_tcpip_netif_down(wifi_net_instance());
    return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
}

// This device is never an access point.
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration, void* context,
                                sl_net_event_handler_t event_handler) {
    (void)interface;
    (void)configuration;
    (void)context;
    (void)event_handler;
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t interface) {
    (void)interface;
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    (void)interface;
    (void)profile_id;
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface) {
    (void)interface;
    return SL_STATUS_NOT_SUPPORTED;
}

}  // extern "C"
