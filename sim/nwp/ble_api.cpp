// The SDK's Bluetooth LE calls on the application core, and its driver thread, which takes the processor's
// events out of its mailbox and calls the firmware's callbacks.
#include <cstdio>
#include <cstring>

#include "FreeRTOS.h"
#include "chip_core.h"
#include "rsi_ble_apis.h"
#include "sim/nwp/ble.h"
#include "sim/nwp/nwp.h"
#include "task.h"

namespace sim::nwp {
namespace {

constexpr UBaseType_t kThreadPriority = 20;  // above every application thread, as the SDK's other threads
constexpr uint32_t kStackWords = 1024;
constexpr uint32_t kIrqPriority = 7;

// Static task storage, so starting the driver allocates nothing.
StaticTask_t g_driver_tcb;
StackType_t g_driver_stack[kStackWords];
// Null until the driver has started; the interrupt handler only wakes it once it exists.
TaskHandle_t g_driver = nullptr;
// The chip the driver was started for; a different current_chip() value makes ble_driver_start set
// up the interrupt and thread again.
uint64_t g_driver_chip = 0;

void driver_thread(void*) {
    for (;;) {
        // Waits on notification 0 and clears the whole count, so several interrupts before it runs
        // cause one wake; the loop below drains every queued event, so none are missed.
        ulTaskGenericNotifyTake(0, pdTRUE, portMAX_DELAY);
        while (auto event = BleRadio::current().pop_event())
            (*event)();
    }
}

void interrupt_handler() {
    // Acknowledges the radio's interrupt even before the driver exists.
    BleRadio::current().take_interrupt();
    BaseType_t woken = pdFALSE;
    if (g_driver) vTaskGenericNotifyGiveFromISR(g_driver, 0, &woken);
    // Switches to the driver at the end of the interrupt when waking it outranks the interrupted
    // task.
    portYIELD_FROM_ISR(woken);
}

// Over the air a 128-bit UUID goes least significant byte first.
world::BleBytes air_order(const uuid128_t& v) {
    world::BleBytes out;
    {
        // The UUID's bytes in the order they are written as text, most significant first.
        uint8_t text_order[16];
        // data1 goes big-endian into bytes 0 to 3: 0x12345678 → 12 34 56 78.
        for (int i = 0; i < 4; ++i)
            text_order[i] = static_cast<uint8_t>(v.data1 >> (24 - 8 * i));
        text_order[4] = static_cast<uint8_t>(v.data2 >> 8);
        text_order[5] = static_cast<uint8_t>(v.data2);
        text_order[6] = static_cast<uint8_t>(v.data3 >> 8);
        text_order[7] = static_cast<uint8_t>(v.data3);
        // data4 holds bytes 9, 8, 11, 10, 15, 14, 13, 12.
        static constexpr int kData4Order[8] = {9, 8, 11, 10, 15, 14, 13, 12};
        // E.g. data4[0] lands in byte 9 and data4[7] in byte 12.
        for (int i = 0; i < 8; ++i)
            text_order[kData4Order[i]] = v.data4[i];
        // Reversed: text byte 15 goes out first and byte 0 last.
        for (int i = 0; i < 16; ++i)
            out.push_back(text_order[15 - i]);
    }
    return out;
}

world::BleBytes uuid_bytes(const uuid_t& uuid) {
    // A 16-bit UUID goes low byte first: 0x180F → 0F 18. Any size other than 2 or 16 gives no
    // bytes.
    if (uuid.size == 2)
        return {static_cast<uint8_t>(uuid.val.val16), static_cast<uint8_t>(uuid.val.val16 >> 8)};
    if (uuid.size == 16) return air_order(uuid.val.val128);
    return {};
}

BleRadio& radio() {
    return BleRadio::current();
}

}  // namespace

void ble_driver_start() {
    const uint64_t chip = current_chip();
    // Already running for this chip: nothing to do. A new chip gets the interrupt set up again and
    // a new thread in the same static stack and control block.
    if (g_driver && g_driver_chip == chip) return;
    g_driver_chip = chip;
    NVIC_SetVector(static_cast<IRQn_Type>(kBleIrq), &interrupt_handler);
    NVIC_SetPriority(static_cast<IRQn_Type>(kBleIrq), kIrqPriority);
    NVIC_EnableIRQ(static_cast<IRQn_Type>(kBleIrq));
    g_driver = xTaskCreateStatic(&driver_thread, "ble_driver", kStackWords, nullptr, kThreadPriority,
                                 g_driver_stack, &g_driver_tcb);
}

}  // namespace sim::nwp

using namespace sim::nwp;

