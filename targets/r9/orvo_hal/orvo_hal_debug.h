// Debug support hooks.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Called by the crash path before the final halt.
void orvo_hal_debug_enable(void);

#ifdef __cplusplus
}
#endif
