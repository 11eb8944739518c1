// Stream buffers: a byte stream from one writer to one reader, with a trigger level for the reader.
#pragma once

#include "orvo/core/base.h"
#include "orvo/core/event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrvoStreamBuffer OrvoStreamBuffer;

// `trigger_level`: the bytes a blocked receiver waits for.
OrvoStreamBuffer* orvo_stream_buffer_alloc(size_t size, size_t trigger_level);
void orvo_stream_buffer_free(OrvoStreamBuffer* stream_buffer);
// Returns the bytes written; from an interrupt the timeout is ignored.
size_t orvo_stream_buffer_send(OrvoStreamBuffer* stream_buffer, const void* data, size_t length,
                               uint32_t timeout);
// Returns the bytes read; from an interrupt the timeout is ignored.
size_t orvo_stream_buffer_receive(OrvoStreamBuffer* stream_buffer, void* data, size_t length,
                                  uint32_t timeout);
size_t orvo_stream_buffer_bytes_available(OrvoStreamBuffer* stream_buffer);
size_t orvo_stream_buffer_spaces_available(OrvoStreamBuffer* stream_buffer);

extern const OrvoEventLoopContract orvo_stream_buffer_event_loop_contract;

#ifdef __cplusplus
}
#endif
