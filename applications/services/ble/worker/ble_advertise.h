// The advertising data: flags, appearance, the maker's identifier, the service UUID and the local name.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "orvo/core/mutex.h"

#define BLE_ADVERTISE_DATA_SIZE 31u
#define BLE_ADVERTISE_NAME_MAX 14u

typedef struct {
    OrvoMutex* lock;
    uint8_t actual_size;
    uint8_t advertise_config[BLE_ADVERTISE_DATA_SIZE];
} BleAdvertiseContext;

BleAdvertiseContext* ble_advertise_alloc(void);
// Longer names become their first 11 characters and "...".
void ble_advertise_set_name(BleAdvertiseContext* context, const char* name);
void ble_advertise_log(BleAdvertiseContext* context);
// Copies the data in use into `out` (31 bytes); returns its size.
uint8_t ble_advertise_get(BleAdvertiseContext* context, uint8_t* out);
