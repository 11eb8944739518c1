/*
 * Runs the Wi-Fi backend service between the host link and the Wi-Fi driver. Two other threads
 * feed a single three-entry event queue: the link's receive thread puts host requests, and the
 * driver's event thread puts scan completions and module-state reports. All events are handled one
 * at a time on the service's event-loop thread. Requests go through a table indexed by request
 * type and are answered on the Wifi channel, except a scan that has started, which is answered
 * when its finished event arrives. Module-state reports move the state among Connected,
 * Reconnecting and Disconnected, bring the IP interface up or down, start or stop the 15 s link
 * report and queue one report at once. Each state change is published on the pubsub registered as
 * the "wifi" record.
 */
#include "wifi_backend.h"

#include <stdlib.h>
#include <string.h>

#include "orvo/core/check.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"
#include "orvo/core/record.h"
#include "sl_net.h"
#include "sl_wifi.h"
#include "wifi_backend_i.h"
#include "wifi_backend_net.h"
#include "wifi_backend_util.h"
#include "wifi_config.h"

namespace {

constexpr const char* kTag = "Wifi";
// When the queue is full, host requests are refused, while the driver's callbacks wait for room.
constexpr uint32_t kEventQueueSize = 3;
// Period of the unrequested BackendInfo report, which runs only while associated.
constexpr uint32_t kInfoPeriodMs = 15000;
// sl_net_up is tried up to three times with a 250 ms pause after each failure, so a failing
// Connect answers after at least 750 ms of pauses.
constexpr int kConnectAttempts = 3;
constexpr uint32_t kConnectRetryPauseMs = 250;
// How long the link's receive thread may wait to refuse a request while the service is busy: long enough
// for a frame in flight to leave, short enough not to stall the other channels.
constexpr uint32_t kBusyAnswerTimeoutMs = 100;

enum WifiEventType : uint32_t {
    WifiEventTypeRequestReceived = 0,
    WifiEventTypeScanFinished = 1,
    WifiEventTypeModuleStats = 2,
    WifiEventTypeMax = 3,
};

struct WifiRequestReceivedEvent {
    WifiRequest request;
};

struct WifiScanFinishedEvent {
    sl_status_t status;
};

struct WifiModuleStatsEvent {
    uint8_t state_code;
    uint8_t reason_code;
};

// One tag and a union whose largest member is the host request; the whole entry is copied into and
// out of the queue.
struct WifiEvent {
    WifiEventType type;
    union {
        WifiRequestReceivedEvent request_received;
        WifiScanFinishedEvent scan_finished;
        WifiModuleStatsEvent module_stats;
    };
};

// Only the link's receive thread uses it (its callbacks run one at a time); too large for that thread's
// stack.
WifiResponse busy_response;

// Used by the driver's callbacks: unlike the host path it waits for room, so scan and state
// reports are not dropped, but they can hold up the driver's thread.
void wifi_put_event(Wifi* instance, const WifiEvent* event) {
    orvo_check(orvo_message_queue_put(instance->event_queue, event, OrvoWaitForever) == OrvoStatusOk);
}

// Sends the whole fixed-size response; a short or failed send is fatal.
void wifi_send_response(Wifi* instance, const WifiResponse* response) {
    orvo_check(intercom_tx(instance->intercom, IntercomChannelWifi, response, sizeof(WifiResponse),
                           OrvoWaitForever) == sizeof(WifiResponse));
}

// Publishes only on a real change, so a repeated report of the same state is not republished; the
// address of the field is what gets published.
void wifi_set_state(Wifi* instance, WifiBackendState state) {
    if (instance->state == state) return;
    instance->state = state;
    orvo_pubsub_publish(instance->event_pubsub, &instance->state);
}

// --- requests, on the service thread ---

sl_status_t wifi_init_request(Wifi*, const WifiRequest*, WifiResponse* response) {
    ORVO_LOG_D(kTag, "Init");
    sl_mac_address_t mac{};
    const sl_status_t status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
    if (status != SL_STATUS_OK) {
        ORVO_LOG_E(kTag, "Failed to get MAC address: %lX", static_cast<unsigned long>(status));
        return status;
    }
    // The address is copied only on success; on failure the answer carries the zeroed address
    // along with the error status.
    memcpy(response->hw_address, mac.octet, sizeof response->hw_address);
    return status;
}

sl_status_t wifi_scan_request(Wifi* instance, const WifiRequest*, WifiResponse*) {
    ORVO_LOG_D(kTag, "Scan");
    const sl_status_t status =
        sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &wifi_scan_configuration);
    // The driver reports a started scan as SL_STATUS_IN_PROGRESS; that status makes the request
    // handler hold the answer, and scan_in_progress matches the later finished event to it. Any
    // other status, OK included, is answered at once.
    if (status == SL_STATUS_IN_PROGRESS) {
        instance->scan_in_progress = true;
    } else {
        ORVO_LOG_E(kTag, "Failed to initiate scan: %lX", static_cast<unsigned long>(status));
    }
    return status;
}

