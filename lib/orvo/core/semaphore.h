// Counting and binary semaphores.
#pragma once

#include "orvo/core/base.h"
#include "orvo/core/event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrvoSemaphore OrvoSemaphore;

// A maximum of 1 makes a binary semaphore.
OrvoSemaphore* orvo_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
void orvo_semaphore_free(OrvoSemaphore* semaphore);
// From an interrupt only with timeout 0 (else OrvoStatusErrorParameter).
OrvoStatus orvo_semaphore_acquire(OrvoSemaphore* semaphore, uint32_t timeout);
OrvoStatus orvo_semaphore_release(OrvoSemaphore* semaphore);
// Tokens available, and room for more.
uint32_t orvo_semaphore_get_count(OrvoSemaphore* semaphore);
uint32_t orvo_semaphore_get_space(OrvoSemaphore* semaphore);

extern const OrvoEventLoopContract orvo_semaphore_event_loop_contract;

#ifdef __cplusplus
}
#endif
