// The commands that belong to the command line itself: thread and heap views, log streaming, uptime, echo.
// Each runs in its own thread with the pipe as standard input and output.
#pragma once

#include "cli/cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

// top [interval]: threads, heap and CPU shares, redrawn every interval ms (1000 by default; 0 draws once).
void cli_command_top(PipeSide* pipe, OrvoString* args, void* context);
void cli_command_free(PipeSide* pipe, OrvoString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, OrvoString* args, void* context);
// log [level]: streams the log into the session until Ctrl+C, at the given level for the while.
void cli_command_log(PipeSide* pipe, OrvoString* args, void* context);
void cli_command_uptime(PipeSide* pipe, OrvoString* args, void* context);
void cli_command_echo(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
