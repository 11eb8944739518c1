// The system commands' request handlers, on the service thread (frame = the mailbox).
#pragma once

#include "ble_intercom.h"

typedef struct Ble Ble;

bool ble_command_init_request(BleIntercomFrameGeneric* frame, Ble* instance);
bool ble_command_enable_request(BleIntercomFrameGeneric* frame, Ble* instance);
bool ble_command_disable_request(BleIntercomFrameGeneric* frame, Ble* instance);
bool ble_command_get_status_request(BleIntercomFrameGeneric* frame, Ble* instance);
bool ble_command_forget_pairing_request(BleIntercomFrameGeneric* frame, Ble* instance);
bool ble_command_set_device_name_request(BleIntercomFrameGeneric* frame, Ble* instance);
