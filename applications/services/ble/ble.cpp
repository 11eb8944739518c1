/*
 * Runs the Bluetooth LE service on one event-loop thread, fed by callbacks from the intercom link
 * and from the radio worker. System frames from the host are copied into the one shared mailbox
 * under mailbox_lock and handed to the loop by a custom event. On the loop, the command engine
 * handles them under ble_lock. Service frames go straight to the addressed GATT service, which
 * copies them and queues itself on the message queue for the loop to process. Connection changes
 * reported by the worker take both locks, reuse the mailbox to send the host a SetStatus request,
 * and update the state that GetStatus reports.
 */
#include "ble.h"

#include <stdlib.h>
#include <string.h>

#include "ble_i.h"
#include "ble_system_command.h"
#include "orvo/core/check.h"
#include "orvo/core/log.h"
#include "orvo/core/record.h"
#include "worker/ble_worker.h"

namespace {

constexpr const char* kTag = "BLE";
// Short on purpose: the event callback drops a frame rather than stall the loop behind a
// connection change.
constexpr uint32_t kLockTimeoutMs = 100;
// Depth of the queue of service pointers that every GATT service shares.
constexpr uint32_t kQueueSize = 5;
constexpr size_t kHeaderSize = sizeof(BleIntercomFrameHeader);

// Runs on the event-loop thread. The mailbox_lock token was taken by the receive callback when it
// copied the frame in, so both paths that handle FrameReceived give it back.
void ble_custom_event_callback(uint32_t events, void* context) {
    auto* instance = static_cast<Ble*>(context);
    // In this file only the receive callback sets this event; other custom events are ignored.
    if (!(events & BleEventTypeFrameReceived)) return;
    // A connection change holds ble_lock while it waits forever for the mailbox. Timing out here
    // and releasing the mailbox lets it go on, so the frame is dropped instead of the two threads
    // waiting on each other.
    if (orvo_mutex_acquire(instance->ble_lock, kLockTimeoutMs) != OrvoStatusOk) {
        ORVO_LOG_W(kTag, "Unable to lock BLE");
        // The frame is dropped: free the mailbox for the next one.
        orvo_semaphore_release(instance->mailbox_lock);
        return;
    }
    // The engine dispatches on the mailbox in place, and the handlers reply by sending that same
    // frame back; the boolean result is not used.
    ble_command_engine_run(instance->engine, &instance->mailbox, instance);
    // Only now may the receive callback copy the next system frame into the mailbox.
    orvo_semaphore_release(instance->mailbox_lock);
    orvo_mutex_release(instance->ble_lock);
}

// Each queue item is a pointer to the GATT service to process. The handler is subscribed for
// OrvoEventLoopEventIn, so an item is expected; the zero wait only logs if none is there.
void ble_event_loop_msg_queue_handler(OrvoEventLoopObject*, void* context) {
    auto* instance = static_cast<Ble*>(context);
    BleServiceObject* service = nullptr;
    if (orvo_message_queue_get(instance->message_queue, &service, 0) != OrvoStatusOk) {
        ORVO_LOG_W(kTag, "Unable to get message from queue!");
        return;
    }
    ble_service_process(service);
}

// Called from the intercom for each frame on the Ble channel.
void ble_backend_intercom_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* instance = static_cast<Ble*>(context);
    // Frames outside the protocol's shape are not acted on.
    if (!ble_intercom_frame_is_complete(data, size)) return;
    BleIntercomFrameHeader header;
    // The header is copied out because it is packed and the raw bytes may be unaligned.
    memcpy(&header, data, kHeaderSize);
    if (header.frame_type != BleIntercomFrameTypeRequest && header.frame_type != BleIntercomFrameTypeResponse)
        return;
    // System frames are handed to the event loop; service frames go directly to their service,
    // which does its own copying and queuing.
    if (header.source == BleIntercomFrameSourceSystem) {
        // If the previous system frame still holds the mailbox after 100 ms, this frame is lost.
        if (orvo_semaphore_acquire(instance->mailbox_lock, kLockTimeoutMs) != OrvoStatusOk) {
            ORVO_LOG_W(kTag, "Packet lost!");
            return;
        }
        // After the completeness check, size is below BLE_INTERCOM_FRAME_LIMIT (500), so it fits
        // the 512-byte mailbox.
        memcpy(&instance->mailbox, data, size);
        orvo_event_loop_set_custom_event(instance->event_loop, BleEventTypeFrameReceived);
    } else if (header.source == BleIntercomFrameSourceService) {
        // Frames naming a service index with no service are dropped silently.
        if (header.service_index >= BleServiceIndexCount) return;
        ble_service_process_mailbox(instance->services[header.service_index], data, size);
    }
}