sl_status_t wifi_connect_request(Wifi* instance, const WifiRequest* request, WifiResponse*) {
    ORVO_LOG_D(kTag, "Connect");
    const WifiCredentials& credentials = request->connect.credentials;
    if (credentials.security_mode >= WifiSecurityModeMax) {
        // Outside the protocol: refused before anything reaches the driver.
        ORVO_LOG_W(kTag, "Invalid security mode: %u", credentials.security_mode);
        return SL_STATUS_INVALID_PARAMETER;
    }
    const auto mode = static_cast<WifiSecurityMode>(credentials.security_mode);

    sl_net_wifi_client_profile_t profile{};
    // An SSID that fills the profile's field with no terminator is taken at the full field length;
    // a shorter one stops at its NUL.
    const size_t ssid_length = strnlen(credentials.ssid, sizeof profile.config.ssid.value);
    memcpy(profile.config.ssid.value, credentials.ssid, ssid_length);
    profile.config.ssid.length = static_cast<uint8_t>(ssid_length);
    // The mode is already known to be below WifiSecurityModeMax, so the encoder sees only protocol
    // values.
    profile.config.security = wifi_encode_security_mode(mode);
    profile.config.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
    sl_status_t status = sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile);
    if (status != SL_STATUS_OK) {
        ORVO_LOG_E(kTag, "Failed to set Wifi profile: %lX", static_cast<unsigned long>(status));
        return status;
    }

    // An open network takes no passphrase; any other mode stores the passphrase as the PSK under
    // the same credential id the profile points to.
    if (mode != WifiSecurityModeOpen) {
        const size_t length = strnlen(credentials.passphrase, sizeof credentials.passphrase);
        status = sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK,
                                       credentials.passphrase, static_cast<uint32_t>(length));
        if (status != SL_STATUS_OK) {
            ORVO_LOG_E(kTag, "Failed to set Wifi passphrase: %lX", static_cast<unsigned long>(status));
            return status;
        }
    }

    // Stops at the first success; after the last failure, status holds that attempt's error.
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        status = sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0);
        if (status == SL_STATUS_OK) break;
        orvo_delay_ms(kConnectRetryPauseMs);
    }
    if (status == SL_STATUS_OK) {
        // The state is set here directly; the associated report that follows then finds Connected
        // and only restarts the report timer.
        wifi_set_state(instance, WifiBackendStateConnected);
    } else {
        ORVO_LOG_E(kTag, "Failed to bring Wifi interface UP: %lX", static_cast<unsigned long>(status));
    }
    return status;
}

sl_status_t wifi_disconnect_request(Wifi* instance, const WifiRequest*, WifiResponse*) {
    ORVO_LOG_D(kTag, "Disconnect");
    const sl_status_t status = sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE);
    if (status == SL_STATUS_OK) {
        // The not-associated report with reason 6 that follows then finds Disconnected and only
        // logs.
        wifi_set_state(instance, WifiBackendStateDisconnected);
    } else {
        ORVO_LOG_E(kTag, "Failed to bring Wifi interface DOWN: %lX", static_cast<unsigned long>(status));
    }
    return status;
}

using WifiRequestHandler = sl_status_t (*)(Wifi*, const WifiRequest*, WifiResponse*);
// Indexed by WifiRequestType, so the order must follow the enum's first four values. The
// static_assert ties the count to WifiRequestTypeBackendInfo, which only the report path sends and
// the receive callback never lets in.
constexpr WifiRequestHandler wifi_request_handlers[] = {
    wifi_init_request,
    wifi_scan_request,
    wifi_connect_request,
    wifi_disconnect_request,
};
static_assert(sizeof wifi_request_handlers / sizeof wifi_request_handlers[0] == WifiRequestTypeBackendInfo);

