// A GATT service object: its characteristics, the host frames that fill and update them, and the values the
// phone writes, passed on to the host.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ble_characteristic.h"
#include "ble_service_config.h"
#include "services/intercom/intercom.h"
#include "orvo/core/message_queue.h"
#include "orvo/core/mutex.h"
#include "orvo/core/semaphore.h"
#include "orvo/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    BleServiceCommandUnknown = 0,
    BleServiceCommandInit = 1,
    BleServiceCommandRun = 2,
    BleServiceCommandUpdate = 3,
    BleServiceCommandCount = 4,
} BleServiceCommandEnum;

typedef uint8_t BleCharacteristicCountType;

typedef struct BleServiceObject {
    bool ready;
    const BleServiceDescriptor* config;
    BleCharacteristicObject** chars;
    OrvoMessageQueue* message_queue;
    OrvoMutex* service_lock;
    Intercom* intercom;
    OrvoSemaphore* frame_lock;
    bool frame_pending;
    size_t buffer_size;
    uint8_t* frame_buf;
    OrvoString* error;
    void* context;
    void* service_handler;
    uint16_t handle;
    // Outgoing frames are built here, so they never overwrite a host frame still pending in frame_buf.
    size_t tx_buffer_size;
    uint8_t* tx_buf;
} BleServiceObject;

BleServiceObject* ble_service_alloc(const BleServiceDescriptor* service_config,
                                    OrvoMessageQueue* message_queue, Intercom* intercom);
// Intercom receive thread: takes a host frame already checked for shape (see ble_intercom_frame_is_complete).
void ble_service_process_mailbox(BleServiceObject* instance, const uint8_t* frame, size_t size);
bool ble_service_process(BleServiceObject* instance);
void ble_service_enqueue_run(BleServiceObject* instance);
bool ble_service_lock(BleServiceObject* instance);
void ble_service_unlock(BleServiceObject* instance);

#ifdef __cplusplus
}
#endif
