// The worker drives the network processor's Bluetooth LE peripheral: controller set-up, advertising,
// connections and their parameters, pairing and the bond, GATT writes from the phone and values to it.
#pragma once

#include <stdint.h>

#include "ble_status.h"
#include "service/ble_service.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    BleWorkerStateIdle = 0,
    BleWorkerStateAdvertising = 1,
    BleWorkerStateConnected = 2,
    BleWorkerStateError = 3,
} BleWorkerState;

void ble_worker_init(BleConnectionStateChanged connect_callback, void* ctx);
// Whether ble_worker_init ran.
bool ble_worker_is_initialized(void);
void ble_worker_start(void);
void ble_worker_stop(void);
// Whether the worker thread was asked to end (a connection callback waiting for a lock gives up then).
bool ble_worker_stopping(void);
bool ble_worker_pairing_exists(void);
bool ble_worker_forget_pairing(void);
void ble_worker_set_name(const char* new_name);
bool ble_worker_register_service(BleServiceObject* service);
void ble_worker_send(uint16_t handle, uint16_t data_size, const uint8_t* data, uint16_t cccd_value);
void ble_worker_receive_confirm(uint16_t handle, uint8_t cccd_value);

#ifdef __cplusplus
}
#endif
