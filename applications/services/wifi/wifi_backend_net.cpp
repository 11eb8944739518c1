#include "wifi_backend_net.h"

#include <string.h>

#include <array>

#include "lwip/ethip6.h"
#include "lwip/ip6_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "orvo/core/check.h"
#include "orvo/core/log.h"
#include "orvo/core/semaphore.h"
#include "sl_net.h"
#include "sl_status.h"
#include "sl_wifi.h"
#include "wifi_backend_i.h"
#include "wifi_backend_net_i.h"

constexpr const char* kTag = "Wifi";

namespace {

constexpr size_t kEthernetHeaderSize = 14;
constexpr size_t kMacSize = 6;
constexpr uint16_t kMtu = 1500;
constexpr uint32_t kDadTimeoutMs = 5000;

Wifi* instance = nullptr;

// Only the network processor's SDK calls the frame router and the station hooks, and its archive comes after
// the firmware's on a link line: this table, never read, links them into every program with the interface.
using SdkCall = void (*)(void);
__attribute__((used))
const SdkCall kSdkCalls[] = {reinterpret_cast<SdkCall>(sl_si91x_host_process_data_frame),
                             reinterpret_cast<SdkCall>(sl_net_wifi_client_init),
                             reinterpret_cast<SdkCall>(sl_net_wifi_client_deinit),
                             reinterpret_cast<SdkCall>(sl_net_wifi_client_up),
                             reinterpret_cast<SdkCall>(sl_net_wifi_client_down),
                             reinterpret_cast<SdkCall>(sl_net_wifi_ap_init),
                             reinterpret_cast<SdkCall>(sl_net_wifi_ap_deinit),
                             reinterpret_cast<SdkCall>(sl_net_wifi_ap_up),
                             reinterpret_cast<SdkCall>(sl_net_wifi_ap_down)};

// A packet chained over several buffers is gathered here before it goes to the processor. Only the holder
// of the core lock sends (the IP thread, or a thread inside LOCK_TCPIP_CORE), so one buffer serves all.
std::array<uint8_t, kMtu + kEthernetHeaderSize> tx_frame;

Wifi* wifi_instance() {
    orvo_check(instance);
    return instance;
}

// --- synchronous calls on the IP thread ---

void wifi_net_tcpip_unlock() {
    orvo_check(orvo_semaphore_release(instance->tcpip_lock) == OrvoStatusOk);
}

// Runs `function` on the IP thread and returns once it has run (it ends with wifi_net_tcpip_unlock).
void wifi_net_tcpip_callback(tcpip_callback_fn function, void* context) {
    Wifi* wifi = wifi_instance();
    orvo_check(tcpip_callback(function, context) == ERR_OK);
    orvo_check(orvo_semaphore_acquire(wifi->tcpip_lock, OrvoWaitForever) == OrvoStatusOk);
}

err_t wifi_net_tcpip_output_callback(struct netif* netif, struct pbuf* p) {
    (void)netif;
    const void* frame = p->payload;
    uint16_t length = p->len;
    if (p->next) {
        if (p->tot_len > tx_frame.size()) return ERR_IF;
        length = pbuf_copy_partial(p, tx_frame.data(), p->tot_len, 0);
        frame = tx_frame.data();
    }
    return sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame, length) == SL_STATUS_OK ? ERR_OK
                                                                                                : ERR_IF;
}

err_t wifi_net_tcpip_netif_init_callback(struct netif* netif) {
    netif->name[0] = 'W';
    netif->name[1] = 'L';
    netif->output_ip6 = ethip6_output;
    netif->linkoutput = wifi_net_tcpip_output_callback;
    netif->mtu = kMtu;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP | NETIF_FLAG_MLD6;
    return ERR_OK;
}

void wifi_net_tcpip_add_netif_callback(void* context) {
    const auto* mac = static_cast<const sl_mac_address_t*>(context);
    struct netif* netif = &instance->netif;
    orvo_check(netif_add(netif, nullptr, wifi_net_tcpip_netif_init_callback, tcpip_input) == netif);
    netif_set_default(netif);
    netif->hwaddr_len = kMacSize;
    memcpy(netif->hwaddr, mac->octet, kMacSize);
    wifi_net_tcpip_unlock();
}

