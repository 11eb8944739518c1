// Network profiles (kept by the SDK on the core) and credentials (kept in the processor).
#include "sim/nwp/wifi.h"
#include "wifi_host.h"

using sim::nwp::wifi_host;

namespace {
// Index of an interface in the profile store, -1 when there is none.
int slot(sl_net_interface_t interface) {
    // Row of the two-by-two profile tables: client is row 0, access point row 1.
    switch (interface) {
        case SL_NET_WIFI_CLIENT_1_INTERFACE:
            return 0;
        case SL_NET_WIFI_AP_1_INTERFACE:
            return 1;
        default:
            return -1;
    }
}
}  // namespace

extern "C" {

// Copies the profile by value into wifi_host()'s table at [slot][id], replacing any earlier one;
// only IDs 0 and 1 are accepted, and profile_set marks the entry so a later get can tell a stored
// profile from an empty slot.
sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t id,
                               const sl_net_profile_t* profile) {
    if (!profile) return SL_STATUS_NULL_POINTER;
    const int i = slot(interface);
    if (i < 0 || (id != SL_NET_PROFILE_ID_0 && id != SL_NET_PROFILE_ID_1)) return SL_STATUS_INVALID_PARAMETER;
    wifi_host().profiles[i][id] = *profile;
    wifi_host().profile_set[i][id] = true;
    return SL_STATUS_OK;
}

sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t id,
                               sl_net_profile_t* profile) {
    if (!profile) return SL_STATUS_NULL_POINTER;
    const int i = slot(interface);
    if (i < 0 || (id != SL_NET_PROFILE_ID_0 && id != SL_NET_PROFILE_ID_1)) return SL_STATUS_INVALID_PARAMETER;
    // A slot never set reports NOT_FOUND rather than returning a zeroed profile.
    if (!wifi_host().profile_set[i][id]) return SL_STATUS_NOT_FOUND;
    *profile = wifi_host().profiles[i][id];
    return SL_STATUS_OK;
}

sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type,
                                  const void* credential, uint32_t credential_length) {
    // No checks here: id, type and length go straight to the current radio, which gives the
    // status.
    return sim::nwp::WifiRadio::current().set_credential(id, type, credential, credential_length);
}

}  // extern "C"
