// Message queues of fixed-size messages, copied in and out.
#pragma once

#include "orvo/core/base.h"
#include "orvo/core/event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrvoMessageQueue OrvoMessageQueue;

OrvoMessageQueue* orvo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void orvo_message_queue_free(OrvoMessageQueue* queue);
// Appends a copy at the back. From an interrupt (or masked) only with timeout 0.
OrvoStatus orvo_message_queue_put(OrvoMessageQueue* queue, const void* msg_ptr, uint32_t timeout);
// Copies the front message out. From an interrupt (or masked) only with timeout 0.
OrvoStatus orvo_message_queue_get(OrvoMessageQueue* queue, void* msg_ptr, uint32_t timeout);
uint32_t orvo_message_queue_get_count(OrvoMessageQueue* queue);
uint32_t orvo_message_queue_get_space(OrvoMessageQueue* queue);
// Drops every message; OrvoStatusErrorISR from an interrupt.
OrvoStatus orvo_message_queue_reset(OrvoMessageQueue* queue);

extern const OrvoEventLoopContract orvo_message_queue_event_loop_contract;

#ifdef __cplusplus
}
#endif
