/*
 * Builds the constant table of five GATT service descriptors, indexed by BleServiceIndex, each
 * pointing at its own array of characteristic descriptors. 16-bit UUIDs go through uuid16 and
 * 128-bit ones through UUID128. The uuid_size beside each UUID (2 or 16) says which member of
 * Char_UUID_t holds the value. Each service's char_count equals the length of the array it points
 * at, and its index equals its position in service_config. The init and run hooks are plain
 * functions that report success.
 */
#include "ble_service_config.h"

#include "orvo/core/log.h"

namespace {

constexpr const char* kTag = "BleDevInfo";

// The empty initializer zeroes the whole value first, so every byte outside Char_UUID_16 stays
// zero.
constexpr Char_UUID_t uuid16(uint16_t value) {
    Char_UUID_t uuid{};
    uuid.Char_UUID_16 = value;
    return uuid;
}

// 128-bit UUIDs in text order.
#define UUID128(...)                     \
    Char_UUID_t {                        \
        .Char_UUID_128 = { __VA_ARGS__ } \
    }

// Shared init and run hook for services with nothing to prepare: it ignores the context and
// reports success.
bool hook_ok(void*) {
    return true;
}
// Init hook for Device Information: it logs a warning and then reports success, as hook_ok does.
bool device_info_init(void*) {
    ORVO_LOG_W(kTag, "device_info_init_917");
    return true;
}

// All three are read-only. The leading field runs 0, 1, 2 in array order, as it does in every
// array below.
const BleCharacteristicDescriptor device_info_chars[] = {
    {0, uuid16(0x2A25), 2, BLE_CHAR_PROPERTY_READ, 0, 0, "Serial Number"},
    {1, uuid16(0x2A27), 2, BLE_CHAR_PROPERTY_READ, 0, 0, "Hardware Revision"},
    {2, uuid16(0x2A26), 2, BLE_CHAR_PROPERTY_READ, 0, 0, "Software Revision"},
};
// Both battery characteristics can be read and also notified.
const BleCharacteristicDescriptor battery_chars[] = {
    {0, uuid16(0x2A19), 2, BLE_CHAR_PROPERTY_READ | BLE_CHAR_PROPERTY_NOTIFY, 1, 0, "Battery Level"},
    {1, uuid16(0x2BED), 2, BLE_CHAR_PROPERTY_READ | BLE_CHAR_PROPERTY_NOTIFY, 3, 0, "Battery Status"},
};
// Rx takes writes only, while Tx can be read and indicated. The two UUIDs differ from the
// service's own UUID only in their fourth byte.
const BleCharacteristicDescriptor nordic_uart_chars[] = {
    {0,
     UUID128(0x6E, 0x40, 0x00, 0x02, 0xB5, 0xA3, 0xF3, 0x93, 0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E),
     16, BLE_CHAR_PROPERTY_WRITE, 237, 0, "Uart Rx"},
    {1,
     UUID128(0x6E, 0x40, 0x00, 0x03, 0xB5, 0xA3, 0xF3, 0x93, 0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E),
     16, BLE_CHAR_PROPERTY_READ | BLE_CHAR_PROPERTY_INDICATE, 237, 0, "Uart Tx"},
};
// Unlike the Nordic pair, Rx here can also be read and Tx is notified rather than indicated.
const BleCharacteristicDescriptor hm10_uart_chars[] = {
    {0,
     UUID128(0x00, 0x00, 0xFF, 0xE2, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB),
     16, BLE_CHAR_PROPERTY_READ | BLE_CHAR_PROPERTY_WRITE, 100, 0, "HM10 Rx"},
    {1,
     UUID128(0x00, 0x00, 0xFF, 0xE1, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB),
     16, BLE_CHAR_PROPERTY_READ | BLE_CHAR_PROPERTY_NOTIFY, 100, 0, "HM10 Tx"},
};
// The only characteristic of its service; it can be read and indicated.
const BleCharacteristicDescriptor device_events_chars[] = {
    {0,
     UUID128(0xAF, 0x56, 0x9D, 0x01, 0x71, 0x6A, 0x45, 0x2D, 0xBE, 0x64, 0x66, 0xE4, 0x65, 0x76, 0x6C, 0x29),
     16, BLE_CHAR_PROPERTY_READ | BLE_CHAR_PROPERTY_INDICATE, 4, 0, "Event Flags"},
};

}  // namespace

// Entries follow BleServiceIndex order: each entry's third field equals its position, and its
// char_count (3, 2, 2, 2, 1) matches the length of the array it names. Battery is the only entry
// built with BleServiceInitMethodLocal.
const BleServiceDescriptor service_config[BleServiceIndexCount] = {
    {uuid16(0x180A), 2, BleServiceIndexDeviceInfo, 3, BleServiceInitMethodRemote, device_info_chars,
     "Device Information", device_info_init, hook_ok},
    {uuid16(0x180F), 2, BleServiceIndexBattery, 2, BleServiceInitMethodLocal, battery_chars,
     "Battery Service", hook_ok, hook_ok},
    {UUID128(0x6E, 0x40, 0x00, 0x01, 0xB5, 0xA3, 0xF3, 0x93, 0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E),
     16, BleServiceIndexNordicUart, 2, BleServiceInitMethodRemote, nordic_uart_chars, "Nordic UART", hook_ok,
     hook_ok},
    {UUID128(0x00, 0x00, 0xFF, 0xE0, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB),
     16, BleServiceIndexHm10Uart, 2, BleServiceInitMethodRemote, hm10_uart_chars, "HM10 UART", hook_ok,
     hook_ok},
    {UUID128(0xAF, 0x56, 0x9D, 0x00, 0x71, 0x6A, 0x45, 0x2D, 0xBE, 0x64, 0x66, 0xE4, 0x65, 0x76, 0x6C, 0x29),
     16, BleServiceIndexDeviceEvents, 1, BleServiceInitMethodRemote, device_events_chars, "Device Events",
     hook_ok, hook_ok},
};