extern "C" {

int32_t rsi_bt_set_local_name(const uint8_t* name) {
    if (!name) return RSI_BLE_ERROR_INVALID_PARAMETER;
    // An injected fault is returned before the name changes; name must be NUL-terminated.
    if (auto injected = radio().fault(BleCall::SetName)) return *injected;
    radio().set_name(reinterpret_cast<const char*>(name));
    return 0;
}

uint8_t* rsi_6byte_dev_address_to_ascii(uint8_t* ascii, const uint8_t* address) {
    if (!ascii || !address) return ascii;
    // Byte 5 first, so {0x66, 0x55, 0x44, 0x33, 0x22, 0x11} prints as "11:22:33:44:55:66"; ascii
    // must hold 18 bytes, 17 characters and the NUL.
    std::snprintf(reinterpret_cast<char*>(ascii), 18, "%02X:%02X:%02X:%02X:%02X:%02X", address[5], address[4],
                  address[3], address[2], address[1], address[0]);
    return ascii;
}

// The advertising-report callback is dropped. Each register call starts the driver thread, so
// callbacks have a thread to run on.
int32_t rsi_ble_gap_register_callbacks(rsi_ble_on_adv_report_event_t, rsi_ble_on_connect_t on_connect,
                                       rsi_ble_on_disconnect_t on_disconnect,
                                       rsi_ble_on_phy_update_complete_t on_phy_update,
                                       rsi_ble_on_conn_update_complete_t on_conn_update,
                                       rsi_ble_on_enhance_connect_t on_enhance_connect) {
    auto& c = radio().callbacks;
    c.on_connect = on_connect;
    c.on_disconnect = on_disconnect;
    c.on_phy_update = on_phy_update;
    c.on_conn_update = on_conn_update;
    c.on_enhance_connect = on_enhance_connect;
    ble_driver_start();
    return 0;
}

// Stores the extended GAP callbacks and, like every register call, makes sure the driver thread
// runs.
int32_t rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t on_remote_features,
                                                rsi_ble_on_le_more_data_req_t on_more_data,
                                                rsi_ble_on_data_length_update_t on_data_length_update) {
    auto& c = radio().callbacks;
    c.on_remote_features = on_remote_features;
    c.on_more_data = on_more_data;
    c.on_data_length_update = on_data_length_update;
    ble_driver_start();
    return 0;
}

int32_t rsi_ble_smp_register_callbacks(rsi_bt_on_smp_request_t on_request,
                                       rsi_bt_on_smp_response_t on_response, rsi_bt_on_smp_failed_t on_failed,
                                       rsi_bt_on_encrypt_started_t on_encrypt,
                                       rsi_bt_on_le_ltk_req_event_t on_ltk_request,
                                       rsi_bt_on_le_security_keys_t on_security_keys) {
    auto& c = radio().callbacks;
    c.on_smp_request = on_request;
    c.on_smp_response = on_response;
    c.on_smp_failed = on_failed;
    c.on_encrypt = on_encrypt;
    c.on_ltk_request = on_ltk_request;
    c.on_security_keys = on_security_keys;
    ble_driver_start();
    return 0;
}

int32_t rsi_ble_gatt_register_callbacks(
    rsi_ble_on_gatt_write_event_t on_write, rsi_ble_on_mtu_event_t on_mtu,
    rsi_ble_on_event_indication_confirmation_t on_indication_confirmation) {
    auto& c = radio().callbacks;
    c.on_write = on_write;
    c.on_mtu = on_mtu;
    c.on_indication_confirmation = on_indication_confirmation;
    ble_driver_start();
    return 0;
}

// The service's start handle is returned both as start_handle and as the opaque serv_handler.
int32_t rsi_ble_add_service(uuid_t service_uuid, rsi_ble_resp_add_serv_t* response) {
    if (!response) return RSI_BLE_ERROR_INVALID_PARAMETER;
    if (auto injected = radio().fault(BleCall::AddService)) return *injected;
    uint16_t start = 0;
    const int32_t status = radio().add_service(uuid_bytes(service_uuid), start);
    // A radio error is passed on with response left untouched.
    if (status != 0) return status;
    response->start_handle = start;
    // The handle is stored as the pointer's value: start 0x000A becomes (void*)0xA.
    response->serv_handler = reinterpret_cast<void*>(static_cast<uintptr_t>(start));
    return 0;
}

