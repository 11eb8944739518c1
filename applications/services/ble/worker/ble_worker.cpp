/*
 * Runs the BLE side of the device on one worker thread. Radio callbacks arrive on the driver
 * thread; each copies its event into the single BleWorker and sets a thread flag, and
 * ble_worker_thread_callback handles the set flags once per wake-up. The worker holds the
 * connection state, the payload size derived from the MTU, the bond, and a 32-entry table that
 * maps attribute handles back to a service and characteristic, filled by
 * ble_worker_register_service. Phone writes go into the characteristic and the service's run queue
 * and are answered later through ble_worker_receive_confirm. Host data leaves through
 * ble_worker_send in payload-sized chunks, paced by two semaphores. ble_worker_init must run
 * first, and no callback flag reaches the thread before ble_worker_start.
 */
#include "ble_worker.h"

#include <stdlib.h>
#include <string.h>

#include "ble_advertise.h"
#include "ble_security.h"
#include "ble_worker_util.h"
#include "orvo/core/check.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"
#include "orvo/core/mutex.h"
#include "orvo/core/semaphore.h"
#include "orvo/core/thread.h"
#include "rsi_ble_apis.h"

namespace {

constexpr const char* kTag = "BleWorker";
constexpr const char* kSecurityTag = "BleSecurity";  // the bonds belong to the security module
constexpr const char* kDefaultName = "Tavibox";
// Payload size used until an MTU event arrives, and again after every disconnect.
constexpr uint16_t kDefaultPayload = 237;
// Floor for the phone's MTU in handle_mtu, which makes 23 - 3 = 20 the smallest payload.
constexpr uint16_t kMinimumMtu = 23;
// How long send_chunk waits for an indication confirmation or for a notification turn.
constexpr uint32_t kSendTimeoutMs = 2000;
// Capacity of service_dict. Each characteristic value takes one entry, and each notify or indicate
// descriptor takes one more, so the five services in service_config use 15 entries when all are
// registered.
constexpr size_t kMaxHandles = 32;
// Retry limit for the data-length and PHY requests. The post-increment test allows 3 retries after
// the first attempt.
constexpr uint32_t kMaxRetries = 3;
// A write to this handle only adds a log line; it is then handled like any other write.
constexpr uint16_t kCccdSubscribeHandle = 0x001D;

// One bit per event, so several events can be pending at once. BLEWorkerEvtAll is the OR of every
// bit and is the mask the thread waits on.
enum BleWorkerEvt : uint32_t {
    BLEWorkerEvtExit = 0x1,
    BLEWorkerEvtAdvReport = 0x2,
    BLEWorkerEvtConnected = 0x4,
    BLEWorkerEvtDisconnected = 0x8,
    BLEWorkerEvtPhyUpdateComplete = 0x10,
    BLEWorkerEvtConnUpdate = 0x20,
    BLEWorkerEvtDataLengthChange = 0x40,
    BLEWorkerEvtReceveRemoteFeatures = 0x80,
    BLEWorkerEvtMoreDataReq = 0x100,
    BLEWorkerEvtWrite = 0x200,
    BLEWorkerEvtDataTransmit = 0x400,
    BLEWorkerEvtMtu = 0x800,
    BLEWorkerEvtIndicateConfirm = 0x1000,
    BLEWorkerSmpResponse = 0x2000,
    BLEWorkerSmpEncryptStarted = 0x4000,
    BLEWorkerSmpLtkRequest = 0x8000,
    BLEWorkerSmpSecurityKeys = 0x10000,
    BLEWorkerEvtAll = 0x1FFFF,
};

// char_index selects the characteristic in service->chars. A characteristic's value handle and its
// descriptor handle each get their own entry, both pointing at the same index.
struct BleServiceEntry {
    uint16_t handle;  // 0: free
    BleServiceObject* service;
    uint16_t char_index;
};

struct BleWorker {
    OrvoThread* thread;
    OrvoSemaphore* indication_sem;
    OrvoSemaphore* notification_sem;
    // Nonzero only after privacy was set up for a bond. It selects RPA advertising and the
    // stored-key LTK reply.
    uint8_t pairing_info_available;
    bool connected;
    BleWorkerState state;
    uint16_t max_payload_size;
    uint8_t device_found;
    // Set once the connection-parameter request has been sent, and cleared on disconnect.
    uint8_t conn_params_updated;
    char str_remote_address[BLE_ADDRESS_TEXT_SIZE];
    uint8_t remote_dev_address[RSI_DEV_ADDR_LEN];
    // These fields hold the last event of each kind, written by a callback and read by the thread.
    // A second event that arrives before the thread runs replaces the first.
    rsi_ble_event_phy_update_t app_phy_update_complete;
    rsi_ble_event_data_length_update_t data_length_update;
    rsi_ble_event_conn_update_t event_conn_update_complete;
    rsi_ble_event_remote_features_t remote_dev_feature;
    rsi_ble_event_write_t app_ble_write_event;
    rsi_ble_event_mtu_t app_ble_mtu_event;
    rsi_bt_event_smp_resp_t rsi_bt_event_smp_resp;
    rsi_bt_event_le_ltk_request_t ble_ltk_req;
    rsi_bt_event_encryption_enabled_t encryption_event;
    rsi_bt_event_le_security_keys_t keys_event;
    // Heap copy of the stored bond, owned by the worker and shared with the security functions.
    BleSecurityData* security_data;
    // A pairing under way collects the new phone's keys here; the stored bond changes only once both parts
    // arrived, so it never mixes two phones and a failed pairing leaves it as it was.
    BleSecurityData pending_bond;
    bool pairing_in_progress;
    // Which halves of pending_bond have arrived during the current pairing.
    bool pending_ltk, pending_irk;
    BleAdvertiseContext* advertise;
    // Free entries hold handle 0; map_handle fills them in order.
    BleServiceEntry service_dict[kMaxHandles];
    BleConnectionStateChanged on_connection_changed_cb;
    void* on_connection_changed_ctx;
    // Worker thread alive: callbacks only raise flags then.
    volatile bool running;
    volatile bool stopping;
    // Both retry counters are per connection and are reset in handle_connected.
    uint32_t data_length_retries;
    uint32_t phy_retries;
};

// The only worker. The callbacks and every handler reach it through this pointer, so it is set
// before the callbacks are registered.
BleWorker* ble_worker_instance = nullptr;

// Drops flags while the thread is not running. Events before ble_worker_start or after the thread
// exits are lost, even though their callbacks still copy the event data.
void raise(uint32_t flags) {
    BleWorker* w = ble_worker_instance;
    if (w && w->running) orvo_thread_flags_set(orvo_thread_get_id(w->thread), flags);
}

// Keeps the raw 6-byte address for radio calls and its text form for logs and the connection
// callback.
void set_remote(const uint8_t* address) {
    memcpy(ble_worker_instance->remote_dev_address, address, RSI_DEV_ADDR_LEN);
    rsi_6byte_dev_address_to_ascii(reinterpret_cast<uint8_t*>(ble_worker_instance->str_remote_address),
                                   address);
}

// --- NWP callbacks, on the driver thread: copy, raise ---

void on_adv_report(const uint8_t*, uint16_t) {
    ORVO_LOG_W(kTag, "ble_worker_on_adv_report_event");
}
void on_connect(rsi_ble_event_conn_status_t* event) {
    if (!ble_worker_instance) return;
    set_remote(event->dev_addr);
    raise(BLEWorkerEvtConnected);
}
void on_enhance_connect(rsi_ble_event_enhance_conn_status_t* event) {
    if (!ble_worker_instance) return;
    set_remote(event->dev_addr);
    raise(BLEWorkerEvtConnected);
}
void on_disconnect(rsi_ble_event_disconnect_t* event, uint16_t) {
    if (!ble_worker_instance) return;
    set_remote(event->dev_addr);
    raise(BLEWorkerEvtDisconnected);
}
void on_phy_update(rsi_ble_event_phy_update_t* event) {
    if (!ble_worker_instance) return;
    ble_worker_instance->app_phy_update_complete = *event;
    raise(BLEWorkerEvtPhyUpdateComplete);
}
void on_conn_update(rsi_ble_event_conn_update_t* event, uint16_t) {
    if (!ble_worker_instance) return;
    ble_worker_instance->event_conn_update_complete = *event;
    raise(BLEWorkerEvtConnUpdate);
}
void on_remote_features(rsi_ble_event_remote_features_t* event) {
    if (!ble_worker_instance) return;
    ble_worker_instance->remote_dev_feature = *event;
    raise(BLEWorkerEvtReceveRemoteFeatures);
}
// No instance check is needed here, because raise makes its own.
void on_more_data(rsi_ble_event_le_dev_buf_ind_t*) {
    raise(BLEWorkerEvtMoreDataReq);
}
void on_data_length(rsi_ble_event_data_length_update_t* event) {
    if (!ble_worker_instance) return;
    ble_worker_instance->data_length_update = *event;
    raise(BLEWorkerEvtDataLengthChange);
}
void on_write(uint16_t, rsi_ble_event_write_t* event) {
    if (!ble_worker_instance) return;
    ble_worker_instance->app_ble_write_event = *event;
    raise(BLEWorkerEvtWrite);
}
void on_mtu(rsi_ble_event_mtu_t* event) {
    if (!ble_worker_instance) return;
    ble_worker_instance->app_ble_mtu_event = *event;
    raise(BLEWorkerEvtMtu);
}
// Every confirmation, failed or not, releases the indicate that send_chunk is waiting on.
void on_indication_confirmation(uint16_t status, rsi_ble_set_att_resp_t*) {
    if (status != 0) ORVO_LOG_W(kTag, "Indicate_CB: %d", status);
    raise(BLEWorkerEvtIndicateConfirm);
}
void on_smp_request(rsi_bt_event_smp_resp_t*) {
    ORVO_LOG_W(kTag, "rsi_ble_on_smp_request");
}
void on_smp_response(rsi_bt_event_smp_resp_t* event) {
    if (!ble_worker_instance) return;
    ble_worker_instance->rsi_bt_event_smp_resp = *event;
    raise(BLEWorkerSmpResponse);
}
void on_smp_failed(uint16_t status, rsi_bt_event_smp_failed_t*) {
    ORVO_LOG_W(kTag, "rsi_ble_on_smp_failed status: %X", status);
}
// The encryption event carries the LTK half of a bond; handle_encrypt_started keeps it only during
// a pairing.
void on_encrypt(uint16_t, rsi_bt_event_encryption_enabled_t* event) {
    if (!ble_worker_instance) return;
    ble_worker_instance->encryption_event = *event;
    raise(BLEWorkerSmpEncryptStarted);
}
void on_ltk_request(rsi_bt_event_le_ltk_request_t* event) {
    if (!ble_worker_instance) return;
    ble_worker_instance->ble_ltk_req = *event;
    raise(BLEWorkerSmpLtkRequest);
}
void on_security_keys(rsi_bt_event_le_security_keys_t* event) {
    if (!ble_worker_instance) return;
    ble_worker_instance->keys_event = *event;
    raise(BLEWorkerSmpSecurityKeys);
}

// --- advertising ---

bool start_advertising(bool rpa_enabled) {
    // With a bond in use, advertising passes the bond's identity address type and address plus the
    // RPA option values; without one, those arguments are zero or null. The advertising data is
    // set first from the current name, and a failure there is only logged.
    BleWorker* w = ble_worker_instance;
    const rsi_bt_event_le_security_keys_t& key = w->security_data->irk;
    uint8_t data[BLE_ADVERTISE_DATA_SIZE];
    const uint8_t size = ble_advertise_get(w->advertise, data);
    if (rsi_ble_set_advertise_data(data, size) != 0) ORVO_LOG_W(kTag, "Failed to set advertise data");
    const int32_t status = rsi_ble_start_advertising_with_values(
        1, rpa_enabled ? 0x84 : 0x80, 0, rpa_enabled ? key.Identity_addr_type : 0,
        rpa_enabled ? key.Identity_addr : nullptr, 0x100, 0x200, rpa_enabled ? 3 : 0, 7);
    if (status != 0) {
        ORVO_LOG_W(kTag, "Failed to start advertising, error code : 0x%08lx",
                   static_cast<unsigned long>(status));
        return false;
    }
    ORVO_LOG_I(kTag, "Start advertising...");
    return true;
}

void stop_advertising() {
    BleWorker* w = ble_worker_instance;
    // A connected phone is dropped first, so this also ends the link.
    if (w->connected) {
        const int32_t status = rsi_ble_disconnect(w->remote_dev_address);
        if (status != 0)
            ORVO_LOG_W(kTag, "Failed to disconnect, error code : 0x%08lx",
                       static_cast<unsigned long>(status));
        else
            ORVO_LOG_I(kTag, "Disconnected");
    }
    const int32_t status = rsi_ble_stop_advertising();
    if (status != 0)
        ORVO_LOG_W(kTag, "Failed to stop advertising, error code : 0x%08lx",
                   static_cast<unsigned long>(status));
    else
        ORVO_LOG_I(kTag, "Stop advertising...");
}

// --- flag handlers ---

void request_phy() {
    BleWorker* w = ble_worker_instance;
    // Requests the same PHY value for transmit and receive. Unsupported-feature errors are final.
    // Other errors retry by raising the data-length flag, whose handler waits and then calls this
    // again.
    const int32_t status = rsi_ble_setphy(w->remote_dev_address, 0x02, 0x02, 0);
    if (status == 0) return;
    ORVO_LOG_W(kTag, "Failed to set phy, error code : 0x%08lx", static_cast<unsigned long>(status));
    if (status != RSI_BLE_ERROR_UNSUPPORTED_FEATURE && w->phy_retries++ < kMaxRetries)
        raise(BLEWorkerEvtDataLengthChange);
}

// Tests bit 0 of the second byte of the phone's last remote-features event.
bool phone_has_2m() {
    return ble_worker_instance->remote_dev_feature.remote_features[1] & 0x01;
}

void handle_connected() {
    BleWorker* w = ble_worker_instance;
    ORVO_LOG_I(kTag, "Connected, str_remote_address : %s", w->str_remote_address);
    w->state = BleWorkerStateConnected;
    // The retry budgets start fresh for each connection.
    w->data_length_retries = w->phy_retries = 0;
    // Requests an MTU of 240. The phone's answer arrives as an MTU event, which sets
    // max_payload_size.
    int32_t status = rsi_ble_mtu_exchange_event(w->remote_dev_address, 240);
    if (status != 0)
        ORVO_LOG_W(kTag, "MTU request cmd failed with error code = 0x%08lx",
                   static_cast<unsigned long>(status));
    else
        ORVO_LOG_I(kTag, "MTU sent");
    // Once per connection: a refusal is logged, not repeated.
    if (!w->conn_params_updated) {
        status = rsi_ble_conn_params_update(w->remote_dev_address, 8, 8, 0, 2000);
        if (status != 0)
            ORVO_LOG_W(kTag, "Failed to update connection parameters, error code : 0x%08lx",
                       static_cast<unsigned long>(status));
        w->conn_params_updated = 1;
    }
    w->connected = true;
    // The callback receives the phone's address as text.
    if (w->on_connection_changed_cb)
        w->on_connection_changed_cb(w->on_connection_changed_ctx, true,
                                    reinterpret_cast<const uint8_t*>(w->str_remote_address));
}

void handle_disconnected() {
    BleWorker* w = ble_worker_instance;
    ORVO_LOG_I(kTag, "Disconnected, str_remote_address : %s", w->str_remote_address);
    w->device_found = 0;
    w->conn_params_updated = 0;
    w->connected = false;
    // The payload size returns to the default until the next connection's MTU exchange.
    w->max_payload_size = kDefaultPayload;
    if (w->pairing_in_progress) {
        // The phone left in the middle of a pairing: the stored bond stays.
        w->pairing_in_progress = false;
        memset(&w->pending_bond, 0, sizeof w->pending_bond);
    }
    // Subscriptions do not carry over: every mapped characteristic's CCCD value goes back to 0
    // under its service lock. A service whose lock fails keeps its value.
    for (BleServiceEntry& entry : w->service_dict) {
        if (!entry.handle) continue;
        if (!ble_service_lock(entry.service)) continue;
        ble_characteristic_set_cccd_value(entry.service->chars[entry.char_index], 0);
        ble_service_unlock(entry.service);
    }
    // Advertising restarts at once, with RPA when a bond is in use; if it fails to start, the
    // state becomes BleWorkerStateError.
    w->state = start_advertising(w->pairing_info_available) ? BleWorkerStateAdvertising : BleWorkerStateError;
    // The address is cleared before the callback, so the disconnect callback receives an empty
    // string.
    memset(w->str_remote_address, 0, sizeof w->str_remote_address);
    if (w->on_connection_changed_cb)
        w->on_connection_changed_cb(w->on_connection_changed_ctx, false,
                                    reinterpret_cast<const uint8_t*>(w->str_remote_address));
}

void handle_remote_features() {
    BleWorker* w = ble_worker_instance;
    const uint8_t* features = w->remote_dev_feature.remote_features;
    ORVO_LOG_I(kTag, "Feature received is 0x%04X", features[0] | (features[1] << 8));
    // When bit 0x20 of the first feature byte is set, the data length is requested first (251
    // octets and a time of 17040), and the PHY request waits for the data-length event. Otherwise
    // the PHY is requested at once if the phone has the 2M bit.
    if (features[0] & 0x20) {
        const int32_t status = rsi_ble_set_data_len(w->remote_dev_address, 251, 17040);
        if (status != 0) {
            ORVO_LOG_W(kTag, "Failed to set data length, error code : 0x%08lx",
                       static_cast<unsigned long>(status));
            // A failed request retries by raising this same flag, at most kMaxRetries times.
            if (w->data_length_retries++ < kMaxRetries) raise(BLEWorkerEvtReceveRemoteFeatures);
        }
    } else if (phone_has_2m()) {
        request_phy();
    }
}

void handle_data_length() {
    const rsi_ble_event_data_length_update_t& e = ble_worker_instance->data_length_update;
    ORVO_LOG_I(kTag, "Max_tx_octets: %d\r\nMax_tx_time: %d\r\nMax_rx_octets: %d\r\nMax_rx_time: %d",
               e.MaxTxOctets, e.MaxTxTime, e.MaxRxOctets, e.MaxRxTime);
    if (phone_has_2m()) {
        // Blocks the worker thread for 500 ticks before the PHY request; no other flag is handled
        // meanwhile.
        orvo_delay_tick(500);
        request_phy();
    }
}

void handle_mtu() {
    BleWorker* w = ble_worker_instance;
    const uint16_t mtu = w->app_ble_mtu_event.mtu_size;
    ORVO_LOG_I(kTag, "MTU size received from remote device(%s) is %u", w->str_remote_address, mtu);
    // A phone's MTU below the minimum counts as the minimum: the payload size never underflows.
    w->max_payload_size = static_cast<uint16_t>((mtu < kMinimumMtu ? kMinimumMtu : mtu) - 3);
    // For example, an MTU of 240 gives 237, the default payload, and an MTU of 10 counts as 23 and
    // gives 20.
    ORVO_LOG_I(kTag, "Max payload size: %u", w->max_payload_size);
    // Sets this phone's notify buffer mode and count, both to 1. Notifications are then paced by
    // notification_sem and the more-data event.
    const int32_t status = rsi_ble_set_wo_resp_notify_buf_info(w->remote_dev_address, 1, 1);
    if (status != 0)
        ORVO_LOG_W(kTag, "Failed to set the buffer configuration mode, error: 0x%08lx",
                   static_cast<unsigned long>(status));
    else
        ORVO_LOG_I(kTag,
                   "Buffer configuration done for notify and set_att cmds buf mode = %d , max buff count =%d",
                   1, 1);
}

// Linear search over all 32 entries; the first match wins.
BleServiceEntry* find_entry(uint16_t handle) {
    for (BleServiceEntry& entry : ble_worker_instance->service_dict)
        if (entry.handle == handle) return &entry;
    return nullptr;
}

// An error_code of 0 sends a plain write response; any other code sends an ATT error response for
// handle carrying that code.
void answer_write_now(uint8_t error_code, uint16_t handle) {
    BleWorker* w = ble_worker_instance;
    const int32_t status = error_code == 0
                               ? rsi_ble_gatt_write_response(w->remote_dev_address, 0)
                               : rsi_ble_att_error_response(w->remote_dev_address, handle, 0x12, error_code);
    if (status != 0) ORVO_LOG_W(kTag, "Recv fail %08lX", static_cast<unsigned long>(status));
}

void handle_write() {
    BleWorker* w = ble_worker_instance;
    const rsi_ble_event_write_t& event = w->app_ble_write_event;
    // Only pkt_type 2 goes further. Types 3 and 4 are logged, and any other type is dropped
    // without an answer.
    if (event.pkt_type == 3) {
        ORVO_LOG_I(kTag, "Notification event");
        return;
    }
    if (event.pkt_type == 4) {
        ORVO_LOG_I(kTag, "Indication event");
        return;
    }
    if (event.pkt_type != 2) return;
    // The handle bytes are little-endian: {0x1D, 0x00} gives 0x001D.
    const uint16_t handle = static_cast<uint16_t>(event.handle[0] | (event.handle[1] << 8));
    if (handle == kCccdSubscribeHandle) ORVO_LOG_W(kTag, "Subscribed!");
    BleServiceEntry* entry = find_entry(handle);
    if (!entry) {
        ORVO_LOG_W(kTag, "Not found: %04X", handle);
        // Writes to unmapped handles are answered as successful and their data is dropped.
        answer_write_now(0, handle);
        return;
    }
    if (!ble_service_lock(entry->service)) {
        ORVO_LOG_W(kTag, "Service lock failed for %04X", handle);
        answer_write_now(0x0E, handle);  // unlikely error: the phone may try again
        return;
    }
    BleCharacteristicObject* ch = entry->service->chars[entry->char_index];
    // A write to the CCCD takes its first byte as the new value, or 0 when the write is empty.
    if (ble_characteristic_is_cccd_handle(ch, handle)) {
        ble_characteristic_set_cccd_value(ch, event.length ? event.att_value[0] : 0);
        ble_service_unlock(entry->service);
        answer_write_now(0, handle);  // a subscription is the device's own business: answered at once
        return;
    }
    // ble_characteristic_accepts rules on the length for this characteristic, and the size check
    // keeps the copy within att_value.
    if (!ble_characteristic_accepts(ch, event.length) || event.length > sizeof event.att_value) {
        ble_service_unlock(entry->service);
        answer_write_now(0x0D, handle);  // invalid attribute value length
        return;
    }
    // Stores the value and queues the service's run. The phone waits for its answer until
    // ble_worker_receive_confirm sends it.
    ble_characteristic_set_data(ch, event.att_value, event.length);
    ble_service_enqueue_run(entry->service);
    ble_service_unlock(entry->service);
    // Answered when the host acknowledges the value.
}

void save_bond() {
    if (ble_security_save_data(ble_worker_instance->security_data))
        ORVO_LOG_I(kTag, "Security data saved");
    else
        ORVO_LOG_W(kTag, "Failed to save Security");
}

void handle_smp_response() {
    BleWorker* w = ble_worker_instance;
    ORVO_LOG_I(kTag, "BLEWorkerSmpResponse");
    // Accepts the pairing with arguments 3 and 1. Only when that succeeds does a pairing begin,
    // with pending_bond and both arrival marks cleared.
    const int32_t status = rsi_ble_smp_pair_response(w->remote_dev_address, 3, 1);
    if (status != 0) {
        ORVO_LOG_W(kTag, "Passkey Status: %lX", static_cast<unsigned long>(status));
        return;
    }
    memset(&w->pending_bond, 0, sizeof w->pending_bond);
    w->pairing_in_progress = true;
    w->pending_ltk = w->pending_irk = false;
}

// Both halves of a new bond are in: it replaces the stored one whole.
void complete_pairing() {
    BleWorker* w = ble_worker_instance;
    // Runs only once both halves have arrived, whichever one came last.
    if (!w->pairing_in_progress || !w->pending_ltk || !w->pending_irk) return;
    w->pairing_in_progress = false;
    // The old resolving-list entry is cleared before the new bond replaces security_data.
    ble_security_rpa_disable();
    *w->security_data = w->pending_bond;
    memset(&w->pending_bond, 0, sizeof w->pending_bond);
    rsi_ble_set_local_irk_value(w->security_data->irk.local_irk);
    const bool privacy = ble_security_rpa_enable(w->security_data);
    // The bond is saved even when privacy setup fails; pairing_info_available is then 0.
    w->pairing_info_available = privacy ? 1 : 0;
    save_bond();
}

void handle_encrypt_started() {
    BleWorker* w = ble_worker_instance;
    ORVO_LOG_I(kTag, "BLEWorkerSmpEncryptStarted");
    if (!w->pairing_in_progress) return;  // a bonded phone came back: nothing new to keep
    w->pending_bond.ltk = w->encryption_event;
    w->pending_ltk = true;
    complete_pairing();
}

void handle_security_keys() {
    BleWorker* w = ble_worker_instance;
    ORVO_LOG_I(kTag, "BLEWorkerSmpSecurityKeys");
    if (!w->pairing_in_progress) return;
    w->pending_bond.irk = w->keys_event;
    w->pending_irk = true;
    complete_pairing();
}

void handle_ltk_request() {
    BleWorker* w = ble_worker_instance;
    ORVO_LOG_I(kTag, "BLEWorkerSmpLtkRequest");
    // With a bond in use, the reply carries the stored LTK, and its type byte ORs 1, ltk.enabled
    // and sc_enable shifted to bit 7: enabled 1 and sc_enable 1 give 0x81. Without a bond, the
    // reply has type 0 and no key.
    if (w->pairing_info_available) {
        const rsi_bt_event_encryption_enabled_t& ltk = w->security_data->ltk;
        const uint8_t type = static_cast<uint8_t>(1 | ltk.enabled | (ltk.sc_enable << 7));
        const int32_t status = rsi_ble_ltk_req_reply(w->remote_dev_address, type, ltk.localltk);
        if (status != 0)
            ORVO_LOG_W(kTag, "ltk req reply cmd failed with reason = %lx",
                       static_cast<unsigned long>(status));
        ORVO_LOG_I(kTag, "Paired device");
    } else {
        ORVO_LOG_I(kTag, "Not paired device");
        const int32_t status = rsi_ble_ltk_req_reply(w->remote_dev_address, 0, nullptr);
        if (status != 0)
            ORVO_LOG_W(kTag, "ltk negative req reply cmd failed with reason = %lx \n",
                       static_cast<unsigned long>(status));
    }
}

int32_t ble_worker_thread_callback(void*) {
    BleWorker* w = ble_worker_instance;
    ORVO_LOG_D(kTag, "Worker Thread Start");
    for (;;) {
        // Waits for any worker bit; every bit that is set is handled in this single pass, in the
        // order below.
        const uint32_t flags = orvo_thread_flags_wait(BLEWorkerEvtAll, OrvoFlagWaitAny, OrvoWaitForever);
        // An error result from the wait is skipped rather than read as flags.
        if (flags & OrvoFlagError) continue;
        if (flags & BLEWorkerEvtConnected) handle_connected();
        if (flags & BLEWorkerEvtDisconnected) handle_disconnected();
        if (flags & BLEWorkerEvtReceveRemoteFeatures) handle_remote_features();
        if (flags & BLEWorkerEvtDataLengthChange) handle_data_length();
        if (flags & BLEWorkerEvtPhyUpdateComplete)
            ORVO_LOG_I(kTag, "Tx Phy rate = 0x%x  and Rx Phy rate = 0x%x", w->app_phy_update_complete.TxPhy,
                       w->app_phy_update_complete.RxPhy);
        if (flags & BLEWorkerEvtConnUpdate)
            ORVO_LOG_I(kTag,
                       "Connection parameters update completed \r\n Connection interval = %d, Latency = %d, "
                       "Supervision Timeout = %d",
                       w->event_conn_update_complete.conn_interval,
                       w->event_conn_update_complete.conn_latency, w->event_conn_update_complete.timeout);
        if (flags & BLEWorkerEvtMtu) handle_mtu();
        if (flags & BLEWorkerEvtWrite) handle_write();
        // The radio has buffer room again, so the notification turn goes back to send_chunk.
        if (flags & BLEWorkerEvtMoreDataReq) orvo_semaphore_release(w->notification_sem);
        // Exit is tested after the connection, write and more-data flags but before the last five,
        // so a confirmation or pairing flag that arrives in the same wake-up as Exit is dropped.
        if (flags & BLEWorkerEvtExit) {
            stop_advertising();
            w->state = BleWorkerStateIdle;
            w->connected = false;
            break;
        }
        if (flags & BLEWorkerEvtIndicateConfirm) orvo_semaphore_release(w->indication_sem);
        if (flags & BLEWorkerSmpResponse) handle_smp_response();
        if (flags & BLEWorkerSmpEncryptStarted) handle_encrypt_started();
        if (flags & BLEWorkerSmpLtkRequest) handle_ltk_request();
        if (flags & BLEWorkerSmpSecurityKeys) handle_security_keys();
    }
    // ble_worker_stop clears this again after the join; from here on, raise drops all flags.
    w->running = false;
    return 0;
}

// Scans handles 1 to 30 for an attribute whose data is 2, 16 or 32 bytes long, then reads the next
// handle. A 5-byte value there gives the value handle in bytes 1-2 and the UUID in bytes 3-4, both
// little-endian. The first one with UUID 0x2A01 gets its value set to {0xC0, 0x00}, and the scan
// stops.
void find_appearance() {
    rsi_ble_resp_local_att_value_t value;
    for (uint16_t handle = 1; handle <= 30; ++handle) {
        if (rsi_ble_get_local_att_value(handle, &value) != 0) {
            ORVO_LOG_D(kTag, "Take next handle");
            continue;
        }
        if (value.data_len != 2 && value.data_len != 16 && value.data_len != 32) continue;
        // A service declaration: the attribute after it declares its first characteristic.
        if (rsi_ble_get_local_att_value(static_cast<uint16_t>(handle + 1), &value) != 0 ||
            value.data_len != 5)
            continue;
        const uint16_t value_handle = static_cast<uint16_t>(value.data[1] | (value.data[2] << 8));
        const uint16_t uuid = static_cast<uint16_t>(value.data[3] | (value.data[4] << 8));
        if (uuid == 0x2A01) {
            const uint8_t appearance[2] = {0xC0, 0x00};
            rsi_ble_set_local_att_value(value_handle, sizeof appearance, appearance);
            break;
        }
    }
    ORVO_LOG_D(kTag, "Exit");
}

void ble_hw_config() {
    BleWorker* w = ble_worker_instance;
    // Stays zero if the read fails; these same bytes are later set as the random address.
    uint8_t address[RSI_DEV_ADDR_LEN] = {};
    char text[BLE_ADDRESS_TEXT_SIZE] = {};
    if (rsi_bt_get_local_device_address(address) != 0) ORVO_LOG_W(kTag, "Failed to read the local address");
    rsi_6byte_dev_address_to_ascii(reinterpret_cast<uint8_t*>(text), address);
    ORVO_LOG_I(kTag, "Local device address %s", text);
    // Registers every callback above with the radio, so from here on they may fire.
    rsi_ble_gap_register_callbacks(on_adv_report, on_connect, on_disconnect, on_phy_update, on_conn_update,
                                   on_enhance_connect);
    rsi_ble_gap_extended_register_callbacks(on_remote_features, on_more_data, on_data_length);
    rsi_ble_smp_register_callbacks(on_smp_request, on_smp_response, on_smp_failed, on_encrypt, on_ltk_request,
                                   on_security_keys);
    rsi_ble_gatt_register_callbacks(on_write, on_mtu, on_indication_confirmation);
    if (rsi_bt_set_local_name(reinterpret_cast<const uint8_t*>(kDefaultName)) != 0)
        ORVO_LOG_W(kTag, "Failed to set the device name");
    ble_advertise_log(w->advertise);
    // Loads the bond and sets up privacy; pairing_info_available follows the result.
    w->pairing_info_available = ble_security_init(w->security_data) ? 1 : 0;
    const int32_t status = rsi_ble_set_random_address_with_value(address);
    if (status != 0) ORVO_LOG_W(kTag, "Failed to set address: %08lX", static_cast<unsigned long>(status));
}

// Data longer than RSI_DEV_ATT_LEN is cut to that length, and a failed add is only logged.
void add_attribute(void* service_handler, uint16_t handle, const uuid_t& uuid, uint8_t property,
                   const uint8_t* data, uint16_t length) {
    rsi_ble_req_add_att_t request{};
    request.serv_handler = service_handler;
    request.handle = handle;
    request.att_uuid = uuid;
    request.property = property;
    request.config_bitmap = 0x10;
    request.data_len = length > RSI_DEV_ATT_LEN ? RSI_DEV_ATT_LEN : length;
    if (request.data_len) memcpy(request.data, data, request.data_len);
    const int32_t status = rsi_ble_add_attribute(&request);
    if (status != 0) ORVO_LOG_W(kTag, "Status: %04lX", static_cast<unsigned long>(status));
}

// Takes the first free entry. When all 32 are in use, the mapping is dropped with an error log and
// writes to that handle go unmatched.
void map_handle(uint16_t handle, BleServiceObject* service, uint16_t index) {
    for (BleServiceEntry& entry : ble_worker_instance->service_dict) {
        if (entry.handle) continue;
        entry = {handle, service, index};
        return;
    }
    ORVO_LOG_E(kTag, "Handle table full");
}

// Waits for `sem` without keeping stale releases from an earlier exchange.
void drain(OrvoSemaphore* sem) {
    // Takes each pending release without blocking (timeout 0) until none is left.
    while (orvo_semaphore_acquire(sem, 0) == OrvoStatusOk) {
    }
}

// Sends one chunk; false when the connection should be given up on.
bool send_chunk(uint16_t handle, uint16_t size, const uint8_t* data, uint16_t cccd_value) {
    BleWorker* w = ble_worker_instance;
    int32_t status = 0;
    // Bit 0x2 of the CCCD value selects indications and takes precedence over bit 0x1, which
    // selects notifications.
    if (w->connected && (cccd_value & 0x2)) {
        // Old confirmations from an earlier timeout are emptied first, so the wait below matches
        // this indicate.
        drain(w->indication_sem);
        status = rsi_ble_indicate_value(w->remote_dev_address, handle, size, data);
        if (status == 0 && orvo_semaphore_acquire(w->indication_sem, kSendTimeoutMs) != OrvoStatusOk) {
            // A phone that never confirms holds the ATT channel: end the connection rather than stall.
            ORVO_LOG_W(kTag, "Indication not confirmed for %04X", handle);
            rsi_ble_disconnect(w->remote_dev_address);
            return false;
        }
    } else if (w->connected && (cccd_value & 0x1)) {
        // A timed-out wait is only logged, and the notify is attempted anyway.
        if (orvo_semaphore_acquire(w->notification_sem, kSendTimeoutMs) != OrvoStatusOk)
            ORVO_LOG_W(kTag, "Notification failed for %04X", handle);
        status = rsi_ble_notify_value(w->remote_dev_address, handle, size, data);
        // No buffer was taken: no more-data event will give the turn back.
        if (status != 0) orvo_semaphore_release(w->notification_sem);
    } else {
        status = rsi_ble_set_local_att_value(handle, size, data);
    }
    // Any failure other than an unconfirmed indication is logged, and sending goes on with the
    // next chunk.
    if (status != 0) ORVO_LOG_W(kTag, "Send fail %08lX", static_cast<unsigned long>(status));
    return true;
}

}  // namespace

