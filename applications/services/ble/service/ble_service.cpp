/*
 * Carries one GATT service's frames between the host and the radio worker.
 * ble_service_process_mailbox copies an incoming frame into frame_buf under frame_lock and queues
 * the service pointer. The event loop then calls ble_service_process, which takes service_lock and
 * either handles the pending frame (Init or Update requests, Update acknowledgements) or, with no
 * frame pending, packs the modified characteristics into an Update request to the host. frame_lock
 * is held from the copy until processing ends, so each service has at most one pending frame. A
 * host pack is validated in full before any value in it is applied.
 */
#include "ble_service.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ble_intercom.h"
#include "orvo/core/check.h"
#include "orvo/core/log.h"
#include "worker/ble_worker.h"

namespace {

constexpr const char* kTag = "BleService917";
// How long a new frame waits for the same service's previous frame to finish before it is dropped.
constexpr uint32_t kFrameLockTimeoutMs = 2000;
constexpr uint32_t kEnqueueTimeoutMs = 100;
// Cap on the wait for service_lock in ble_service_lock.
constexpr uint32_t kServiceLockTimeoutMs = 2000;
constexpr size_t kHeaderSize = sizeof(BleIntercomFrameHeader);

// One entry of a characteristic pack, as found in a host frame.
struct PackEntry {
    // Index into the service's chars array.
    uint8_t index;
    uint8_t size;
    // Points into the frame; the value is not copied here.
    const uint8_t* data;
};

// The buffer only ever grows, and realloc of a null buffer allocates the first one. A needed size
// of 500 or more is fatal, matching the frame limit.
void grow(uint8_t*& buffer, size_t& capacity, size_t needed) {
    orvo_check(needed < BLE_INTERCOM_FRAME_LIMIT);
    if (needed <= capacity) return;
    auto* bigger = static_cast<uint8_t*>(realloc(buffer, needed));
    orvo_check(bigger);
    buffer = bigger;
    capacity = needed;
}

void set_error(BleServiceObject* service, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Text longer than 95 characters is cut off. Any error, including one from an Update request,
// leaves the service not ready; only target_init sets ready again.
void set_error(BleServiceObject* service, const char* format, ...) {
    char text[96];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    orvo_string_set_str(service->error, text);
    service->ready = false;
}

// tx_buf is reused for every frame of this service and grows as needed; the send blocks until
// done.
void send_frame(BleServiceObject* service, uint8_t frame_type, uint8_t command, bool result, size_t data_size,
                const void* data) {
    const size_t total = kHeaderSize + data_size;
    grow(service->tx_buf, service->tx_buffer_size, total);
    BleIntercomFrameHeader header{};
    header.source = BleIntercomFrameSourceService;
    header.frame_type = frame_type;
    header.command = command;
    header.service_index = service->config->index;
    header.result = result ? 1 : 0;
    header.data_size = static_cast<uint32_t>(data_size);
    memcpy(service->tx_buf, &header, kHeaderSize);
    if (data_size) memcpy(service->tx_buf + kHeaderSize, data, data_size);
    const size_t sent =
        intercom_tx(service->intercom, IntercomChannelBle, service->tx_buf, total, OrvoWaitForever);
    orvo_check(sent == total);
}

// Every reply to the host carries the current error text as its data, whatever last set it; only
// result says whether the command succeeded.
void send_error_text(BleServiceObject* service, uint8_t command, bool result) {
    send_frame(service, BleIntercomFrameTypeResponse, command, result, orvo_string_size(service->error),
               orvo_string_get_cstr(service->error));
}

// Walks a pack, checking every entry against the service before any is used: within the frame, naming a
// characteristic of this service, and (for values) a size the characteristic accepts. Calls `visit` for
// each entry only once the whole pack is known good. Returns false for a malformed pack.
template <typename Visit>
bool walk_pack(BleServiceObject* service, const uint8_t* data, size_t size, bool values, Visit visit) {
    // An empty frame is malformed. A count of 0 walks nothing and passes.
    if (size < 1) return false;
    const size_t count = data[0];
    // Pass 0 only checks; pass 1 repeats the checks and visits, so a bad entry anywhere means no
    // value is applied. Example: 02 | 00 01 AA | 01 02 BB CC holds two entries, at offsets 1 and
    // 4, and ends at byte 8.
    for (int pass = 0; pass < 2; ++pass) {
        size_t at = 1;
        for (size_t i = 0; i < count; ++i) {
            if (at + 2 > size) return false;
            PackEntry entry{data[at], data[at + 1], data + at + 2};
            if (at + 2 + entry.size > size) return false;
            if (entry.index >= service->config->char_count) return false;
            // Acknowledgements skip this check because they carry no values to store.
            if (values && !ble_characteristic_accepts(service->chars[entry.index], entry.size)) return false;
            if (pass == 1) visit(entry);
            at += 2u + entry.size;
        }
    }
    // Bytes after the last counted entry are ignored.
    return true;
}

bool pack_is_empty(const uint8_t* data, size_t size) {
    return size < 1 || data[0] == 0;
}

void apply_and_send(BleServiceObject* service, const PackEntry& entry) {
    BleCharacteristicObject* ch = service->chars[entry.index];
    ble_characteristic_set_data(ch, entry.data, entry.size);
    // The host's own value is not something to report back to it.
    ch->modified = false;
    // A handle of 0 means the characteristic is not yet registered with the worker, so the value
    // is only stored.
    if (ch->handle)
        ble_worker_send(ch->handle, ch->data_size, ch->data, ble_characteristic_get_cccd_value(ch));
}

// Values are applied before registering, so the characteristic values are already set when the
// service is handed to ble_worker_register_service.
void target_init(BleServiceObject* service, const uint8_t* data, size_t size) {
    if (pack_is_empty(data, size)) {
        set_error(service, "Empty init data");
    } else if (!walk_pack(service, data, size, true,
                          [&](const PackEntry& e) { apply_and_send(service, e); })) {
        set_error(service, "Invalid data");
    } else if (service->handle != 0) {
        // Registered already: the database keeps the service, only the values change.
        service->ready = true;
    } else if (ble_worker_register_service(service)) {
        service->ready = true;
    } else {
        set_error(service, "Failed to register service");
    }
    ORVO_LOG_I(kTag, "%s - %s", service->config->name, service->ready ? "Ready" : "Not ready");
    // The result is the ready flag, and the data is the error text.
    send_error_text(service, BleServiceCommandInit, service->ready);
}

// A failure here also clears ready, through set_error.
void update_request(BleServiceObject* service, const uint8_t* data, size_t size) {
    bool result = true;
    if (pack_is_empty(data, size)) {
        set_error(service, "Empty data");
        result = false;
    } else if (!walk_pack(service, data, size, true,
                          [&](const PackEntry& e) { apply_and_send(service, e); })) {
        set_error(service, "Invalid data");
        result = false;
    }
    send_error_text(service, BleServiceCommandUpdate, result);
}

// Handles the host's acknowledgement of an Update this service sent. Entry sizes are only stepped
// over, never checked against the characteristic.
void update_response(BleServiceObject* service, const uint8_t* data, size_t size) {
    const bool ok = walk_pack(service, data, size, false, [&](const PackEntry& e) {
        BleCharacteristicObject* ch = service->chars[e.index];
        ble_worker_receive_confirm(ch->handle, ble_characteristic_get_cccd_value(ch));
    });
    // A malformed acknowledgement is only logged; no reply is sent.
    if (!ok) ORVO_LOG_W(kTag, "%s - bad acknowledgement", service->config->name);
}

// Packs every modified characteristic into one Update request to the host.
void run(BleServiceObject* service) {
    size_t count = 0, bytes = 0;
    for (size_t i = 0; i < service->config->char_count; ++i) {
        if (!ble_characteristic_is_modified(service->chars[i])) continue;
        ++count;
        bytes += service->chars[i]->data_size;
    }
    if (count == 0) return;
    // Example: two modified values of 3 and 5 bytes give 1 + 4 + 8 = 13 bytes.
    const size_t size = 1 + 2 * count + bytes;
    uint8_t pack[BLE_INTERCOM_FRAME_LIMIT];
    // The pack plus the header must stay under the frame limit; exceeding it is fatal.
    orvo_check(size + kHeaderSize < sizeof pack);
    pack[0] = static_cast<uint8_t>(count);
    size_t at = 1;
    for (size_t i = 0; i < service->config->char_count; ++i)
        if (ble_characteristic_is_modified(service->chars[i]))
            at += ble_characteristic_fill_update_struct(service->chars[i], pack + at);
    send_frame(service, BleIntercomFrameTypeRequest, BleServiceCommandUpdate, true, size, pack);
}

void process_input_frame(BleServiceObject* service) {
    BleIntercomFrameHeader header;
    memcpy(&header, service->frame_buf, kHeaderSize);
    const uint8_t* data = service->frame_buf + kHeaderSize;
    const size_t size = header.data_size;
    // A host frame with result 0 is recorded as an error and marks the service not ready; no reply
    // is sent.
    if (header.result == 0) {
        set_error(service, "Error, frame_type: %d, cmd: %d,", header.frame_type, header.command);
    } else if (header.command == BleServiceCommandInit && header.frame_type == BleIntercomFrameTypeRequest) {
        target_init(service, data, size);
    } else if (header.command == BleServiceCommandUpdate &&
               header.frame_type == BleIntercomFrameTypeRequest) {
        update_request(service, data, size);
    } else if (header.command == BleServiceCommandUpdate &&
               header.frame_type == BleIntercomFrameTypeResponse) {
        update_response(service, data, size);
    }
    // Init responses and other commands are not the host's to send: nothing to do.
    service->frame_pending = false;
    // Releasing frame_lock, which ble_service_process_mailbox took, lets the next frame for this
    // service be copied in.
    if (orvo_semaphore_release(service->frame_lock) != OrvoStatusOk)
        ORVO_LOG_W(kTag, "%s - frame unlock failed", service->config->name);
}

}  // namespace

BleServiceObject* ble_service_alloc(const BleServiceDescriptor* service_config,
                                    OrvoMessageQueue* message_queue, Intercom* intercom) {
    auto* service = static_cast<BleServiceObject*>(calloc(1, sizeof(BleServiceObject)));
    orvo_check(service);
    service->config = service_config;
    service->message_queue = message_queue;
    service->intercom = intercom;
    service->service_lock = orvo_mutex_alloc(OrvoMutexTypeNormal);
    // Holds one token: it is held from copying a frame in until that frame is processed.
    service->frame_lock = orvo_semaphore_alloc(1, 1);
    service->error = orvo_string_alloc();
    service->chars = static_cast<BleCharacteristicObject**>(
        calloc(service_config->char_count, sizeof(BleCharacteristicObject*)));
    orvo_check(service->chars);
    for (size_t i = 0; i < service_config->char_count; ++i)
        service->chars[i] = ble_characteristic_alloc(&service_config->char_descriptors[i]);
    // The characteristics exist before the descriptor's init hook runs, so the hook can use them.
    if (service_config->init) service_config->init(service);
    return service;
}

// Runs in the intercom receive context.
void ble_service_process_mailbox(BleServiceObject* instance, const uint8_t* frame, size_t size) {
    if (orvo_semaphore_acquire(instance->frame_lock, kFrameLockTimeoutMs) != OrvoStatusOk) {
        ORVO_LOG_W(kTag, "%s - frame lock failed", instance->config->name);
        return;
    }
    // The whole frame, header included, is kept. Its size is below the frame limit thanks to the
    // completeness check.
    grow(instance->frame_buf, instance->buffer_size, size);
    memcpy(instance->frame_buf, frame, size);
    instance->frame_pending = true;
    // The queue item is the service pointer itself.
    if (orvo_message_queue_put(instance->message_queue, &instance, kEnqueueTimeoutMs) != OrvoStatusOk) {
        ORVO_LOG_W(kTag, "%s - unable to enqueue for processing", instance->config->name);
        // Nobody will process it: free the mailbox for the next frame.
        instance->frame_pending = false;
        orvo_semaphore_release(instance->frame_lock);
    }
}

bool ble_service_process(BleServiceObject* instance) {
    if (!ble_service_lock(instance)) {
        ORVO_LOG_W(kTag, "%s - service lock failed", instance->config->name);
        return false;
    }
    // A queue item only wakes the service. If a run request is dequeued while a frame waits, it
    // handles the frame, and the frame's own entry later finds nothing pending and runs run()
    // instead.
    if (instance->frame_pending)
        process_input_frame(instance);
    else
        run(instance);
    ble_service_unlock(instance);
    return true;
}

// Asks the event loop to send the modified values. A full queue is only logged, and the values
// stay modified for a later run.
void ble_service_enqueue_run(BleServiceObject* instance) {
    if (orvo_message_queue_put(instance->message_queue, &instance, kEnqueueTimeoutMs) != OrvoStatusOk)
        ORVO_LOG_W(kTag, "%s - unable to enqueue for processing", instance->config->name);
}

// Returns false if the lock is not taken within 2 s.
bool ble_service_lock(BleServiceObject* instance) {
    return orvo_mutex_acquire(instance->service_lock, kServiceLockTimeoutMs) == OrvoStatusOk;
}

void ble_service_unlock(BleServiceObject* instance) {
    if (orvo_mutex_release(instance->service_lock) != OrvoStatusOk)
        ORVO_LOG_W(kTag, "%s - service unlock failed", instance->config->name);
}
