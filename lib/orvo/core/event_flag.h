// Event flags: 24 bits (0x000001 to 0xFFFFFF) that threads wait on, for any or all of a set.
#pragma once

#include "orvo/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrvoEventFlag OrvoEventFlag;

OrvoEventFlag* orvo_event_flag_alloc(void);
void orvo_event_flag_free(OrvoEventFlag* event_flag);
// The value after the set (bits consumed by a woken waiter may be absent); `flags` itself from an
// interrupt, whose set is deferred.
uint32_t orvo_event_flag_set(OrvoEventFlag* event_flag, uint32_t flags);
// The value before the clear.
uint32_t orvo_event_flag_clear(OrvoEventFlag* event_flag, uint32_t flags);
// OrvoFlagWaitAny or OrvoFlagWaitAll, optionally with OrvoFlagNoClear. Returns the value at release, or
// OrvoFlagErrorTimeout (OrvoFlagErrorResource for a timeout of 0).
uint32_t orvo_event_flag_wait(OrvoEventFlag* event_flag, uint32_t flags, uint32_t options, uint32_t timeout);

#ifdef __cplusplus
}
#endif
