/*
 * Holds the system command table and the single send path for system frames. Request and response
 * processing both stamp the source and frame type on the frame they are given, then push it whole
 * over the Ble channel.
 */
#include "ble_system_command.h"

#include "ble_i.h"
#include "ble_system_command_917.h"
#include "orvo/core/check.h"

namespace {

bool ble_command_common_process(BleIntercomFrameGeneric* frame, Ble* instance, uint8_t frame_type) {
    frame->header.source = BleIntercomFrameSourceSystem;
    frame->header.frame_type = frame_type;
    // Example: GetStatus data of 20 bytes gives a 32-byte frame; a total of 500 or more is fatal.
    const size_t total = sizeof(BleIntercomFrameHeader) + frame->header.data_size;
    orvo_check(total < BLE_INTERCOM_FRAME_LIMIT);
    // Blocks until the frame is sent. A short send is fatal, so the function always returns true.
    const size_t sent = intercom_tx(instance->intercom, IntercomChannelBle, frame, total, OrvoWaitForever);
    orvo_check(sent == total);
    return true;
}

// The host's responses to system requests need no action.
bool accept_response(BleIntercomFrameGeneric*, Ble*) {
    return true;
}

}  // namespace

bool ble_command_request_process(BleIntercomFrameGeneric* frame, Ble* instance) {
    return ble_command_common_process(frame, instance, BleIntercomFrameTypeRequest);
}

bool ble_command_response_process(BleIntercomFrameGeneric* frame, Ble* instance) {
    return ble_command_common_process(frame, instance, BleIntercomFrameTypeResponse);
}

// Indexed by command code. Codes 0 and SetStatus have no handlers, so the engine returns false for
// host frames that carry them.
const BleCommandItem ble_commands[BleCommandCount] = {
    {nullptr, nullptr},
    {ble_command_init_request, accept_response},
    {ble_command_enable_request, accept_response},
    {ble_command_disable_request, accept_response},
    {ble_command_get_status_request, accept_response},
    {nullptr, nullptr},
    {ble_command_forget_pairing_request, accept_response},
    {ble_command_set_device_name_request, accept_response},
};
// Equals the table size; this is the engine's upper bound on command codes.
const uint8_t ble_commands_count = BleCommandCount;
