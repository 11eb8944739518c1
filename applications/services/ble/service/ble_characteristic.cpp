/*
 * Keeps one characteristic's value buffer, handles and subscription value. The buffer is sized
 * either by the descriptor's initial size or by the first value written, and never resized after
 * that; later values must fit in it. Writing a value marks it modified unless an update callback
 * takes it at once, and packing it for the host clears the mark.
 */
#include "ble_characteristic.h"

#include <stdlib.h>
#include <string.h>

#include "orvo/core/check.h"

BleCharacteristicObject* ble_characteristic_alloc(const BleCharacteristicDescriptor* descriptor) {
    auto* ch = static_cast<BleCharacteristicObject*>(calloc(1, sizeof(BleCharacteristicObject)));
    orvo_check(ch);
    ch->descriptor = descriptor;
    // With an initial size, the buffer starts zeroed and data_size reports its full length.
    // Without one, the buffer waits for the first value.
    if (descriptor->initial_data_size) {
        ch->data = static_cast<uint8_t*>(calloc(1, descriptor->initial_data_size));
        orvo_check(ch->data);
        ch->max_data_size = ch->data_size = descriptor->initial_data_size;
    }
    return ch;
}

bool ble_characteristic_accepts(const BleCharacteristicObject* ch, size_t size) {
    // Example: with a 4-byte buffer, sizes 1 to 4 pass and 5 fails. Before any buffer exists, any
    // size from 1 to 255 passes.
    if (size == 0 || size > UINT8_MAX) return false;
    return !ch->data || size <= ch->max_data_size;
}

void ble_characteristic_set_data(BleCharacteristicObject* ch, const uint8_t* data, uint8_t size) {
    orvo_check(data);
    orvo_check(size >= 1);
    // The first value fixes the buffer size for good.
    if (!ch->data) {
        ch->data = static_cast<uint8_t*>(calloc(1, size));
        orvo_check(ch->data);
        ch->max_data_size = size;
    }
    orvo_check(size <= ch->max_data_size);
    memcpy(ch->data, data, size);
    // A shorter value leaves the old bytes beyond data_size in the buffer.
    ch->data_size = size;
    ch->modified = true;
    // The callback consumes the change, so the value is not reported to the host as modified.
    if (ch->update_cb) {
        ch->update_cb(size, ch->data, ch->update_ctx);
        ch->modified = false;
    }
}

bool ble_characteristic_is_cccd_handle(const BleCharacteristicObject* ch, uint16_t handle) {
    // A CCCD handle of 0 means none is assigned, so handle 0 never matches.
    return ch->cccd_handle != 0 && ch->cccd_handle == handle;
}
void ble_characteristic_set_cccd_value(BleCharacteristicObject* ch, uint8_t value) {
    ch->cccd_value = value;
}
uint8_t ble_characteristic_get_cccd_value(const BleCharacteristicObject* ch) {
    return ch->cccd_value;
}
uint16_t ble_characteristic_get_handle(const BleCharacteristicObject* ch) {
    return ch->handle;
}
const uint8_t* ble_characteristic_get_data(const BleCharacteristicObject* ch) {
    return ch->data;
}
uint8_t ble_characteristic_get_data_size(const BleCharacteristicObject* ch) {
    return ch->data_size;
}
const BleCharacteristicDescriptor* ble_characteristic_get_config(const BleCharacteristicObject* ch) {
    return ch->descriptor;
}
void ble_characteristic_set_handle(BleCharacteristicObject* ch, uint16_t handle) {
    ch->handle = handle;
}
void ble_characteristic_set_cccd_handle(BleCharacteristicObject* ch, uint16_t handle) {
    ch->cccd_handle = handle;
}
bool ble_characteristic_is_modified(const BleCharacteristicObject* ch) {
    return ch->modified;
}

size_t ble_characteristic_fill_update_struct(BleCharacteristicObject* ch, uint8_t* out) {
    // Only the low byte of intercom_index fits in the entry.
    out[0] = static_cast<uint8_t>(ch->descriptor->intercom_index);
    out[1] = ch->data_size;
    if (ch->data_size) memcpy(out + 2, ch->data, ch->data_size);
    ch->modified = false;
    // Example: a 3-byte value writes 5 bytes.
    return 2u + ch->data_size;
}
