// Stream buffers: a byte stream from one writer to one reader, with a trigger level for the reader.
#pragma once

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

// Callers only ever hold pointers to this type; the functions below take the handle returned by
// xStreamBufferCreateStatic.
typedef struct StreamBufferDef_t* StreamBufferHandle_t;

// `storage` holds size + 1 bytes.
StreamBufferHandle_t xStreamBufferCreateStatic(size_t size, size_t trigger_level, uint8_t* storage,
                                               StaticStreamBuffer_t* buffer);
void vStreamBufferDelete(StreamBufferHandle_t stream);
// Send and receive return a byte count rather than pass or fail, so a count shorter than length is
// how the caller learns that not every byte moved.
size_t xStreamBufferSend(StreamBufferHandle_t stream, const void* data, size_t length, TickType_t timeout);
// The FromISR variants take no timeout; they report through woken whether a task was made ready,
// in the form portYIELD_FROM_ISR expects.
size_t xStreamBufferSendFromISR(StreamBufferHandle_t stream, const void* data, size_t length,
                                BaseType_t* woken);
size_t xStreamBufferReceive(StreamBufferHandle_t stream, void* data, size_t length, TickType_t timeout);
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t stream, void* data, size_t length, BaseType_t* woken);
size_t xStreamBufferBytesAvailable(StreamBufferHandle_t stream);
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t stream);
BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t stream);
BaseType_t xStreamBufferIsFull(StreamBufferHandle_t stream);
BaseType_t xStreamBufferReset(StreamBufferHandle_t stream);
// This takes the same quantity as the trigger_level passed at creation.
BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t stream, size_t trigger_level);

#ifdef __cplusplus
}
#endif