void wifi_request_received_event_handler(Wifi* instance, const WifiRequestReceivedEvent* event) {
    const WifiRequest& request = event->request;
    // The receive callback lets only known types through.
    orvo_check(request.type < WifiRequestTypeBackendInfo);
    WifiResponse response{};
    // Example: type 2 calls wifi_connect_request.
    const sl_status_t status = wifi_request_handlers[request.type](instance, &request, &response);
    // A started scan is answered when it ends. Only Scan arranges a later answer: any other request is
    // answered now, whatever its status.
    if (request.type == WifiRequestTypeScan && status == SL_STATUS_IN_PROGRESS) return;
    // Echoes the request's type, as the busy refusal also does.
    response.type = request.type;
    response.status = wifi_decode_sl_status(status);
    wifi_send_response(instance, &response);
}

// --- reports of the network processor, on the service thread ---

void wifi_scan_finished_event_handler(Wifi* instance, const WifiScanFinishedEvent* event) {
    // A finished event with no scan started from here is logged and dropped, so the host gets no
    // answer it did not ask for.
    if (!instance->scan_in_progress) {
        ORVO_LOG_W(kTag, "BUG: Unexpected scan response from NWP");
        return;
    }
    // Cleared before any answer, so a new Scan can start even if fetching the results fails.
    instance->scan_in_progress = false;

    WifiResponse response{};
    response.type = WifiRequestTypeScan;
    response.status = wifi_decode_sl_status(event->status);
    if (response.status != WifiStatusOk) {
        ORVO_LOG_E(kTag, "Scan finished with error: 0x%lX", static_cast<unsigned long>(event->status));
        wifi_send_response(instance, &response);
        return;
    }

    // Heap space for up to WIFI_SCAN_RESULTS_MAX driver records, zeroed by calloc.
    auto* results = static_cast<sl_wifi_extended_scan_result_t*>(
        calloc(WIFI_SCAN_RESULTS_MAX, sizeof(sl_wifi_extended_scan_result_t)));
    uint16_t count = 0;
    sl_wifi_extended_scan_result_parameters_t parameters{};
    parameters.scan_results = results;
    parameters.array_length = WIFI_SCAN_RESULTS_MAX;
    parameters.result_count = &count;
    const sl_status_t status = sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
    if (status == SL_STATUS_OK) {
        // Clamps the count to the array handed to the driver before indexing into it.
        if (count > WIFI_SCAN_RESULTS_MAX) count = WIFI_SCAN_RESULTS_MAX;
        for (uint16_t i = 0; i < count; ++i) {
            WifiScanResult& entry = response.scan_results.data[i];
            strncpy(entry.ssid, reinterpret_cast<const char*>(results[i].ssid), sizeof entry.ssid);
            entry.security_mode =
                wifi_decode_security_mode(static_cast<sl_wifi_security_t>(results[i].security_mode));
            entry.rssi = results[i].rssi;
        }
        response.scan_results.count = static_cast<uint8_t>(count);
    }
    // The final status is that of the fetch; a failed fetch answers with a count of zero, left
    // from the zeroed response.
    response.status = wifi_decode_sl_status(status);
    // The driver's stored results are flushed whatever the outcome of the fetch.
    sli_wifi_flush_scan_results_database();
    free(results);
    wifi_send_response(instance, &response);
}

