// At boot, while Start is held and the host has not come up, the status light tells the person so: orange
// blinking for three seconds (let go to cancel), then steady red until the link comes up.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// On-start hook (the services already run).
void startup_dfu_hook_on_system_start(void);

#ifdef __cplusplus
}
#endif