Ble* ble_alloc() {
    auto* instance = static_cast<Ble*>(calloc(1, sizeof(Ble)));
    orvo_check(instance);
    instance->state = BleServiceStateReset;
    instance->event_loop = orvo_event_loop_alloc();
    instance->mailbox_lock = orvo_semaphore_alloc(1, 1);
    instance->ble_lock = orvo_mutex_alloc(OrvoMutexTypeNormal);
    instance->message_queue = orvo_message_queue_alloc(kQueueSize, sizeof(BleServiceObject*));
    // The command code indexes this table directly.
    instance->engine = ble_command_engine_alloc(ble_commands, ble_commands_count);
    orvo_event_loop_set_custom_event_callback(instance->event_loop, ble_custom_event_callback, instance);
    orvo_event_loop_subscribe_message_queue(instance->event_loop, instance->message_queue,
                                            OrvoEventLoopEventIn, ble_event_loop_msg_queue_handler, instance);
    instance->intercom = static_cast<Intercom*>(orvo_record_open("intercom"));
    intercom_set_rx_callback(instance->intercom, IntercomChannelBle, ble_backend_intercom_rx_callback,
                             instance);
    // One service object per entry of service_config, reached through header.service_index; all of
    // them share this one queue and intercom.
    for (size_t i = 0; i < BleServiceIndexCount; ++i)
        instance->services[i] =
            ble_service_alloc(&service_config[i], instance->message_queue, instance->intercom);
    instance->error = orvo_string_alloc();
    // The instance is published under "ble" only after every part above is built.
    orvo_record_create("ble", instance);
    return instance;
}

}  // namespace

extern "C" {

// Example: 20 bytes whose header says data_size 8 are complete (20 - 12 = 8), and so are 12 bytes
// with data_size 0. A null pointer, fewer than 12 bytes, or 500 or more bytes are not.
bool ble_intercom_frame_is_complete(const uint8_t* data, size_t size) {
    if (!data || size < kHeaderSize || size >= BLE_INTERCOM_FRAME_LIMIT) return false;
    BleIntercomFrameHeader header;
    memcpy(&header, data, kHeaderSize);
    return header.data_size == size - kHeaderSize;
}

// Holding ble_lock keeps the engine off the mailbox, and holding mailbox_lock keeps the receive
// callback from writing into it, while the mailbox is used to build the outgoing status.
void ble_connection_changed_callback(void* ctx, bool connected, const uint8_t* remote_dev_address) {
    auto* instance = static_cast<Ble*>(ctx);
    // Disable waits for this thread to end while holding ble_lock: give up then instead of waiting for ever.
    while (orvo_mutex_acquire(instance->ble_lock, kLockTimeoutMs) != OrvoStatusOk)
        if (ble_worker_stopping()) return;
    // Waits until any system frame still in the mailbox has been handled or dropped. The event
    // callback's timeout on ble_lock means that frame is dropped rather than left waiting.
    orvo_semaphore_acquire(instance->mailbox_lock, OrvoWaitForever);
    instance->state = connected ? BleServiceStateConnected : BleServiceStateAdvertising;
    BleStatus status{};
    status.state = instance->state;
    status.pairing = ble_worker_pairing_exists() ? BlePairingStatePaired : BlePairingStateNotPaired;
    // remote_dev_address must hold BLE_ADDRESS_TEXT_SIZE (18) bytes; the copy kept in the instance
    // is what later GetStatus answers report.
    memcpy(status.remote_device_address, remote_dev_address, BLE_ADDRESS_TEXT_SIZE);
    memcpy(instance->remote_device_address, remote_dev_address, BLE_ADDRESS_TEXT_SIZE);
    BleIntercomFrameGeneric& frame = instance->mailbox;
    // Clearing the header zeroes service_index and the reserved bytes; the send sets the source
    // and frame type.
    memset(&frame.header, 0, kHeaderSize);
    frame.header.command = BleCommandSetStatus;
    frame.header.result = 1;
    // The status is 20 bytes, so the frame sent is 32 bytes.
    frame.header.data_size = sizeof status;
    memcpy(frame.data, &status, sizeof status);
    // This goes out as a system request. The engine's table has no handlers for SetStatus, so a
    // host reply carrying that code is not acted on.
    ble_command_request_process(&frame, instance);
    orvo_semaphore_release(instance->mailbox_lock);
    orvo_mutex_release(instance->ble_lock);
}

// Blocks inside the event loop; 0 is returned only once the loop returns.
int32_t ble_srv(void*) {
    Ble* instance = ble_alloc();
    orvo_event_loop_run(instance->event_loop);
    return 0;
}

}  // extern "C"
