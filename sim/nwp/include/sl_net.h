// Network interfaces over the network processor: profiles, credentials, and bringing an interface up and
// down. The interface-specific work is done by hooks the application defines (sl_net_wifi_client_*,
// sl_net_wifi_ap_*); sl_net_init/deinit/up/down call the hook of the interface given.
#pragma once

#include "sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Zero is no interface; the client and access-point values pick which application hooks
// sl_net_init, sl_net_deinit, sl_net_up and sl_net_down call.
typedef enum {
    SL_NET_INVALID_INTERFACE = 0,
    SL_NET_WIFI_CLIENT_1_INTERFACE = 1,
    SL_NET_WIFI_AP_1_INTERFACE = 2,
} sl_net_interface_t;

// The two profile slots that sl_net_set_profile and sl_net_get_profile store and fetch, and that
// sl_net_up names.
typedef enum { SL_NET_PROFILE_ID_0 = 0, SL_NET_PROFILE_ID_1 = 1 } sl_net_profile_id_t;

typedef uint32_t sl_net_credential_id_t;
// These ids match the credential_id field of sl_wifi_client_configuration_t, which names the
// credential holding the passphrase.
#define SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID ((sl_net_credential_id_t)1)
#define SL_NET_DEFAULT_WIFI_AP_CREDENTIAL_ID ((sl_net_credential_id_t)2)

// Zero is not a usable type; PSK and PMK are the two forms a Wi-Fi credential can take.
typedef enum {
    SL_NET_INVALID_CREDENTIAL_TYPE = 0,
    SL_NET_WIFI_PSK = 1,
    SL_NET_WIFI_PMK = 2,
} sl_net_credential_type_t;

// The processor's own IP configuration; all zero: none (the application runs IP itself).
typedef struct {
    uint32_t mode;
    uint32_t type;
    const char* host_name;
    uint8_t ipv4_address[4];
    uint8_t ipv4_netmask[4];
    uint8_t ipv4_gateway[4];
    uint8_t ipv6_link_local[16];
} sl_net_ip_configuration_t;

typedef struct {
    sl_wifi_client_configuration_t config;
    sl_net_ip_configuration_t ip;
} sl_net_wifi_client_profile_t;

// Every profile has the client layout, so sl_net_set_profile and sl_net_get_profile use it for the
// access-point interface as well.
typedef sl_net_wifi_client_profile_t sl_net_profile_t;

// The status comes as its own argument, apart from the event code and its data.
typedef sl_status_t (*sl_net_event_handler_t)(uint32_t event, sl_status_t status, void* data,
                                              uint32_t data_length);

// The configuration and context are untyped and go on to the interface's init hook along with the
// handler.
sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* network_context,
                        sl_net_event_handler_t event_handler);
sl_status_t sl_net_deinit(sl_net_interface_t interface);
sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_down(sl_net_interface_t interface);

sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t id,
                               const sl_net_profile_t* profile);
sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t id,
                               sl_net_profile_t* profile);
// Stores credential_length bytes under id, and a client profile refers to them through
// config.credential_id.
sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type,
                                  const void* credential, uint32_t credential_length);

// Hooks defined by the application.
sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void* context,
                                    sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration, void* context,
                                sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface);

#ifdef __cplusplus
}
#endif
