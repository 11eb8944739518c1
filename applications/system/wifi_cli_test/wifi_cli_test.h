// wifi_cli_test <cmd> <args>: starts and stops the network processor in one of its Wi-Fi modes and scans,
// bypassing the Wi-Fi service.
#pragma once

#include "cli/cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

void wifi_cli_test_command(PipeSide* pipe, OrvoString* args, void* context);

// The commands (wifi_cli_wifi_commands); `args` holds what follows the command's name.
void wifi_cli_wifi_init(OrvoString* args);
void wifi_cli_wifi_deinit(OrvoString* args);
void wifi_cli_wifi_scan(OrvoString* args);

#ifdef __cplusplus
}
#endif
