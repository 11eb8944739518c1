// The service instance, shared by the service's own modules.
#pragma once

#include "ble.h"
#include "ble_command_engine.h"
#include "services/intercom/intercom.h"
#include "orvo/core/event_loop.h"
#include "orvo/core/message_queue.h"
#include "orvo/core/mutex.h"
#include "orvo/core/semaphore.h"
#include "orvo/core/string.h"
#include "service/ble_service.h"

// Shared by the event-loop thread, the intercom receive context and the worker's connection
// callback.
struct Ble {
    BleServiceState state;
    // Held while the engine or a connection change works on the mailbox.
    OrvoMutex* ble_lock;
    // Holds one token, taken while a system frame occupies the mailbox.
    OrvoSemaphore* mailbox_lock;
    BleIntercomFrameGeneric mailbox;
    BleCommandEngine* engine;
    OrvoMessageQueue* message_queue;
    OrvoEventLoop* event_loop;
    Intercom* intercom;
    OrvoString* error;
    BleServiceObject* services[BleServiceIndexCount];
    // Reported by GetStatus; zeroed by Disable.
    char remote_device_address[BLE_ADDRESS_TEXT_SIZE];
};
