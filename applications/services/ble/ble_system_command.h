// The system commands: the table the engine runs, and sending a system frame.
#pragma once

#include "ble_command_engine.h"

extern const BleCommandItem ble_commands[];
extern const uint8_t ble_commands_count;

bool ble_command_request_process(BleIntercomFrameGeneric* frame, Ble* instance);
bool ble_command_response_process(BleIntercomFrameGeneric* frame, Ble* instance);
