// The Bluetooth LE service: the host's gateway to the device's peripheral over the Ble channel. System
// frames manage the radio; service frames carry one GATT service's traffic.
#pragma once

#include <stdint.h>

#include "ble_intercom.h"
#include "ble_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    BleCommandUnknown = 0,
    BleCommandInit = 1,
    BleCommandEnable = 2,
    BleCommandDisable = 3,
    BleCommandGetStatus = 4,
    BleCommandSetStatus = 5,
    BleCommandForgetPairing = 6,
    BleCommandSetDeviceName = 7,
    BleCommandCount = 8,
} BleCommand;

typedef enum : uint32_t {
    BleEventTypeIncomingMessage = 1,
    BleEventTypeFrameReceived = 2,
    BleEventTypeDeviceNameChanged = 4,
} BleEventType;

typedef struct Ble Ble;

int32_t ble_srv(void* arg);
void ble_connection_changed_callback(void* ctx, bool connected, const uint8_t* remote_dev_address);

#ifdef __cplusplus
}
#endif
