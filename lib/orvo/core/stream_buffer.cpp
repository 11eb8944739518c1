/*
 * A byte stream buffer in one heap block holding the scheduler's control block, an event-loop
 * link, the trigger level, and then the storage bytes. Send and receive call the interrupt or
 * thread variant of the scheduler call, notify the link, and only then yield from an interrupt.
 * Writers raise In only once the content reaches the trigger level, and readers raise Out whenever
 * they take any byte. Free requires the buffer to be detached from every event loop.
 */
#include "orvo/core/stream_buffer.h"

#include <stdlib.h>

#include "orvo/core/check.h"
#include "orvo/core/event_loop_contract_i.h"
#include "orvo/core/kernel.h"
// The scheduler's header: the quoted name would find this module's own.
#include <stream_buffer.h>

// One heap block: the control block, the link, then size + 1 bytes of storage.
struct OrvoStreamBuffer {
    StaticStreamBuffer_t container;
    OrvoEventLoopLink event_loop_link;
    size_t trigger_level;  // as the scheduler applies it (0 counts as 1)
};

namespace {

StreamBufferHandle_t handle(OrvoStreamBuffer* stream_buffer) {
    return reinterpret_cast<StreamBufferHandle_t>(&stream_buffer->container);
}

uint8_t* storage(OrvoStreamBuffer* stream_buffer) {
    return reinterpret_cast<uint8_t*>(stream_buffer + 1);
}

bool has_something_to_take(OrvoStreamBuffer* stream_buffer) {
    return orvo_stream_buffer_bytes_available(stream_buffer) > 0;
}

bool has_room_to_put(OrvoStreamBuffer* stream_buffer) {
    return orvo_stream_buffer_spaces_available(stream_buffer) > 0;
}

}  // namespace

extern "C" {

const OrvoEventLoopContract orvo_stream_buffer_event_loop_contract =
    orvo::event_loop_contract<OrvoStreamBuffer, has_something_to_take, has_room_to_put>();

OrvoStreamBuffer* orvo_stream_buffer_alloc(size_t size, size_t trigger_level) {
    orvo_check(size != 0);
    // Keeps sizeof(OrvoStreamBuffer) + size + 1 within size_t; the extra byte is the one the
    // storage needs beyond size.
    orvo_check(size < SIZE_MAX - sizeof(OrvoStreamBuffer));
    auto* stream_buffer = static_cast<OrvoStreamBuffer*>(malloc(sizeof(OrvoStreamBuffer) + size + 1));
    // The value is stored as the scheduler applies it, so the test in send matches the point at
    // which a blocked reader wakes; the scheduler still receives the caller's value.
    stream_buffer->trigger_level = trigger_level ? trigger_level : 1;
    orvo_check(xStreamBufferCreateStatic(size, trigger_level, storage(stream_buffer),
                                         &stream_buffer->container) == handle(stream_buffer));
    return stream_buffer;
}

void orvo_stream_buffer_free(OrvoStreamBuffer* stream_buffer) {
    orvo_check(stream_buffer);
    orvo_check(orvo::event_loop_link_is_empty(stream_buffer->event_loop_link));
    vStreamBufferDelete(handle(stream_buffer));
    free(stream_buffer);
}

size_t orvo_stream_buffer_send(OrvoStreamBuffer* stream_buffer, const void* data, size_t length,
                               uint32_t timeout) {
    orvo_check(stream_buffer);
    size_t sent;
    BaseType_t woken = pdFALSE;
    const bool isr = orvo::in_isr();
    if (isr) {
        sent = xStreamBufferSendFromISR(handle(stream_buffer), data, length, &woken);
    } else {
        sent = xStreamBufferSend(handle(stream_buffer), data, length, timeout);
    }
    // The reader is woken only at the trigger level, and so is its event loop.
    if (sent > 0 && xStreamBufferBytesAvailable(handle(stream_buffer)) >= stream_buffer->trigger_level) {
        // For example, with trigger level 4, sending 3 bytes into an empty buffer raises nothing;
        // sending 2 more leaves 5 available and raises In.
        orvo_event_loop_link_notify(&stream_buffer->event_loop_link, OrvoEventLoopEventIn);
    }
    // The yield follows the notify and uses the scheduler's report of whether a higher-priority
    // task was woken.
    if (isr) portYIELD_FROM_ISR(woken);
    return sent;
}

size_t orvo_stream_buffer_receive(OrvoStreamBuffer* stream_buffer, void* data, size_t length,
                                  uint32_t timeout) {
    orvo_check(stream_buffer);
    size_t received;
    BaseType_t woken = pdFALSE;
    const bool isr = orvo::in_isr();
    if (isr) {
        received = xStreamBufferReceiveFromISR(handle(stream_buffer), data, length, &woken);
    } else {
        received = xStreamBufferReceive(handle(stream_buffer), data, length, timeout);
    }
    // Any byte taken frees room, so Out is raised without a threshold.
    if (received > 0) orvo_event_loop_link_notify(&stream_buffer->event_loop_link, OrvoEventLoopEventOut);
    if (isr) portYIELD_FROM_ISR(woken);
    return received;
}

size_t orvo_stream_buffer_bytes_available(OrvoStreamBuffer* stream_buffer) {
    orvo_check(stream_buffer);
    return xStreamBufferBytesAvailable(handle(stream_buffer));
}

size_t orvo_stream_buffer_spaces_available(OrvoStreamBuffer* stream_buffer) {
    orvo_check(stream_buffer);
    return xStreamBufferSpacesAvailable(handle(stream_buffer));
}

}  // extern "C"
