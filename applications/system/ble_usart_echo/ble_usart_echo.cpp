/*
 * Runs the processor's LE stack as a connectable peripheral that echoes back what a phone writes.
 * The start hook launches a worker thread that brings the processor up, registers callbacks, adds
 * a two-characteristic service and starts advertising. Callbacks run on the driver thread: each
 * copies its event into the app found through ble_usart_echo_app_instance and sets a flag on the
 * worker. The worker handles those flags in a fixed order. After a connection, remote features
 * lead to a data-length request and then a 2M PHY request, each retried while still connected.
 */
#include "system/ble_usart_echo/ble_usart_echo.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/cli_nested_shell.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"
#include "rsi_bt_common_apis.h"
#include "sl_wifi.h"
#include "worker/ble_worker_util.h"

// Read by the callbacks, which run outside the worker; while it is null, each callback drops its
// event.
BLEUsartEchoApp* ble_usart_echo_app_instance = nullptr;

namespace {

constexpr const char* kTag = "BLE_USART_Echo_App";
constexpr const char* kLocalName = "TAVI_Usart_Echo";
constexpr uint32_t kWorkerStack = 2048;
// Twelve bits, 0x001 to 0x800, which cover every BLEUsartEchoEvt value, so one wait wakes for any
// of them.
constexpr uint32_t kAllEvents = 0xFFF;
constexpr uint8_t kMtuRequest = 240;
constexpr uint16_t kConnectionInterval = 8;     // 10 ms
constexpr uint16_t kSupervisionTimeout = 2000;  // 20 s
constexpr uint16_t kDataLengthOctets = 251;
constexpr uint16_t kDataLengthTime = 17040;
// Counted in ticks, not milliseconds: handle_data_length waits this long before each PHY request.
constexpr uint32_t kPhyRequestDelayTicks = 500;
// Pause before a refused link request is tried again, so that the retry leaves the processor time.
constexpr uint32_t kRetryMs = 100;

// The worker's link state.
constexpr uint32_t kStateConnected = 1;

// Property bits as the processor takes them; add_characteristic tests kPropertiesNotifyOrIndicate
// to decide whether a value gets a configuration descriptor.
constexpr uint8_t kPropertyRead = 0x02;
constexpr uint8_t kPropertyWrite = 0x08;
constexpr uint8_t kPropertyNotify = 0x10;
constexpr uint8_t kPropertiesNotifyOrIndicate = 0x30;

const sl_wifi_device_configuration_t config = {
    0x31,
    nullptr,
    SL_WIFI_BAND_MODE_2_4GHZ,
    SL_WIFI_REGION_US,
    {0, 13, 0xB0, 0x80000004, 0x80000000, 0xA0480000, 0xC0000000, 0x80000000, 0xE81E1A50, 0x4A02, 0x1},
    {0, 0, 0},
    0,
    0,
};

// The serial service and its two values, most significant byte first.
constexpr uint8_t kServiceUuid[16] = {0x6E, 0x40, 0x00, 0x01, 0xB5, 0xA3, 0xF3, 0x93,
                                      0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
constexpr uint8_t kReceiveUuid[16] = {0x6E, 0x40, 0x00, 0x02, 0xB5, 0xA3, 0xF3, 0x93,
                                      0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
constexpr uint8_t kTransmitUuid[16] = {0x6E, 0x40, 0x00, 0x03, 0xB5, 0xA3, 0xF3, 0x93,
                                       0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
// Starting text of both values, padded with zeros to RSI_DEV_ATT_LEN bytes when the service is
// added.
constexpr const char* kInitialValue = "tavi_ble_sampletest";

// Keeps the status's low 32 bits for the 0x%08lx messages, so a result of -1 prints as 0xffffffff.
unsigned long code(int64_t status) {
    return static_cast<uint32_t>(status);
}

void ble_usart_echo_motd(void* context) {
    (void)context;
    printf(
        "+-----------------------------+\r\n"
        "| Welcome to BLE USART shell! |\r\n"
        "+-----------------------------+\r\n");
    printf("This application emulates an BLE USART named \"%s\" with the ability to connect to it.\r\n",
           kLocalName);
}

void notify(BLEUsartEchoApp* app, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Every call runs on the worker thread, so the single message buffer is never written by two
// threads at once.
void notify(BLEUsartEchoApp* app, const char* format, ...) {
    va_list args;
    va_start(args, format);
    orvo_string_vprintf(app->msg, format, args);
    va_end(args);
    cli_shell_notification_print(app->shell, app->msg);
}

// Sets event bits on the worker's thread. Bits add up until the next wait, so two connects before
// one wake are handled once. Nothing happens while there is no app or no thread.
void raise(uint32_t event) {
    BLEUsartEchoApp* app = ble_usart_echo_app_instance;
    if (app && app->thread) orvo_thread_flags_set(orvo_thread_get_id(app->thread), event);
}

// --- the processor's callbacks (its driver thread): each keeps its event and wakes the worker ---

void keep_peer(BLEUsartEchoApp* app, const uint8_t* address) {
    // The raw address is the target of later link requests; the text form is printed in the
    // connect and disconnect messages.
    memcpy(app->remote_dev_address, address, RSI_DEV_ADDR_LEN);
    rsi_6byte_dev_address_to_ascii(reinterpret_cast<uint8_t*>(app->str_remote_address), address);
}

void on_connect(rsi_ble_event_conn_status_t* event) {
    // The legacy and the enhanced connection reports both end up as the same Connected event.
    if (BLEUsartEchoApp* app = ble_usart_echo_app_instance) {
        keep_peer(app, event->dev_addr);
        raise(BLEUsartEchoEvtConnected);
    }
}

void on_enhance_connect(rsi_ble_event_enhance_conn_status_t* event) {
    if (BLEUsartEchoApp* app = ble_usart_echo_app_instance) {
        keep_peer(app, event->dev_addr);
        raise(BLEUsartEchoEvtConnected);
    }
}

void on_disconnect(rsi_ble_event_disconnect_t* event, uint16_t reason) {
    (void)reason;
    if (BLEUsartEchoApp* app = ble_usart_echo_app_instance) {
        // Keeps the peer's address so that the disconnect message names it.
        keep_peer(app, event->dev_addr);
        raise(BLEUsartEchoEvtDisconnected);
    }
}

void on_phy_update(rsi_ble_event_phy_update_t* event) {
    if (BLEUsartEchoApp* app = ble_usart_echo_app_instance) {
        // Each event type has one slot: a second event arriving before the worker reads it
        // replaces the first.
        app->app_phy_update_complete = *event;
        raise(BLEUsartEchoEvtPhyUpdateComplete);
    }
}

void on_conn_update(rsi_ble_event_conn_update_t* event, uint16_t status) {
    (void)status;
    if (BLEUsartEchoApp* app = ble_usart_echo_app_instance) {
        app->event_conn_update_complete = *event;
        raise(BLEUsartEchoEvtConnUpdate);
    }
}

void on_data_length_update(rsi_ble_event_data_length_update_t* event) {
    if (BLEUsartEchoApp* app = ble_usart_echo_app_instance) {
        app->data_length_update = *event;
        raise(BLEUsartEchoEvtDataLengthChange);
    }
}

void on_remote_features(rsi_ble_event_remote_features_t* event) {
    if (BLEUsartEchoApp* app = ble_usart_echo_app_instance) {
        app->remote_dev_feature = *event;
        raise(BLEUsartEchoEvtReceveRemoteFeatures);
    }
}

void on_more_data(rsi_ble_event_le_dev_buf_ind_t* event) {
    (void)event;
    raise(BLEUsartEchoEvtMoreDataReq);
}

void on_write(uint16_t event_id, rsi_ble_event_write_t* event) {
    (void)event_id;
    BLEUsartEchoApp* app = ble_usart_echo_app_instance;
    if (!app) return;
    BLEUsartEchoWrite& kept = app->app_ble_write_event;
    memcpy(kept.dev_addr, event->dev_addr, RSI_DEV_ADDR_LEN);
    kept.pkt_type = event->pkt_type;
    // The handle arrives as two bytes, low byte first: {0x05, 0x00} gives 5.
    kept.handle = static_cast<uint16_t>(event->handle[0] | (event->handle[1] << 8));
    // The length comes from the processor: no more than the value room of either record.
    kept.length = event->length < RSI_DEV_ATT_LEN ? event->length : RSI_DEV_ATT_LEN;
    // Only kept.length bytes are copied, and handle_write reads no further than that.
    memcpy(kept.att_value, event->att_value, kept.length);
    raise(BLEUsartEchoEvtWrite);
}

void on_mtu(rsi_ble_event_mtu_t* event) {
    if (BLEUsartEchoApp* app = ble_usart_echo_app_instance) {
        app->app_ble_mtu_event = *event;
        raise(BLEUsartEchoEvtMtu);
    }
}

// --- the echo service ---

uuid_t uuid128(const uint8_t* text_order) {
    // Fills the 16 UUID bytes; ble_prepare_uuid receives the size alongside them, 16 here and 2 in
    // uuid16.
    Char_UUID_t uuid;
    memcpy(uuid.Char_UUID_128, text_order, 16);
    return ble_prepare_uuid(uuid, 16);
}

uuid_t uuid16(uint16_t value) {
    Char_UUID_t uuid;
    uuid.Char_UUID_16 = value;
    return ble_prepare_uuid(uuid, 2);
}

void add_attribute(void* service, uint16_t handle, const uuid_t& type, uint8_t property,
                   uint8_t config_bitmap, const uint8_t* data, size_t length) {
    rsi_ble_req_add_att_t request = {};
    request.serv_handler = service;
    request.handle = handle;
    request.att_uuid = type;
    request.property = property;
    request.config_bitmap = config_bitmap;
    // A value longer than RSI_DEV_ATT_LEN is cut to that length before it is copied into the
    // request.
    request.data_len = static_cast<uint16_t>(length < RSI_DEV_ATT_LEN ? length : RSI_DEV_ATT_LEN);
    memcpy(request.data, data, request.data_len);
    rsi_ble_add_attribute(&request);
}

// A characteristic at `handle` (its declaration) and `handle` + 1 (its value), with the configuration
// descriptor after a value that notifies or indicates.
void add_characteristic(void* service, uint16_t handle, const uint8_t* uuid_text, uint8_t properties,
                        uint8_t config_bitmap, const uint8_t* value, size_t length) {
    const uint16_t value_handle = static_cast<uint16_t>(handle + 1);
    const uuid_t uuid = uuid128(uuid_text);
    // Declaration bytes: the properties, a zero byte, the value handle low byte first, then the
    // UUID bytes that ble_uuid_declaration_bytes writes and counts. The 20 bytes leave room for a
    // 16-byte UUID.
    uint8_t declaration[20] = {properties, 0, static_cast<uint8_t>(value_handle),
                               static_cast<uint8_t>(value_handle >> 8)};
    const uint8_t uuid_length = ble_uuid_declaration_bytes(uuid, declaration + 4);
    add_attribute(service, handle, uuid16(0x2803), kPropertyRead, 0, declaration, 4u + uuid_length);
    add_attribute(service, value_handle, uuid, properties, config_bitmap, value, length);
    // The transmit value's notify bit passes this test, so it gets a descriptor at value_handle +
    // 1 holding two zero bytes; the read-write receive value gets none.
    if (properties & kPropertiesNotifyOrIndicate) {
        const uint8_t zero[2] = {0, 0};
        add_attribute(service, static_cast<uint16_t>(value_handle + 1), uuid16(0x2902),
                      kPropertyRead | kPropertyWrite, 0, zero, sizeof zero);
    }
}

// With start handle h, the receive characteristic takes h+1 and h+2 and, having no notify bit, no
// descriptor. The transmit characteristic takes h+3, h+4 and its descriptor h+5. Only the two
// value handles are kept, for handle_write.
int32_t ble_usart_echo_app_add_simple_chat_serv(BLEUsartEchoApp* app) {
    rsi_ble_resp_add_serv_t service = {};
    const int32_t status = rsi_ble_add_service(uuid128(kServiceUuid), &service);
    if (status != 0) return status;
    // Both values start as the starting text followed by zeros, RSI_DEV_ATT_LEN bytes in all.
    uint8_t value[RSI_DEV_ATT_LEN] = {};
    memcpy(value, kInitialValue, strlen(kInitialValue));
    const uint16_t h = service.start_handle;
    add_characteristic(service.serv_handler, static_cast<uint16_t>(h + 1), kReceiveUuid,
                       kPropertyRead | kPropertyWrite, 1, value, sizeof value);
    add_characteristic(service.serv_handler, static_cast<uint16_t>(h + 3), kTransmitUuid,
                       kPropertyRead | kPropertyNotify, 0, value, sizeof value);
    app->ble_att1_val_hndl = static_cast<uint16_t>(h + 2);
    app->ble_att2_val_hndl = static_cast<uint16_t>(h + 4);
    return 0;
}

// --- the worker ---

sl_status_t bring_up_processor() {
    sl_status_t status = sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler);
    if (status == SL_STATUS_ALREADY_INITIALIZED) {
        // The Wi-Fi service holds the processor from boot: the tool takes it over.
        sl_wifi_deinit();
        status = sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler);
    }
    return status;
}

void start_advertising(BLEUsartEchoApp* app) {
    const int32_t result = rsi_ble_start_advertising();
    if (result == 0)
        notify(app, "Start advertising ... Local Name : %s", kLocalName);
    else
        notify(app, "\e[31mFailed to start advertising, error code : 0x%08lx\e[0m", code(result));
}

// The start-up steps up to advertising; false after notifying a fatal failure.
bool start_echo(BLEUsartEchoApp* app) {
    const sl_status_t status = bring_up_processor();
    if (status != SL_STATUS_OK) {
        notify(app, "\e[31mWi-Fi Initialization Failed, Error Code : 0x0x%08lx\e[0m", code(status));
        return false;
    }
    notify(app, "Wireless Initialization Success");
    sl_wifi_firmware_version_t v = {};
    const sl_status_t version = sl_wifi_get_firmware_version(&v);
    // A failed version read is only reported; the local address below is required.
    if (version == SL_STATUS_OK)
        notify(app, "Firmware version is: %x%x.%d.%d.%d.%d.%d.%d", v.chip_id, v.rom_id, v.major, v.minor,
               v.security_version, v.patch_num, v.customer_id, v.build_num);
    else
        notify(app, "\e[31mFirmware version Failed, Error Code : 0x0x%08lx\e[0m", code(version));
    uint8_t local_address[RSI_DEV_ADDR_LEN] = {};
    int32_t result = rsi_bt_get_local_device_address(local_address);
    if (result != 0) {
        notify(app, "\e[31mGet local device address failed = 0x%08lx\e[0m", code(result));
        return false;
    }
    char address[18] = {};
    rsi_6byte_dev_address_to_ascii(reinterpret_cast<uint8_t*>(address), local_address);
    notify(app, "Local device address %s", address);

    // Callbacks are registered before the service and advertising, so a phone that connects as
    // soon as advertising starts is already reported to the worker.
    rsi_ble_gap_register_callbacks(nullptr, on_connect, on_disconnect, on_phy_update, on_conn_update,
                                   on_enhance_connect);
    rsi_ble_gap_extended_register_callbacks(on_remote_features, on_more_data, on_data_length_update);
    rsi_ble_gatt_register_callbacks(on_write, on_mtu, nullptr);

    // A failed service add is reported but does not end the start; a failure to set the name does.
    result = ble_usart_echo_app_add_simple_chat_serv(app);
    if (result != 0)
        notify(app, "\e[31mFailed to add the echo service, error code : 0x%08lx\e[0m", code(result));
    result = rsi_bt_set_local_name(reinterpret_cast<const uint8_t*>(kLocalName));
    if (result != 0) {
        notify(app, "\e[31mFailed to set local name, error code : 0x%08lx\e[0m", code(result));
        return false;
    }

    // Advertising data as length-type-value records: a flags record with length 2, type 1 and
    // value 6, then the name record. The 15-character name gives a length byte of 16 and 20 bytes
    // in all, which fits the 31-byte buffer.
    uint8_t advertise[31] = {0x02, 0x01, 0x06};
    const size_t name_length = strlen(kLocalName);
    advertise[3] = static_cast<uint8_t>(1 + name_length);
    advertise[4] = 0x09;  // complete local name
    memcpy(advertise + 5, kLocalName, name_length);
    rsi_ble_set_advertise_data(advertise, static_cast<uint16_t>(5 + name_length));
    start_advertising(app);
    return true;
}

// Set by handle_connected and cleared by handle_disconnected, both on the worker; the retries
// check it so that they stop once the phone has gone.
bool connected(const BLEUsartEchoApp* app) {
    return app->state & kStateConnected;
}

// Tests bit 0 of the peer's second feature byte.
bool supports_2m_phy(const BLEUsartEchoApp* app) {
    return app->remote_dev_feature.remote_features[1] & 0x01;
}

// Asks for the 2M PHY; a refusal other than "not supported" tries again through the data-length event.
void request_2m_phy(BLEUsartEchoApp* app) {
    const int32_t result = rsi_ble_setphy(app->remote_dev_address, 2, 2, 0);
    if (result == 0) return;
    // Any other error waits kRetryMs and raises the data-length event. handle_data_length then
    // waits kPhyRequestDelayTicks and asks again, repeating until success, an unsupported answer
    // or disconnection.
    if (result == RSI_BLE_ERROR_UNSUPPORTED_FEATURE) {
        notify(app, "\e[31mFailed to set phy, error code : 0x%08lx\e[0m", code(result));
    } else if (connected(app)) {
        orvo_delay_ms(kRetryMs);
        raise(BLEUsartEchoEvtDataLengthChange);
    }
}

// false after a fatal failure.
bool handle_connected(BLEUsartEchoApp* app) {
    // Marked connected first, so that retries started by later events in the same wake see the
    // link.
    app->state |= kStateConnected;
    notify(app, "Connected, str_remote_address : %s", app->str_remote_address);
    int32_t result = rsi_ble_mtu_exchange_event(app->remote_dev_address, kMtuRequest);
    // A failed MTU request is only reported; a failed connection-parameter request ends the worker
    // through its false result.
    if (result != 0) notify(app, "\e[31mMTU request cmd failed with error code = 0x%08lx\e[0m", code(result));
    result = rsi_ble_conn_params_update(app->remote_dev_address, kConnectionInterval, kConnectionInterval, 0,
                                        kSupervisionTimeout);
    if (result != 0) {
        notify(app, "\e[31mFailed to update connection parameters, error code : 0x%08lx\e[0m", code(result));
        return false;
    }
    return true;
}

void handle_disconnected(BLEUsartEchoApp* app) {
    app->state &= ~kStateConnected;
    notify(app, "Disconnected, str_remote_address : %s", app->str_remote_address);
    // Advertising restarts after each disconnection so that another phone can connect.
    start_advertising(app);
}

void handle_remote_features(BLEUsartEchoApp* app) {
    notify(app, "Feature received is 0x%x", app->remote_dev_feature.remote_features[0]);
    // With bit 0x20 of the first feature byte set, data length is requested first and the 2M PHY
    // follows from handle_data_length; otherwise the PHY is requested straight away.
    if (app->remote_dev_feature.remote_features[0] & 0x20) {
        const int32_t result =
            rsi_ble_set_data_len(app->remote_dev_address, kDataLengthOctets, kDataLengthTime);
        if (result != 0) {
            notify(app, "\e[31mFailed to set data length, error code : 0x%08lx\e[0m", code(result));
            // Try again while the phone is still there.
            if (connected(app)) {
                orvo_delay_ms(kRetryMs);
                raise(BLEUsartEchoEvtReceveRemoteFeatures);
            }
        }
    } else if (supports_2m_phy(app)) {
        request_2m_phy(app);
    }
}

void handle_data_length(BLEUsartEchoApp* app) {
    const rsi_ble_event_data_length_update_t& d = app->data_length_update;
    // Also runs for retries raised by request_2m_phy, and then prints the same stored numbers
    // again.
    notify(app, "Max_tx_octets: %d\r\nMax_tx_time: %d\r\nMax_rx_octets: %d\r\nMax_rx_time: %d", d.MaxTxOctets,
           d.MaxTxTime, d.MaxRxOctets, d.MaxRxTime);
    if (supports_2m_phy(app)) {
        orvo_delay_tick(kPhyRequestDelayTicks);
        request_2m_phy(app);
    }
}

void handle_mtu(BLEUsartEchoApp* app) {
    notify(app, "MTU size received from remote device(%s) is %u", app->str_remote_address,
           app->app_ble_mtu_event.mtu_size);
    const int32_t result = rsi_ble_set_wo_resp_notify_buf_info(app->remote_dev_address, 1, 1);
    if (result == 0)
        notify(app,
               "Buffer configuration done for notify and set_att cmds buf mode = %d , max buff count =%d", 1,
               1);
    else
        notify(app, "\e[31mFailed to set the buffer configuration mode, error: 0x%08lx\e[0m", code(result));
}

void handle_write(BLEUsartEchoApp* app) {
    const BLEUsartEchoWrite& write = app->app_ble_write_event;
    notify(app, "Received packet type = %u", write.pkt_type);
    // A write to the receive value is printed and notified back on the transmit value with the
    // same bytes. Every write, to any handle, gets a response of 0. A zero handle never matches.
    if (write.handle == app->ble_att1_val_hndl && app->ble_att1_val_hndl != 0) {
        // The phone's bytes carry no terminator: print at most the received ones.
        notify(app, "Received data: %.*s", static_cast<int>(write.length),
               reinterpret_cast<const char*>(write.att_value));
        rsi_ble_gatt_write_response(write.dev_addr, 0);
        rsi_ble_notify_value(write.dev_addr, app->ble_att2_val_hndl, write.length, write.att_value);
    } else {
        rsi_ble_gatt_write_response(write.dev_addr, 0);
    }
}

int32_t ble_usart_echo_worker(void* context) {
    auto* app = static_cast<BLEUsartEchoApp*>(context);
    if (start_echo(app)) {
        ORVO_LOG_D(kTag, "Worker Start");
        while (!app->exit) {
            // Waits with no timeout; the result holds every bit set since the last wait, and an
            // error result is skipped.
            const uint32_t flags = orvo_thread_flags_wait(kAllEvents, OrvoFlagWaitAny, OrvoWaitForever);
            if (flags & OrvoFlagError) continue;
            // Flags are handled in this order within one wake: connect before disconnect, and exit
            // last, so events that arrive together with exit are still handled.
            if ((flags & BLEUsartEchoEvtConnected) && !handle_connected(app)) break;
            if (flags & BLEUsartEchoEvtDisconnected) handle_disconnected(app);
            if (flags & BLEUsartEchoEvtReceveRemoteFeatures) handle_remote_features(app);
            if (flags & BLEUsartEchoEvtDataLengthChange) handle_data_length(app);
            if (flags & BLEUsartEchoEvtPhyUpdateComplete)
                notify(app, "Tx Phy rate = 0x%x  and Rx Phy rate = 0x%x", app->app_phy_update_complete.TxPhy,
                       app->app_phy_update_complete.RxPhy);
            if (flags & BLEUsartEchoEvtConnUpdate) {
                const rsi_ble_event_conn_update_t& u = app->event_conn_update_complete;
                notify(app,
                       "Connection parameters update completed \r\n Connection interval = %d, Latency = %d, "
                       "Supervision Timeout = %d",
                       u.conn_interval, u.conn_latency, u.timeout);
            }
            if (flags & BLEUsartEchoEvtMtu) handle_mtu(app);
            if (flags & BLEUsartEchoEvtWrite) handle_write(app);
            // Exit ends the loop after the other flags of this wake; app->exit is also checked
            // before each wait.
            if (flags & BLEUsartEchoEvtExit) break;
        }
    }
    // After a fatal step the worker ends here too: the shell stays usable until it is left.
    sl_wifi_deinit();
    ORVO_LOG_D(kTag, "Worker Stop");
    return 0;
}

void ble_usart_echo_start(CliShell* shell, void*) {
    ORVO_LOG_I(kTag, "Starting");
    // Passes the instance pointer's address, the thread name, the stack size and the worker entry;
    // ble_usart_echo_worker expects the app as its context.
    cli_nested_shell_worker_start(&ble_usart_echo_app_instance, shell, "BLEUssartEchoAppWorker", kWorkerStack,
                                  ble_usart_echo_worker);
}

void ble_usart_echo_stop(void*) {
    ORVO_LOG_I(kTag, "Stopping");
    // Passes the exit bit, on which the worker loop breaks; the worker then deinitialises the
    // processor on its way out.
    cli_nested_shell_worker_stop(&ble_usart_echo_app_instance, BLEUsartEchoEvtExit);
}

}  // namespace

extern "C" void ble_usart_echo_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)args;
    (void)context;
    // Only the motd, prompt and hooks are given; the hooks take no context, because the app is
    // reached through ble_usart_echo_app_instance.
    cli_nested_shell_run({.motd = ble_usart_echo_motd,
                          .prompt = "ble_usart",
                          .start = ble_usart_echo_start,
                          .stop = ble_usart_echo_stop},
                         pipe);
}
