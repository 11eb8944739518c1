// Kernel start-up: initialisation before the scheduler, the scheduler start, and the background loop.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The Kernel's global parts (thread reclaim queue, logger, record registry); only before the scheduler.
void orvo_init(void);
// Starts the scheduler; returns only if the scheduler fails.
void orvo_run(void);
// The thread-reclaim loop, for ever.
[[noreturn]] void orvo_background(void);

#ifdef __cplusplus
}
#endif
