// Board start-up: the early part runs in main before the Kernel's threads exist.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void orvo_hal_init_early(void);

#ifdef __cplusplus
}
#endif