// Runs from the periodic timer and from pended callbacks. It always reports the state, but fills
// BSSID, RSSI and channel only when the state is Connected and both driver queries succeed;
// otherwise those fields stay zero and the status carries the first failure.
void wifi_backend_info_callback(void* context) {
    auto* instance = static_cast<Wifi*>(context);
    WifiResponse response{};
    response.type = WifiRequestTypeBackendInfo;
    response.backend_info.state = instance->state;
    sl_status_t status = SL_STATUS_OK;
    if (instance->state == WifiBackendStateConnected) {
        sl_si91x_rsp_wireless_info_t info{};
        int32_t rssi = 0;
        status = sl_wifi_get_wireless_info(&info);
        if (status != SL_STATUS_OK) {
            ORVO_LOG_E(kTag, "Failed to get wireless info: %lX", static_cast<unsigned long>(status));
        } else {
            status = sl_wifi_get_signal_strength(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &rssi);
            if (status != SL_STATUS_OK) {
                ORVO_LOG_E(kTag, "Failed to get RSSI: %lX", static_cast<unsigned long>(status));
            } else {
                memcpy(response.backend_info.bssid, info.bssid, sizeof response.backend_info.bssid);
                response.backend_info.rssi = rssi;
                response.backend_info.channel = info.channel_number;
            }
        }
    }
    response.status = wifi_decode_sl_status(status);
    wifi_send_response(instance, &response);
}

// On association, a Reconnecting link tries to bring the IP interface back up and becomes
// Connected or Disconnected by the result; a Connected link stays as it is.
void wifi_module_stats_associated(Wifi* instance) {
    switch (instance->state) {
        case WifiBackendStateReconnecting:
            wifi_set_state(instance, wifi_net_tcpip_netif_up(instance) ? WifiBackendStateConnected
                                                                       : WifiBackendStateDisconnected);
            break;
        case WifiBackendStateDisconnected:
            ORVO_LOG_W(kTag, "Association while disconnected");
            break;
        default:
            break;
    }
    // Restarts the 15 s report and queues one report on the loop, so the host learns of the change
    // without waiting a full period.
    orvo_event_loop_timer_start(instance->info_timer, kInfoPeriodMs);
    orvo_event_loop_pend_callback(instance->event_loop, wifi_backend_info_callback, instance);
}

void wifi_module_stats_not_associated(Wifi* instance, uint8_t reason) {
    // Reasons are grouped by the code's own log texts: 1 and 16 move Connected to Reconnecting and
    // take the IP interface down, 2 and 8 and 3 end a reconnect, 6 changes nothing, and any other
    // code is only logged.
    switch (reason) {
        case 1:
        case 16:
            // Only a Connected link starts reconnecting; a link that is Reconnecting or
            // Disconnected stays as it is.
            if (instance->state == WifiBackendStateConnected) {
                wifi_set_state(instance, WifiBackendStateReconnecting);
                wifi_net_tcpip_netif_down(instance);
            }
            ORVO_LOG_D(kTag, "No response from AP, current state: %d", instance->state);
            break;
        case 2:
        case 8:
            if (instance->state == WifiBackendStateReconnecting) {
                ORVO_LOG_W(kTag, "AP credentials were changed, disconnecting");
                wifi_set_state(instance, WifiBackendStateDisconnected);
            } else {
                ORVO_LOG_T(kTag, "Authentication error");
            }
            break;
        case 3:
            if (instance->state == WifiBackendStateReconnecting)
                wifi_set_state(instance, WifiBackendStateDisconnected);
            ORVO_LOG_D(kTag, "AP not found, current state: %d", instance->state);
            break;
        case 6:
            // Follows our own Disconnect request, which has already set the state.
            if (instance->state == WifiBackendStateDisconnected)
                ORVO_LOG_W(kTag, "Deassociation by user request while disconnected");
            break;
        default:
            ORVO_LOG_E(kTag, "BUG: Unhandled reason code 0x%hhX, please report", reason);
            break;
    }
    // Whatever the reason, the periodic report stops, and a single report is queued with the state
    // as it now stands.
    orvo_event_loop_timer_stop(instance->info_timer);
    orvo_event_loop_pend_callback(instance->event_loop, wifi_backend_info_callback, instance);
}

void wifi_module_stats_event_handler(Wifi* instance, const WifiModuleStatsEvent* event) {
    // Only the top four bits of the state code and the low seven bits of the reason code are
    // compared; for example, state_code 0x8A keeps 0x80 and reason_code 0x83 keeps 3.
    const uint8_t state = event->state_code & 0xF0;
    const uint8_t reason = event->reason_code & 0x7F;
    switch (state) {
        case SL_WIFI_MODULE_STATE_ASSOCIATED:
            wifi_module_stats_associated(instance);
            break;
        case SL_WIFI_MODULE_STATE_NOT_ASSOCIATED:
            wifi_module_stats_not_associated(instance, reason);
            break;
        default:
            ORVO_LOG_T(kTag, "Module state: 0x%hhX, reason: 0x%hhX", state, reason);
            break;
    }
}