int32_t rsi_ble_add_attribute(rsi_ble_req_add_att_t* attribute) {
    // data_len is bounded by RSI_DEV_ATT_LEN before the value is copied.
    if (!attribute || attribute->data_len > RSI_DEV_ATT_LEN) return RSI_BLE_ERROR_INVALID_PARAMETER;
    const sim::world::BleBytes type = uuid_bytes(attribute->att_uuid);
    sim::world::BleBytes value(attribute->data, attribute->data + attribute->data_len);
    // A characteristic declaration comes as properties, a zero byte, the value handle and the UUID (in the
    // processor's structure when 128 bits long); the phone reads properties, handle and UUID in air order.
    if (type == sim::world::BleBytes{0x03, 0x28} && (value.size() == 6 || value.size() == 20)) {
        // Drops the zero byte at index 1: 6 bytes become 5, 20 become 19.
        value.erase(value.begin() + 1);
        // 19 bytes means a 128-bit UUID at offset 3, after the properties and the 2-byte handle.
        if (value.size() == 19) {
            uuid128_t uuid;
            // Copied out byte by byte into the structure, since the value buffer has no alignment
            // for it.
            std::memcpy(&uuid, value.data() + 3, 16);
            const sim::world::BleBytes air = air_order(uuid);
            std::copy(air.begin(), air.end(), value.begin() + 3);
        }
    }
    // Attributes other than characteristic declarations keep the value as given.
    return radio().add_attribute(attribute->handle, type, attribute->property, value.data(),
                                 static_cast<uint16_t>(value.size()));
}

int32_t rsi_ble_get_local_att_value(uint16_t handle, rsi_ble_resp_local_att_value_t* value) {
    if (!value) return RSI_BLE_ERROR_INVALID_PARAMETER;
    const BleRadio::Attribute* found = radio().attribute(handle);
    // An unknown handle is reported without touching value.
    if (!found) return RSI_BLE_ERROR_NO_ATTRIBUTE;
    value->handle = handle;
    value->data_len = static_cast<uint16_t>(found->value.size());
    std::memcpy(value->data, found->value.data(), found->value.size());
    return 0;
}

int32_t rsi_ble_set_local_att_value(uint16_t handle, uint16_t data_len, const uint8_t* data) {
    // data may be null only when data_len is 0.
    if (!data && data_len) return RSI_BLE_ERROR_INVALID_PARAMETER;
    return radio().set_value(handle, data, data_len);
}

// Takes exactly 6 address bytes.
int32_t rsi_ble_set_random_address_with_value(const uint8_t* random_address) {
    if (!random_address) return RSI_BLE_ERROR_INVALID_PARAMETER;
    sim::world::BleAddress address{};
    std::memcpy(address.data(), random_address, 6);
    radio().set_random_address(address);
    return 0;
}

int32_t rsi_ble_set_advertise_data(const uint8_t* data, uint16_t data_len) {
    if (!data) return RSI_BLE_ERROR_INVALID_PARAMETER;
    return radio().set_advertise_data(data, data_len);
}

int32_t rsi_ble_set_scan_response_data(const uint8_t* data, uint8_t data_len) {
    if (!data) return RSI_BLE_ERROR_INVALID_PARAMETER;
    if (auto injected = radio().fault(BleCall::ScanResponse)) return *injected;
    return radio().set_scan_response(data, data_len);
}

int32_t rsi_ble_start_advertising(void) {
    // Fault injection comes first; unlike the variant with values, there are no parameters to
    // check.
    if (auto injected = radio().fault(BleCall::StartAdvertising)) return *injected;
    return radio().start_advertising(0x80, 0, {});
}

int32_t rsi_ble_get_device_state(uint8_t* resp) {
    if (!resp) return RSI_BLE_ERROR_INVALID_PARAMETER;
    if (auto injected = radio().fault(BleCall::DeviceState)) return *injected;
    *resp = radio().device_state();
    return 0;
}

int32_t rsi_bt_get_rssi(const uint8_t* remote_dev_addr, int8_t* resp) {
    if (!resp) return RSI_BLE_ERROR_INVALID_PARAMETER;
    if (auto injected = radio().fault(BleCall::Rssi)) return *injected;
    return radio().rssi(remote_dev_addr, *resp);
}

int32_t rsi_ble_start_advertising_with_values(uint8_t status, uint8_t adv_type, uint8_t, uint8_t,
                                              const uint8_t* direct_addr, uint16_t adv_int_min,
                                              uint16_t adv_int_max, uint8_t own_addr_type,
                                              uint8_t adv_channel_map) {
    // status must be 1, the minimum interval at least 0x20, the maximum not below it, and at least
    // one of the three channel bits set: map 0x08 gives 0x08 & 7 == 0 and is refused.
    if (status != 1 || adv_int_min < 0x20 || adv_int_max < adv_int_min || (adv_channel_map & 7) == 0)
        return RSI_BLE_ERROR_INVALID_PARAMETER;
    sim::world::BleAddress target{};
    // Type 0x84 needs direct_addr; every other type keeps the all-zero target.
    if (adv_type == 0x84) {
        if (!direct_addr) return RSI_BLE_ERROR_INVALID_PARAMETER;
        std::memcpy(target.data(), direct_addr, 6);
    }
    return radio().start_advertising(adv_type, own_addr_type, target);
}

