// One characteristic of a GATT service: its fixed shape, its value and the phone's subscription.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef union {
    uint16_t Char_UUID_16;
    uint8_t Char_UUID_128[16];  // canonical text order, most significant byte first
} Char_UUID_t;

typedef struct {
    uint16_t intercom_index;
    Char_UUID_t uuid;
    uint8_t uuid_size;  // 2 or 16
    uint8_t char_properties;
    uint8_t initial_data_size;  // 0: sized by the first value
    uint8_t security_permissions;
    const char* name;
} BleCharacteristicDescriptor;

typedef void (*BleDataUpdatedCallback)(uint8_t size, const uint8_t* data, void* context);
typedef void (*BleDataTransmitDoneCallback)(void* context);

typedef struct {
    bool modified;
    uint8_t max_data_size;
    uint8_t data_size;
    uint8_t cccd_value;
    uint16_t cccd_handle;
    uint16_t handle;
    uint8_t* data;
    BleDataUpdatedCallback update_cb;
    void* update_ctx;
    BleDataTransmitDoneCallback tx_done_cb;
    void* tx_done_ctx;
    const BleCharacteristicDescriptor* descriptor;
} BleCharacteristicObject;

#define BLE_CHAR_PROPERTY_READ 0x02u
#define BLE_CHAR_PROPERTY_WRITE 0x08u
#define BLE_CHAR_PROPERTY_NOTIFY 0x10u
#define BLE_CHAR_PROPERTY_INDICATE 0x20u

BleCharacteristicObject* ble_characteristic_alloc(const BleCharacteristicDescriptor* descriptor);
// Whether a value of `size` bytes fits: at least one byte, and within the buffer (or, before the first
// value, within what one entry can carry).
bool ble_characteristic_accepts(const BleCharacteristicObject* ch, size_t size);
// `size` must be accepted (fatal check otherwise).
void ble_characteristic_set_data(BleCharacteristicObject* ch, const uint8_t* data, uint8_t size);
bool ble_characteristic_is_cccd_handle(const BleCharacteristicObject* ch, uint16_t handle);
void ble_characteristic_set_cccd_value(BleCharacteristicObject* ch, uint8_t value);
uint8_t ble_characteristic_get_cccd_value(const BleCharacteristicObject* ch);
uint16_t ble_characteristic_get_handle(const BleCharacteristicObject* ch);
const uint8_t* ble_characteristic_get_data(const BleCharacteristicObject* ch);
uint8_t ble_characteristic_get_data_size(const BleCharacteristicObject* ch);
const BleCharacteristicDescriptor* ble_characteristic_get_config(const BleCharacteristicObject* ch);
void ble_characteristic_set_handle(BleCharacteristicObject* ch, uint16_t handle);
void ble_characteristic_set_cccd_handle(BleCharacteristicObject* ch, uint16_t handle);
bool ble_characteristic_is_modified(const BleCharacteristicObject* ch);
// Writes index, size and value at `out` (2 + size bytes) and clears `modified`; returns the bytes written.
size_t ble_characteristic_fill_update_struct(BleCharacteristicObject* ch, uint8_t* out);

#ifdef __cplusplus
}
#endif
