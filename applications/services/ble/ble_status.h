// The service's state and the status the host reads and is told of.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_ADDRESS_TEXT_SIZE 18u

typedef enum : uint8_t {
    BleServiceStateReset = 0,
    BleServiceStateInitialization = 1,
    BleServiceStateReady = 2,
    BleServiceStateAdvertising = 3,
    BleServiceStateConnected = 4,
    BleServiceStateError = 5,
    BleServiceStateCount = 6,
} BleServiceState;

typedef enum : uint8_t {
    BlePairingStateUnkown = 0,
    BlePairingStateNotPaired = 1,
    BlePairingStatePaired = 2,
    BlePairingStateCount = 3,
} BlePairingState;

typedef struct __attribute__((packed)) {
    uint8_t state;
    uint8_t pairing;
    char remote_device_address[BLE_ADDRESS_TEXT_SIZE];
} BleStatus;

#ifdef __cplusplus
static_assert(sizeof(BleStatus) == 20, "status as it crosses the link");
#endif

// Called on the worker thread when a phone connects or leaves; `remote_dev_address` is the 18-byte text.
typedef void (*BleConnectionStateChanged)(void* ctx, bool connected, const uint8_t* remote_dev_address);

#ifdef __cplusplus
}
#endif