// Drains every waiting event in one call, each handled to completion on this thread before the
// next.
void wifi_event_queue_callback(OrvoEventLoopObject*, void* context) {
    auto* instance = static_cast<Wifi*>(context);
    WifiEvent event;
    while (orvo_message_queue_get(instance->event_queue, &event, 0) == OrvoStatusOk) {
        switch (event.type) {
            case WifiEventTypeRequestReceived:
                wifi_request_received_event_handler(instance, &event.request_received);
                break;
            case WifiEventTypeScanFinished:
                wifi_scan_finished_event_handler(instance, &event.scan_finished);
                break;
            case WifiEventTypeModuleStats:
                wifi_module_stats_event_handler(instance, &event.module_stats);
                break;
            default:
                // Only the three types above are ever put in the queue, so any other type is
                // fatal.
                orvo_crash("Invalid WifiEventType");
        }
        // Connect requests carry a passphrase: keep no copy of it on the stack.
        memset(&event, 0, sizeof event);
    }
}

// --- other threads: copy into an event and queue it ---

// The link's receive thread. It must never be held for long: while the queue is full the request is
// refused at once with an error answer of its own type.
void wifi_intercom_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* instance = static_cast<Wifi*>(context);
    // A request must be exactly one WifiRequest; the code reads byte 0 as its type, which is the
    // index into the handler table.
    if (size != sizeof(WifiRequest)) {
        ORVO_LOG_W(kTag, "Dropping request of %u bytes", static_cast<unsigned>(size));
        return;
    }
    // An unknown type cannot be answered meaningfully (4 would read as a link-state report).
    if (data[0] >= WifiRequestTypeBackendInfo) {
        ORVO_LOG_W(kTag, "Dropping request of unknown type %u", data[0]);
        return;
    }
    WifiEvent event{};
    event.type = WifiEventTypeRequestReceived;
    memcpy(&event.request_received.request, data, sizeof(WifiRequest));
    // Timeout 0: it never waits for room, so a full queue turns into the refusal below.
    const OrvoStatus status = orvo_message_queue_put(instance->event_queue, &event, 0);
    // The queue holds its own copy; the stack copy, which may hold a passphrase, is wiped at once.
    memset(&event, 0, sizeof event);
    if (status == OrvoStatusOk) return;

    ORVO_LOG_W(kTag, "Busy, request %u refused", data[0]);
    memset(&busy_response, 0, sizeof busy_response);
    // Example: a Connect (type 2) that arrives while three events are waiting gets a response of
    // type 2 with WifiStatusError.
    busy_response.type = data[0];
    busy_response.status = WifiStatusError;
    // Waits at most 100 ms; a failed refusal is only logged, so in that case the host gets no
    // answer to the request.
    if (intercom_tx(instance->intercom, IntercomChannelWifi, &busy_response, sizeof busy_response,
                    kBusyAnswerTimeoutMs) != sizeof busy_response)
        ORVO_LOG_E(kTag, "Failed to refuse request %u", data[0]);
}

// The driver's event thread.
sl_status_t wifi_scan_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* arg) {
    auto* instance = static_cast<Wifi*>(arg);
    sl_status_t status = SL_STATUS_OK;
    sl_status_t result = 0;
    // A fail indication may carry the driver's status in its data; without such data the scan is
    // reported as SL_STATUS_FAIL, and the callback returns 1.
    if (event & SL_WIFI_EVENT_FAIL_INDICATION) {
        status = SL_STATUS_FAIL;
        if (data && data_length >= sizeof status) memcpy(&status, data, sizeof status);
        result = 1;
        event &= ~SL_WIFI_EVENT_FAIL_INDICATION;
    }
    // With the fail bit cleared, only a scan-result event, failed or not, ends the pending scan;
    // other events are ignored.
    if (event != SL_WIFI_SCAN_RESULT_EVENT) return result;
    WifiEvent scan_finished{};
    scan_finished.type = WifiEventTypeScanFinished;
    scan_finished.scan_finished.status = status;
    // Waits for room, which blocks the driver's thread if three events are already queued.
    wifi_put_event(instance, &scan_finished);
    return result;
}