extern "C" {

// A second call does nothing. The instance pointer is set before naming and hardware setup because
// ble_hw_config reaches the worker only through it.
void ble_worker_init(BleConnectionStateChanged connect_callback, void* ctx) {
    if (ble_worker_instance) return;
    auto* w = static_cast<BleWorker*>(calloc(1, sizeof(BleWorker)));
    orvo_check(w);
    // The thread is created here but started only by ble_worker_start.
    w->thread = orvo_thread_alloc_ex("BleWorker", 2048, ble_worker_thread_callback, w);
    w->indication_sem = orvo_semaphore_alloc(1, 0);
    w->notification_sem = orvo_semaphore_alloc(1, 1);
    w->max_payload_size = kDefaultPayload;
    w->security_data = static_cast<BleSecurityData*>(calloc(1, sizeof(BleSecurityData)));
    orvo_check(w->security_data);
    w->advertise = ble_advertise_alloc();
    w->on_connection_changed_cb = connect_callback;
    w->on_connection_changed_ctx = ctx;
    ble_worker_instance = w;
    ble_advertise_set_name(w->advertise, kDefaultName);
    ble_hw_config();
    // Runs after ble_hw_config and sets the value of the first matching local attribute.
    find_appearance();
}

bool ble_worker_is_initialized(void) {
    return ble_worker_instance != nullptr;
}

void ble_worker_start(void) {
    BleWorker* w = ble_worker_instance;
    if (!w) return;
    // Only an idle worker starts, and advertising begins before the thread does.
    if (w->state != BleWorkerStateIdle) {
        ORVO_LOG_W(kTag, "BLE not in Idle state, skip advertise start");
        return;
    }
    start_advertising(w->pairing_info_available);
    w->state = BleWorkerStateAdvertising;
    w->stopping = false;
    orvo_thread_start(w->thread);
    // Callback flags reach the thread only from here on.
    w->running = true;
}

void ble_worker_stop(void) {
    BleWorker* w = ble_worker_instance;
    // stopping makes ble_worker_stopping report true while the thread shuts down. The thread stops
    // advertising, drops any connection and sets Idle before the join returns.
    if (!w || !w->running) return;
    w->stopping = true;
    raise(BLEWorkerEvtExit);
    orvo_thread_join(w->thread);
    w->running = false;
    w->stopping = false;
    ORVO_LOG_I(kTag, "BLE Stopped");
}

bool ble_worker_stopping(void) {
    return ble_worker_instance && ble_worker_instance->stopping;
}

bool ble_worker_pairing_exists(void) {
    return ble_worker_instance && ble_security_has_bond(ble_worker_instance->security_data);
}

// Advertising is stopped around the change and restarted without RPA, since no bond remains. The
// result says whether the NVM delete succeeded.
bool ble_worker_forget_pairing(void) {
    BleWorker* w = ble_worker_instance;
    if (!w) return false;
    const bool advertising = w->state == BleWorkerStateAdvertising;
    if (advertising) stop_advertising();
    ble_security_rpa_disable();
    const bool deleted = ble_security_delete_data(w->security_data);
    w->pairing_info_available = 0;
    if (advertising) start_advertising(false);
    if (deleted) ORVO_LOG_I(kSecurityTag, "Security data removed");
    return deleted;
}

// Advertising is stopped around the change, so the new name is in the data when it starts again.
void ble_worker_set_name(const char* new_name) {
    BleWorker* w = ble_worker_instance;
    if (!w) return;
    const bool advertising = w->state == BleWorkerStateAdvertising;
    if (advertising) stop_advertising();
    ble_advertise_set_name(w->advertise, new_name);
    if (advertising) start_advertising(false);
}

// Attribute handles follow the service's start handle in order: each characteristic gets its
// declaration at h + 1, its value at h + 2 and, with notify or indicate, its CCCD at h + 3, and
// the next characteristic starts after the last of these. For example, start 10 with the two
// battery characteristics gives 11, 12, 13 and then 14, 15, 16.
bool ble_worker_register_service(BleServiceObject* service) {
    if (!ble_worker_instance) return false;
    const BleServiceDescriptor* config = service->config;
    rsi_ble_resp_add_serv_t response{};
    // Only a failed service add returns false; failed attribute adds below are just logged.
    if (rsi_ble_add_service(ble_prepare_uuid(config->uuid, config->uuid_size), &response) != 0) return false;
    service->service_handler = response.serv_handler;
    service->handle = response.start_handle;
    uint16_t h = response.start_handle;
    for (uint16_t i = 0; i < config->char_count; ++i) {
        BleCharacteristicObject* ch = service->chars[i];
        const BleCharacteristicDescriptor* d = ch->descriptor;
        const uuid_t uuid = ble_prepare_uuid(d->uuid, d->uuid_size);
        const uint16_t value_handle = static_cast<uint16_t>(h + 2);
        // The declaration value is the properties byte, a zero byte, the value handle in
        // little-endian order, then the UUID bytes; 4 + 16 fits the 20-byte buffer.
        uint8_t declaration[20] = {d->char_properties, 0, static_cast<uint8_t>(value_handle),
                                   static_cast<uint8_t>(value_handle >> 8)};
        const uint8_t uuid_length = ble_uuid_declaration_bytes(uuid, declaration + 4);
        uuid_t declaration_type{};
        declaration_type.size = 2;
        declaration_type.val.val16 = 0x2803;
        add_attribute(service->service_handler, static_cast<uint16_t>(h + 1), declaration_type, 0x02,
                      declaration, static_cast<uint16_t>(4 + uuid_length));
        // The value attribute starts out with the characteristic's current data.
        add_attribute(service->service_handler, value_handle, uuid, d->char_properties, ch->data,
                      ch->data_size);
        ble_characteristic_set_handle(ch, value_handle);
        map_handle(value_handle, service, i);
        h = value_handle;
        if (d->char_properties & (BLE_CHAR_PROPERTY_NOTIFY | BLE_CHAR_PROPERTY_INDICATE)) {
            const uint16_t cccd = static_cast<uint16_t>(h + 1);
            uuid_t cccd_type{};
            cccd_type.size = 2;
            cccd_type.val.val16 = 0x2902;
            const uint8_t zero[2] = {0, 0};
            // The CCCD starts at {0, 0}. Its handle is mapped to the same characteristic, so a
            // phone write to it reaches ble_characteristic_set_cccd_value.
            add_attribute(service->service_handler, cccd, cccd_type, 0x0A, zero, sizeof zero);
            ble_characteristic_set_cccd_handle(ch, cccd);
            map_handle(cccd, service, i);
            h = cccd;
        }
    }
    return true;
}

// No worker, null data or zero size does nothing. For example, 500 bytes to a subscribed phone
// with a payload of 244 go out as 244, 244 and 12 bytes, and an unconfirmed indication stops the
// rest.
void ble_worker_send(uint16_t handle, uint16_t data_size, const uint8_t* data, uint16_t cccd_value) {
    BleWorker* w = ble_worker_instance;
    if (!w || !data || data_size == 0) return;
    if (!(w->connected && (cccd_value & 0x3))) {
        // Nobody subscribed: the value the phone reads is replaced whole.
        const int32_t status = rsi_ble_set_local_att_value(handle, data_size, data);
        if (status != 0) ORVO_LOG_W(kTag, "Send fail %08lX", static_cast<unsigned long>(status));
        return;
    }
    for (uint16_t offset = 0; offset < data_size;) {
        const uint16_t left = static_cast<uint16_t>(data_size - offset);
        const uint16_t chunk = left < w->max_payload_size ? left : w->max_payload_size;
        if (!send_chunk(handle, chunk, data + offset, cccd_value)) return;
        offset = static_cast<uint16_t>(offset + chunk);
    }
}

// Answers a phone write that handle_write held back. With 0x2 set in cccd_value it sends
// rsi_ble_indicate_confirm, otherwise a write response; without a connection it sends nothing.
void ble_worker_receive_confirm(uint16_t, uint8_t cccd_value) {
    BleWorker* w = ble_worker_instance;
    if (!w || !w->connected) return;
    const int32_t status = (cccd_value & 0x2) ? rsi_ble_indicate_confirm(w->remote_dev_address)
                                              : rsi_ble_gatt_write_response(w->remote_dev_address, 0);
    if (status != 0) ORVO_LOG_W(kTag, "Recv fail %08lX", static_cast<unsigned long>(status));
}

}  // extern "C"
