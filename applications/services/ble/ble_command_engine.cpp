/*
 * Dispatches a system frame by its command code into a table of request and response handlers,
 * with optional hooks run before and after the handler.
 */
#include "ble_command_engine.h"

#include <stdlib.h>

#include "orvo/core/check.h"

// The table is kept by pointer, not copied. calloc leaves both hooks null.
BleCommandEngine* ble_command_engine_alloc(const BleCommandItem* commands, uint8_t count) {
    auto* engine = static_cast<BleCommandEngine*>(calloc(1, sizeof(BleCommandEngine)));
    orvo_check(engine);
    engine->commands = commands;
    engine->commands_count = count;
    return engine;
}

bool ble_command_engine_run(BleCommandEngine* engine, BleIntercomFrameGeneric* frame, void* context) {
    // Type and command are read before the pre-process hook runs, so the hook cannot change which
    // handler is chosen.
    const uint8_t type = frame->header.frame_type;
    const uint8_t command = frame->header.command;
    // Example: with 8 commands, codes 1 to 7 are dispatched. Code 0, or 8 and above, returns false
    // without running either hook.
    if (command == 0 || command >= engine->commands_count) return false;
    const BleCommandItem& item = engine->commands[command];
    if (engine->pre_process) engine->pre_process(frame, context);
    bool result = false;
    auto* instance = static_cast<Ble*>(context);
    // A null handler or an unknown frame type leaves the result false, but both hooks still run.
    if (type == BleIntercomFrameTypeRequest && item.request)
        result = item.request(frame, instance);
    else if (type == BleIntercomFrameTypeResponse && item.response)
        result = item.response(frame, instance);
    if (engine->post_process) engine->post_process(frame, context);
    return result;
}
