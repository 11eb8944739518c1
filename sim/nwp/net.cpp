// Bringing network interfaces up and down: each call goes to the application's hook for the interface.
#include "sl_net.h"

extern "C" {

// Client 1 and AP 1 are the only interfaces handled; each goes to its own sl_net_wifi_* hook with
// the arguments unchanged, and any other interface returns SL_STATUS_INVALID_PARAMETER without
// calling a hook.
sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* network_context,
                        sl_net_event_handler_t event_handler) {
    switch (interface) {
        case SL_NET_WIFI_CLIENT_1_INTERFACE:
            return sl_net_wifi_client_init(interface, configuration, network_context, event_handler);
        case SL_NET_WIFI_AP_1_INTERFACE:
            return sl_net_wifi_ap_init(interface, configuration, network_context, event_handler);
        default:
            return SL_STATUS_INVALID_PARAMETER;
    }
}

// Same dispatch as sl_net_init, with only the interface passed on.
sl_status_t sl_net_deinit(sl_net_interface_t interface) {
    switch (interface) {
        case SL_NET_WIFI_CLIENT_1_INTERFACE:
            return sl_net_wifi_client_deinit(interface);
        case SL_NET_WIFI_AP_1_INTERFACE:
            return sl_net_wifi_ap_deinit(interface);
        default:
            return SL_STATUS_INVALID_PARAMETER;
    }
}

// The profile ID is passed through unchecked; the hook decides what an unknown ID means.
sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    switch (interface) {
        case SL_NET_WIFI_CLIENT_1_INTERFACE:
            return sl_net_wifi_client_up(interface, profile_id);
        case SL_NET_WIFI_AP_1_INTERFACE:
            return sl_net_wifi_ap_up(interface, profile_id);
        default:
            return SL_STATUS_INVALID_PARAMETER;
    }
}

// Same dispatch; the result is the hook's own status.
sl_status_t sl_net_down(sl_net_interface_t interface) {
    switch (interface) {
        case SL_NET_WIFI_CLIENT_1_INTERFACE:
            return sl_net_wifi_client_down(interface);
        case SL_NET_WIFI_AP_1_INTERFACE:
            return sl_net_wifi_ap_down(interface);
        default:
            return SL_STATUS_INVALID_PARAMETER;
    }
}

}  // extern "C"
