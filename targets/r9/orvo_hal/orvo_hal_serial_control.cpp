/*
 * Runs one high-priority thread that handles every port request in turn. Each public call posts a
 * message to a queue and blocks on its own event flag until the thread has run the handler and set
 * bit 0. The handler is picked by indexing `kHandlers` with the message type. The shared state
 * records which ports are acquired, which port and rate the log should use, and which port carries
 * the log now. The log sits on its configured port whenever no user holds that port, so acquire
 * takes the log off and release puts it back. `orvo_hal_serial_control_init` must run before
 * acquire or release.
 */
#include "orvo_hal_serial_control.h"

#include <stdlib.h>

#include "orvo/core/check.h"
#include "orvo/core/event_flag.h"
#include "orvo/core/log.h"
#include "orvo/core/message_queue.h"
#include "orvo/core/thread.h"

namespace {

// `input` and `output` point into the caller's stack frame, which stays valid because `call`
// blocks until the handler has finished.
struct OrvoHalSerialControlMessage {
    OrvoHalSerialControlMessageType type;
    OrvoEventFlag* api_lock;  // set (bit 0) once handled, when given
    const void* input;
    void* output;
};
// Four words: 16 bytes on the chip.
static_assert(sizeof(OrvoHalSerialControlMessage) == 4 * sizeof(void*));

struct OrvoHalSerialControlMessageInputLogging {
    OrvoHalSerialId id;
    uint32_t baud_rate;
};

struct OrvoHalSerialControl {
    OrvoHalSerialHandle handles[OrvoHalSerialIdMax];
    OrvoMessageQueue* queue;
    OrvoThread* thread;
    OrvoHalSerialId log_config_serial_id;  // the port that should carry the log; Max: none
    uint32_t log_config_serial_baud_rate;
    OrvoLogHandler log_handler;
    OrvoHalSerialHandle* log_serial;  // the port carrying the log now
};

constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kThreadStackSize = 512;
constexpr uint32_t kApiLockBit = 1u << 0;
constexpr uint32_t kLogMinBaudRate = 9600;
constexpr uint32_t kLogMaxBaudRate = 4000000;
// Bytes still in the log port's FIFO when the log leaves it: 16 bytes take 17 ms at 9600 baud.
constexpr uint32_t kLogDrainTimeoutMs = 100;

OrvoHalSerialControl* serial_control = nullptr;

// `context` is the log port's handle; the transmit is polled with no deadline, so the log writer
// waits for every byte to be sent.
void log_write(const uint8_t* data, size_t size, void* context) {
    // An empty piece of a line (an empty message) has nothing to send.
    if (size == 0) return;
    orvo_hal_serial_tx(static_cast<OrvoHalSerialHandle*>(context), data, size, OrvoWaitForever);
}

// Moves the log to `handle`, or off every port when null.
void attach_log(OrvoHalSerialHandle* handle) {
    // The handler is removed before the drain so that no new log bytes are queued while the port
    // empties and is shut down.
    if (OrvoHalSerialHandle* current = serial_control->log_serial) {
        orvo_log_remove_handler(serial_control->log_handler);
        // Bytes still in the FIFO or on the wire would be cut off when the port's clocks stop.
        orvo_hal_serial_tx_wait_complete(current, kLogDrainTimeoutMs);
        orvo_hal_serial_deinit(current);
        serial_control->log_serial = nullptr;
    }
    // A null handle leaves the log on no port.
    if (!handle) return;
    serial_control->log_serial = handle;
    orvo_hal_serial_init(handle, serial_control->log_config_serial_baud_rate);
    serial_control->log_handler = {log_write, handle};
    orvo_log_add_handler(serial_control->log_handler);
}

bool is_log_port(OrvoHalSerialId id) {
    return id == serial_control->log_config_serial_id;
}

bool handle_stop(const void*, void*) {
    return false;
}

// Writes null through `output` when the port is already held. Otherwise, a port carrying the log
// is shut down first, so the user always receives an uninitialised port and must call
// `orvo_hal_serial_init` themselves.
bool handle_acquire(const void* input, void* output) {
    const OrvoHalSerialId id = *static_cast<const OrvoHalSerialId*>(input);
    orvo_check(id < OrvoHalSerialIdMax);
    OrvoHalSerialHandle* handle = &serial_control->handles[id];
    auto* result = static_cast<OrvoHalSerialHandle**>(output);
    if (handle->in_use) {
        *result = nullptr;
        return true;
    }
    if (is_log_port(id)) attach_log(nullptr);
    handle->in_use = true;
    *result = handle;
    return true;
}

// Handles are checked against the array bounds, since the pointer comes from the caller.
bool handle_release(const void* input, void*) {
    auto* handle = const_cast<OrvoHalSerialHandle*>(static_cast<const OrvoHalSerialHandle*>(input));
    orvo_check(handle >= serial_control->handles && handle < serial_control->handles + OrvoHalSerialIdMax);
    orvo_assert(handle->in_use);
    // A user may hand a port back without having started it.
    if (orvo_hal_serial_is_initialized(handle)) orvo_hal_serial_deinit(handle);
    handle->in_use = false;
    // `attach_log` initialises the port at the log rate; this works only because the port was
    // de-initialised just above, as init requires an uninitialised port.
    if (is_log_port(handle->id)) attach_log(handle);
    return true;
}

bool handle_in_use(const void* input, void* output) {
    const OrvoHalSerialId id = *static_cast<const OrvoHalSerialId*>(input);
    orvo_check(id < OrvoHalSerialIdMax);
    *static_cast<bool*>(output) = serial_control->handles[id].in_use;
    return true;
}

// The configuration is stored even when the port is held, so a later release moves the log onto
// it. An id of `OrvoHalSerialIdMax`, or a held port, turns the log off for now.
bool handle_logging(const void* input, void*) {
    const auto* config = static_cast<const OrvoHalSerialControlMessageInputLogging*>(input);
    serial_control->log_config_serial_id = config->id;
    serial_control->log_config_serial_baud_rate = config->baud_rate;
    if (config->id < OrvoHalSerialIdMax && !serial_control->handles[config->id].in_use) {
        attach_log(&serial_control->handles[config->id]);
    } else {
        attach_log(nullptr);
    }
    return true;
}

using Handler = bool (*)(const void* input, void* output);
// The order must match the `OrvoHalSerialControlMessageType` values 0 to 4, because the message
// type is used directly as the index.
constexpr Handler kHandlers[] = {handle_stop, handle_acquire, handle_release, handle_in_use, handle_logging};

int32_t serial_control_thread(void* context) {
    (void)context;
    bool running = true;
    // After stop, the loop keeps going until the queue is empty, so every caller still waiting
    // gets its flag set.
    while (running || orvo_message_queue_get_count(serial_control->queue) > 0) {
        OrvoHalSerialControlMessage message;
        orvo_check(orvo_message_queue_get(serial_control->queue, &message, OrvoWaitForever) == OrvoStatusOk);
        orvo_check(message.type < sizeof(kHandlers) / sizeof(kHandlers[0]));
        running = kHandlers[message.type](message.input, message.output);
        // The flag is set only after the handler returns, so `output` is written before the caller
        // wakes.
        if (message.api_lock) orvo_event_flag_set(message.api_lock, kApiLockBit);
    }
    return 0;
}

// Posts a request to the control thread and waits until it is handled.
void call(OrvoHalSerialControlMessageType type, const void* input, void* output) {
    // Each call gets a fresh flag, so concurrent callers each wake only for their own message.
    OrvoEventFlag* api_lock = orvo_event_flag_alloc();
    const OrvoHalSerialControlMessage message = {type, api_lock, input, output};
    orvo_check(orvo_message_queue_put(serial_control->queue, &message, OrvoWaitForever) == OrvoStatusOk);
    orvo_event_flag_wait(api_lock, kApiLockBit, OrvoFlagWaitAny, OrvoWaitForever);
    orvo_event_flag_free(api_lock);
}

}  // namespace

