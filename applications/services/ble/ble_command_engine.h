// A table-driven engine for the system commands: each code has a request and a response handler.
#pragma once

#include <stdint.h>

#include "ble_intercom.h"

typedef struct Ble Ble;

typedef bool (*BleRequestCommandHandler)(BleIntercomFrameGeneric* frame, Ble* instance);
typedef bool (*BleResponseCommandHandler)(BleIntercomFrameGeneric* frame, Ble* instance);
typedef void (*BleEngineCommandPreProcess)(BleIntercomFrameGeneric* frame, void* context);
typedef void (*BleEngineCommandPostProcess)(BleIntercomFrameGeneric* frame, void* context);

typedef struct {
    BleRequestCommandHandler request;
    BleResponseCommandHandler response;
} BleCommandItem;

typedef struct {
    uint8_t commands_count;
    const BleCommandItem* commands;
    BleEngineCommandPreProcess pre_process;
    BleEngineCommandPostProcess post_process;
} BleCommandEngine;

BleCommandEngine* ble_command_engine_alloc(const BleCommandItem* commands, uint8_t count);
// False for frames outside the protocol (unknown code or type, no handler) and for failed handlers.
bool ble_command_engine_run(BleCommandEngine* engine, BleIntercomFrameGeneric* frame, void* context);
