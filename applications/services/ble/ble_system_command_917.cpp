/*
 * Handles each system command request from the host. Each handler works on the mailbox frame in
 * place and answers by sending it back as a response, so any header field or data a handler leaves
 * alone is echoed to the host.
 */
#include "ble_system_command_917.h"

#include <string.h>

#include "ble_i.h"
#include "ble_system_command.h"
#include "worker/ble_worker.h"

// Commands other than Init need the worker Init creates; before it they answer result 0 and change nothing.

bool ble_command_init_request(BleIntercomFrameGeneric* frame, Ble* instance) {
    // Neither result nor data_size is set, so the host's own values are sent back.
    ble_worker_init(ble_connection_changed_callback, instance);  // a repeated Init keeps the first worker
    return ble_command_response_process(frame, instance);
}

bool ble_command_enable_request(BleIntercomFrameGeneric* frame, Ble* instance) {
    const bool ready = ble_worker_is_initialized();
    if (ready) {
        // Advertising is recorded at once; the worker's connection callback later moves the state
        // to Connected and back.
        ble_worker_start();
        instance->state = BleServiceStateAdvertising;
    }
    frame->header.result = ready;
    frame->header.data_size = 0;
    return ble_command_response_process(frame, instance);
}

bool ble_command_disable_request(BleIntercomFrameGeneric* frame, Ble* instance) {
    const bool ready = ble_worker_is_initialized();
    if (ready) {
        ble_worker_stop();
        instance->state = BleServiceStateReady;
        // Cleared so that GetStatus reports no remote address after Disable.
        memset(instance->remote_device_address, 0, sizeof instance->remote_device_address);
    }
    frame->header.result = ready;
    frame->header.data_size = 0;
    return ble_command_response_process(frame, instance);
}

bool ble_command_get_status_request(BleIntercomFrameGeneric* frame, Ble* instance) {
    BleStatus status{};
    status.state = instance->state;
    // The worker is not queried in Reset. The state leaves Reset only through Enable, Disable or a
    // connection change.
    if (instance->state == BleServiceStateReset)
        status.pairing = BlePairingStateUnkown;
    else
        status.pairing = ble_worker_pairing_exists() ? BlePairingStatePaired : BlePairingStateNotPaired;
    memcpy(status.remote_device_address, instance->remote_device_address, BLE_ADDRESS_TEXT_SIZE);
    memcpy(frame->data, &status, sizeof status);
    frame->header.result = 1;
    frame->header.data_size = sizeof status;
    return ble_command_response_process(frame, instance);
}

bool ble_command_forget_pairing_request(BleIntercomFrameGeneric* frame, Ble* instance) {
    // The && short-circuits, so forgetting is not attempted without a worker. data_size is left as
    // sent, so the host's data comes back.
    frame->header.result = ble_worker_is_initialized() && ble_worker_forget_pairing();
    return ble_command_response_process(frame, instance);
}

bool ble_command_set_device_name_request(BleIntercomFrameGeneric* frame, Ble* instance) {
    // The name ends at its NUL or at the end of the frame, whichever comes first.
    char name[BLE_INTERCOM_FRAME_DATA_SIZE + 1];
    const size_t size = frame->header.data_size;
    // data_size is below 488 once the frame check has passed (a total under 500 minus the 12-byte
    // header), so it fits in name. Example: "abc" with data_size 3 gives name "abc"; data_size 0
    // gives an empty name and result 0.
    memcpy(name, frame->data, size);
    name[size] = '\0';
    const bool ready = ble_worker_is_initialized() && name[0] != '\0';
    if (ready) ble_worker_set_name(name);
    frame->header.result = ready;
    return ble_command_response_process(frame, instance);
}
