// wifi_calibration: a nested shell for calibrating the network processor's Wi-Fi radio in the factory: it
// keeps a continuous transmission on the air for the measuring equipment and writes crystal tune, gain
// offsets, EVM offsets and DPD results into the processor's calibration memory.
#pragma once

#include "cli/cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

// wifi_calibration: opens the shell on `pipe` and returns when it is left.
void wifi_calibration_command(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