extern "C" {

void orvo_hal_serial_control_init(void) {
    orvo_check(serial_control == nullptr);
    serial_control = static_cast<OrvoHalSerialControl*>(malloc(sizeof(OrvoHalSerialControl)));
    for (uint8_t id = 0; id < OrvoHalSerialIdMax; id++)
        serial_control->handles[id] = {static_cast<OrvoHalSerialId>(id), false};
    serial_control->queue = orvo_message_queue_alloc(kQueueLength, sizeof(OrvoHalSerialControlMessage));
    // Until a logging configuration arrives, no port is the log's port.
    serial_control->log_config_serial_id = OrvoHalSerialIdMax;
    serial_control->thread =
        orvo_thread_alloc_ex("SerialControlDriver", kThreadStackSize, serial_control_thread, nullptr);
    orvo_thread_set_priority(serial_control->thread, OrvoThreadPriorityHighest);
    orvo_thread_start(serial_control->thread);
}

OrvoHalSerialHandle* orvo_hal_serial_control_acquire(OrvoHalSerialId id) {
    orvo_check(serial_control);
    OrvoHalSerialHandle* handle = nullptr;
    call(OrvoHalSerialControlMessageTypeAcquire, &id, &handle);
    return handle;
}

void orvo_hal_serial_control_release(OrvoHalSerialHandle* handle) {
    orvo_check(serial_control);
    orvo_check(handle);
    call(OrvoHalSerialControlMessageTypeRelease, handle, nullptr);
}

void orvo_hal_serial_control_set_logging_config(OrvoHalSerialId id, uint32_t baud_rate) {
    // `OrvoHalSerialIdMax` is allowed here because it means the log is off.
    orvo_check(id <= OrvoHalSerialIdMax);
    orvo_check(baud_rate >= kLogMinBaudRate && baud_rate <= kLogMaxBaudRate);
    if (!serial_control) return;
    // For `OrvoHalSerialIdMax`, the rate is still checked, against port 0's handle.
    orvo_check(orvo_hal_serial_is_baud_rate_supported(
        &serial_control->handles[id == OrvoHalSerialIdMax ? 0 : id], baud_rate));
    const OrvoHalSerialControlMessageInputLogging input = {id, baud_rate};
    call(OrvoHalSerialControlMessageTypeLogging, &input, nullptr);
}

}  // extern "C"