int32_t rsi_ble_stop_advertising(void) {
    return radio().stop_advertising();
}

int32_t rsi_ble_disconnect(const uint8_t* remote_dev_address) {
    return radio().disconnect(remote_dev_address);
}

int32_t rsi_ble_mtu_exchange_event(const uint8_t* remote_dev_address, uint8_t mtu_size) {
    return radio().request_mtu(remote_dev_address, mtu_size);
}

int32_t rsi_ble_conn_params_update(const uint8_t* remote_dev_address, uint16_t min_int, uint16_t max_int,
                                   uint16_t latency, uint16_t timeout) {
    if (auto injected = radio().fault(BleCall::ConnParams)) return *injected;
    return radio().update_connection(remote_dev_address, min_int, max_int, latency, timeout);
}

int32_t rsi_ble_set_data_len(const uint8_t* remote_dev_address, uint16_t tx_octets, uint16_t) {
    return radio().set_data_length(remote_dev_address, tx_octets);
}

int32_t rsi_ble_setphy(const uint8_t* remote_dev_address, uint8_t tx_phy, uint8_t rx_phy, uint16_t) {
    return radio().set_phy(remote_dev_address, tx_phy, rx_phy);
}

int32_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* remote_dev_address, uint8_t buf_mode,
                                            uint8_t buf_cnt) {
    // Only validated, nothing is stored: a connection and address are needed, then mode 0 or 1 and
    // a count of at least 1.
    if (!radio().connected() || !remote_dev_address) return RSI_BLE_ERROR_NOT_CONNECTED;
    return buf_mode <= 1 && buf_cnt >= 1 ? 0 : RSI_BLE_ERROR_INVALID_PARAMETER;
}

int32_t rsi_ble_notify_value(const uint8_t* remote_dev_address, uint16_t handle, uint16_t data_len,
                             const uint8_t* data) {
    if (!data) return RSI_BLE_ERROR_INVALID_PARAMETER;
    return radio().notify(remote_dev_address, handle, data_len, data);
}

int32_t rsi_ble_indicate_value(const uint8_t* remote_dev_address, uint16_t handle, uint16_t data_len,
                               const uint8_t* data) {
    if (!data) return RSI_BLE_ERROR_INVALID_PARAMETER;
    return radio().indicate(remote_dev_address, handle, data_len, data);
}

int32_t rsi_ble_indicate_confirm(const uint8_t* remote_dev_address) {
    // Confirming an indication and answering a write share confirm_write, told apart by the flag.
    return radio().confirm_write(remote_dev_address, true);
}

int32_t rsi_ble_gatt_write_response(const uint8_t* remote_dev_address, uint8_t) {
    return radio().confirm_write(remote_dev_address, false);
}

int32_t rsi_ble_att_error_response(const uint8_t* remote_dev_address, uint16_t handle, uint8_t opcode,
                                   uint8_t error_code) {
    return radio().refuse_write(remote_dev_address, handle, opcode, error_code);
}

int32_t rsi_ble_smp_pair_response(const uint8_t* remote_dev_address, uint8_t, uint8_t) {
    return radio().pair_response(remote_dev_address);
}

int32_t rsi_ble_ltk_req_reply(const uint8_t* remote_dev_address, uint8_t reply_type, const uint8_t* ltk) {
    // Only the low bit of reply_type reaches the radio.
    return radio().ltk_reply(remote_dev_address, reply_type & 1, ltk);
}

int32_t rsi_ble_set_local_irk_value(const uint8_t* irk) {
    return radio().set_local_irk(irk);
}

int32_t rsi_ble_get_resolving_list_size(uint8_t* size) {
    if (!size) return RSI_BLE_ERROR_INVALID_PARAMETER;
    *size = 8;
    return 0;
}

int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t, const uint8_t* remote_dev_address,
                           const uint8_t* peer_irk, const uint8_t*) {
    return radio().resolving_list(process_type, remote_dev_address, peer_irk);
}

int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t) {
    return radio().set_resolution(enable != 0);
}

int32_t rsi_ble_set_privacy_mode(uint8_t, const uint8_t* remote_dev_address, uint8_t privacy_mode) {
    // Only validated; the privacy mode is not passed on.
    return remote_dev_address && privacy_mode <= 1 ? 0 : RSI_BLE_ERROR_INVALID_PARAMETER;
}

}  // extern "C"
