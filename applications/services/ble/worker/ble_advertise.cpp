/*
 * Keeps the 31-byte advertising payload behind a mutex. The payload is a fixed 15-byte head,
 * written once at allocation, followed by a local-name record that ble_advertise_set_name
 * rewrites. Readers copy the whole buffer and the count of bytes in use under the same lock, so
 * they never see a half-written name. Names are capped at 14 characters, so the longest payload is
 * 15 + 2 + 14 = 31 bytes, exactly the buffer.
 */
#include "ble_advertise.h"

#include <stdlib.h>
#include <string.h>

#include "ble_config.h"
#include "orvo/core/check.h"
#include "orvo/core/log.h"

namespace {

constexpr const char* kTag = "BleAdvertise";
// The name record starts right after the fixed head, so this must stay equal to the head's length.
constexpr size_t kNameOffset = 15;
// The 11 kept characters plus "..." make exactly BLE_ADVERTISE_NAME_MAX (14).
constexpr size_t kNameKept = 11;

}  // namespace

BleAdvertiseContext* ble_advertise_alloc(void) {
    // calloc zeroes the name area, so until a name is set, actual_size covers only the head.
    auto* context = static_cast<BleAdvertiseContext*>(calloc(1, sizeof(BleAdvertiseContext)));
    orvo_check(context);
    context->lock = orvo_mutex_alloc(OrvoMutexTypeNormal);
    const uint8_t fixed[kNameOffset] = {
        0x02,
        0x01,
        0x06,  // flags
        0x03,
        0x19,
        0x80,
        0x08,  // appearance 0x0880
        0x03,
        0xFF,
        static_cast<uint8_t>(BLE_COMPANY_ID),  // maker
        static_cast<uint8_t>(BLE_COMPANY_ID >> 8),
        0x03,
        0x02,
        0x8A,
        0x30,  // 16-bit service UUID 0x308A
    };
    memcpy(context->advertise_config, fixed, sizeof fixed);
    context->actual_size = kNameOffset;
    return context;
}

void ble_advertise_set_name(BleAdvertiseContext* context, const char* name) {
    char shown[BLE_ADVERTISE_NAME_MAX + 1];
    size_t length = strlen(name);
    // For example, a 20-character name becomes its first 11 characters plus "...", with length 14.
    // "Tavibox" is copied as it is, with length 7.
    if (length > BLE_ADVERTISE_NAME_MAX) {
        memcpy(shown, name, kNameKept);
        memcpy(shown + kNameKept, "...", 3);
        length = BLE_ADVERTISE_NAME_MAX;
    } else {
        memcpy(shown, name, length);
    }
    shown[length] = '\0';
    ORVO_LOG_I(kTag, "New device name: %s, size: %d", shown, static_cast<int>(length));
    orvo_mutex_acquire(context->lock, OrvoWaitForever);
    uint8_t* at = context->advertise_config + kNameOffset;
    // Clears the old name first, so a shorter name leaves no trailing bytes behind it.
    memset(at, 0, BLE_ADVERTISE_DATA_SIZE - kNameOffset);
    // The length byte counts the type byte plus the name: "Tavibox" gives 8 here and an
    // actual_size of 15 + 2 + 7 = 24.
    at[0] = static_cast<uint8_t>(length + 1);
    at[1] = 0x09;
    memcpy(at + 2, shown, length);
    context->actual_size = static_cast<uint8_t>(kNameOffset + 2 + length);
    orvo_mutex_release(context->lock);
}

void ble_advertise_log(BleAdvertiseContext* context) {
    orvo_mutex_acquire(context->lock, OrvoWaitForever);
    const uint8_t* ad = context->advertise_config;
    char name[BLE_ADVERTISE_NAME_MAX + 1] = {};
    // A zero length byte means no name record. Otherwise the name is the length minus the type
    // byte, capped at 14 so that name keeps its terminator.
    const size_t length = ad[kNameOffset] ? ad[kNameOffset] - 1u : 0u;
    memcpy(name, ad + kNameOffset + 2, length < BLE_ADVERTISE_NAME_MAX ? length : BLE_ADVERTISE_NAME_MAX);
    ORVO_LOG_I(kTag, "Flags: %d", ad[2]);
    ORVO_LOG_I(kTag, "Appearance: %04X", ad[5] | (ad[6] << 8));
    ORVO_LOG_I(kTag, "Manufacturer: %04X", ad[9] | (ad[10] << 8));
    ORVO_LOG_I(kTag, "Local name: %s, size: %d", name, static_cast<int>(length));
    orvo_mutex_release(context->lock);
}

// Copies all 31 bytes whatever the size in use, so out must hold the full buffer.
uint8_t ble_advertise_get(BleAdvertiseContext* context, uint8_t* out) {
    orvo_mutex_acquire(context->lock, OrvoWaitForever);
    memcpy(out, context->advertise_config, BLE_ADVERTISE_DATA_SIZE);
    const uint8_t size = context->actual_size;
    orvo_mutex_release(context->lock);
    return size;
}