// The driver's event thread.
sl_status_t wifi_stats_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* arg) {
    auto* instance = static_cast<Wifi*>(arg);
    // Failed events and other event kinds are ignored; only a module-state report at least as
    // large as the driver's struct is copied and queued.
    if (event & SL_WIFI_EVENT_FAIL_INDICATION) return 1;
    if (event != SL_WIFI_STATS_MODULE_STATE_EVENT) return 0;
    if (!data || data_length < sizeof(sl_wifi_module_state_stats_response_t)) return 0;
    sl_wifi_module_state_stats_response_t stats;
    memcpy(&stats, data, sizeof stats);
    WifiEvent module_stats{};
    module_stats.type = WifiEventTypeModuleStats;
    module_stats.module_stats.state_code = stats.state_code;
    module_stats.module_stats.reason_code = stats.reason_code;
    wifi_put_event(instance, &module_stats);
    return 0;
}

// --- start-up ---

sl_status_t wifi_init_driver(Wifi* instance) {
    // Each step returns at the first failure; on success the scan and stats callbacks are
    // registered with this instance, and the IP interface is set up with the module's MAC address.
    sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &wifi_config_client, nullptr, nullptr);
    if (status != SL_STATUS_OK) return status;
    status = sl_wifi_set_advanced_client_configuration(SL_WIFI_CLIENT_2_4GHZ_INTERFACE,
                                                       &wifi_advanced_client_configuration);
    if (status != SL_STATUS_OK) return status;
    status = sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, wifi_scan_callback, instance);
    if (status != SL_STATUS_OK) return status;
    status = sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, wifi_stats_callback, instance);
    if (status != SL_STATUS_OK) return status;
    sl_mac_address_t mac{};
    status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &mac);
    if (status != SL_STATUS_OK) return status;
    wifi_net_tcpip_init(instance, &mac);
    return SL_STATUS_OK;
}

Wifi* wifi_alloc() {
    // calloc zeroes every field, so scan_in_progress starts false.
    auto* instance = static_cast<Wifi*>(calloc(1, sizeof(Wifi)));
    instance->state = WifiBackendStateDisconnected;
    instance->event_loop = orvo_event_loop_alloc();
    instance->event_queue = orvo_message_queue_alloc(kEventQueueSize, sizeof(WifiEvent));
    instance->event_pubsub = orvo_pubsub_alloc();
    instance->info_timer = orvo_event_loop_timer_alloc(instance->event_loop, wifi_backend_info_callback,
                                                       OrvoEventLoopTimerTypePeriodic, instance);

    instance->intercom = static_cast<Intercom*>(orvo_record_open("intercom"));
    instance->tcpip_lock = orvo_semaphore_alloc(1, 0);
    instance->ip6_addr_valid = orvo_semaphore_alloc(1, 0);

    // The interface is added to the IP stack below: it must run first.
    orvo_record_open("network");

    // The queue is subscribed before any callback that fills it is installed, whether the link
    // callback below or the driver's callbacks in wifi_init_driver.
    orvo_event_loop_subscribe_message_queue(instance->event_loop, instance->event_queue, OrvoEventLoopEventIn,
                                            wifi_event_queue_callback, instance);
    intercom_set_rx_callback(instance->intercom, IntercomChannelWifi, wifi_intercom_rx_callback, instance);
    intercom_set_rx_callback(instance->intercom, IntercomChannelWifiData, wifi_net_intercom_rx_callback,
                             instance);

    // A driver start-up failure is only logged; the service still runs its loop.
    const sl_status_t status = wifi_init_driver(instance);
    if (status != SL_STATUS_OK)
        ORVO_LOG_E(kTag, "Failed to initialise Wifi: %lX", static_cast<unsigned long>(status));

    // Created whatever the outcome: other services wait on it only for the driver start to be attempted.
    orvo_record_create("wifi", instance->event_pubsub);
    return instance;
}

}  // namespace

// Runs the event loop on this thread; every event and the periodic report are handled through it.
extern "C" int32_t wifi_srv(void*) {
    Wifi* instance = wifi_alloc();
    orvo_event_loop_run(instance->event_loop);
    return 0;
}
