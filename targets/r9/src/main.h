// The firmware's entry point and its first thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// `main` of the firmware image. In the simulator the host program has its own main, so the chip's reset
// calls the firmware's under this name.
int tavibox_firmware_main(void);

// The body of the "Init" thread: log routing, services and hooks, then the reclaim loop.
int32_t init_task(void* context);

#ifdef __cplusplus
}
#endif
