// The command line of this board: the global command registry and the main shell's greeting.
#pragma once

#include "cli/cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

// On-start hook: fills a registry with the board's commands and publishes it as the record "cli".
void cli_on_system_start(void);
// device_info, then every row of the command table in order.
void cli_commands_init(CliRegistry* registry);
// The main shell's greeting.
void cli_main_motd(void* context);
// device_info: the device properties, one per line.
void cli_command_device_info(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