void wifi_net_tcpip_netif_up_callback(void* context) {
    (void)context;
    struct netif* netif = &instance->netif;
    netif_set_up(netif);
    netif_set_link_up(netif);
    netif->ip6_autoconfig_enabled = 1;
    netif_create_ip6_linklocal_address(netif, 1);
    wifi_net_tcpip_unlock();
}

void wifi_net_tcpip_netif_down_callback(void* context) {
    (void)context;
    struct netif* netif = &instance->netif;
    netif_set_link_down(netif);
    netif_set_down(netif);
    wifi_net_tcpip_unlock();
}

// IP thread: the link-local address changed state.
void wifi_net_tcpip_netif_status_callback(struct netif* netif) {
    const uint8_t state = netif_ip6_addr_state(netif, 0);
    ORVO_LOG_D(kTag, "netif ipv6 addr status changed: 0x%02x", state);
    if (state & IP6_ADDR_VALID) {
        // Already released by an earlier change: the waiter has its signal.
        const OrvoStatus status = orvo_semaphore_release(instance->ip6_addr_valid);
        orvo_check(status == OrvoStatusOk || status == OrvoStatusErrorResource);
    }
}

}  // namespace

extern "C" {

// --- frames from the processor ---

void wifi_net_tcpip_input(const uint8_t* data, size_t data_len) {
    struct netif* netif = &instance->netif;
    // During duplicate-address detection the processor echoes this device's own multicast back; seen as
    // another node's, its neighbour solicitation would fail the detection.
    if (netif_ip6_addr_state(netif, 0) != IP6_ADDR_PREFERRED &&
        memcmp(data + kMacSize, netif->hwaddr, kMacSize) == 0 && memcmp(data, netif->hwaddr, kMacSize) != 0) {
        ORVO_LOG_W(kTag, "Dropping packet");
        return;
    }
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<uint16_t>(data_len), PBUF_POOL);
    if (!p) return;
    orvo_check(pbuf_take(p, data, static_cast<uint16_t>(data_len)) == ERR_OK);
    if (netif->input(p, netif) != ERR_OK) pbuf_free(p);
}

void wifi_net_tcpip_init(Wifi* wifi, sl_mac_address_t* mac_addr) {
    orvo_check(instance == nullptr);
    orvo_check(wifi && mac_addr);
    instance = wifi;
    wifi_net_tcpip_callback(wifi_net_tcpip_add_netif_callback, mac_addr);
}

bool wifi_net_tcpip_netif_up(Wifi* wifi) {
    orvo_check(wifi && wifi == wifi_instance());
    wifi_net_tcpip_callback(wifi_net_tcpip_netif_up_callback, nullptr);

    LOCK_TCPIP_CORE();
    // A signal left over from an earlier attempt that gave up waiting must not count for this one.
    (void)orvo_semaphore_acquire(wifi->ip6_addr_valid, 0);
    netif_set_status_callback(&wifi->netif, wifi_net_tcpip_netif_status_callback);
    UNLOCK_TCPIP_CORE();

    const OrvoStatus status = orvo_semaphore_acquire(wifi->ip6_addr_valid, kDadTimeoutMs);
    orvo_check(status == OrvoStatusOk || status == OrvoStatusErrorTimeout);

    LOCK_TCPIP_CORE();
    netif_set_status_callback(&wifi->netif, nullptr);
    UNLOCK_TCPIP_CORE();

    if (status != OrvoStatusOk) {
        ORVO_LOG_E(kTag, "IPv6 DAD resolution failed in %d ms", static_cast<int>(kDadTimeoutMs));
        return false;
    }
    char text[IP6ADDR_STRLEN_MAX];
    ip6addr_ntoa_r(netif_ip6_addr(&wifi->netif, 0), text, sizeof(text));
    ORVO_LOG_I(kTag, "IPv6 link-local addr: %s", text);
    return true;
}

void wifi_net_tcpip_netif_down(Wifi* wifi) {
    orvo_check(wifi && wifi == wifi_instance());
    wifi_net_tcpip_callback(wifi_net_tcpip_netif_down_callback, nullptr);
}

Wifi* wifi_net_instance() {
    return instance;
}

}  // extern "C"
