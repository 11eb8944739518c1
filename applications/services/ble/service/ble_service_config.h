// The five GATT services the device offers: their UUIDs, characteristics, properties and buffer sizes.
#pragma once

#include <stdint.h>

#include "ble_characteristic.h"

#ifdef __cplusplus
extern "C" {
#endif

// Positions in service_config. Count sizes that array, so a new service needs both a value here
// and an entry at the same position there.
typedef enum : uint16_t {
    BleServiceIndexDeviceInfo = 0,
    BleServiceIndexBattery = 1,
    BleServiceIndexNordicUart = 2,
    BleServiceIndexHm10Uart = 3,
    BleServiceIndexDeviceEvents = 4,
    BleServiceIndexCount = 5,
} BleServiceIndex;

typedef enum : uint8_t {
    BleServiceInitMethodLocal = 0,
    BleServiceInitMethodRemote = 1,
} BleServiceInitMethod;

// Hooks receive the caller's context pointer and return whether they succeeded.
typedef bool (*BleServiceInit)(void* context);
typedef bool (*BleServiceRun)(void* context);

// char_descriptors holds char_count entries, and uuid_size (2 or 16 in this program's table) tells
// which UUID member carries the value.
typedef struct {
    Char_UUID_t uuid;
    uint8_t uuid_size;
    BleServiceIndex index;
    uint8_t char_count;
    BleServiceInitMethod init_method;
    const BleCharacteristicDescriptor* char_descriptors;
    const char* name;
    BleServiceInit init;
    BleServiceRun run;
} BleServiceDescriptor;

// One descriptor per BleServiceIndex value, in enum order.
extern const BleServiceDescriptor service_config[BleServiceIndexCount];

#ifdef __cplusplus
}
#endif
