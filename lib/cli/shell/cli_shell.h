// The shell: an interactive command interpreter in a thread of its own on one side of a pipe. It decodes
// terminal keys, edits a line with history and completion, and runs commands from its registries.
#pragma once

#include "cli/cli_registry.h"
#include "containers/pipe.h"
#include "orvo/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CliShell CliShell;

// Prints the greeting.
typedef void (*CliShellMotd)(void* context);

enum CliShellRegistryId : uint32_t {
    CliShellRegistryIdGlobal = 0,           // the caller's registry
    CliShellRegistryIdBuiltinCommands = 1,  // the shell's own: help, ?, exit
    CliShellRegistryIdMax = 2,
};

// Not started. `ext_config` may be null.
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          CliCommandExternalConfig* ext_config);
// After join.
void cli_shell_free(CliShell* shell);
// Only while stopped. The text is the caller's and must outlive the shell; null shows no prompt text.
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
// Only while stopped: the shell frees its pipe side when it ends.
void cli_shell_free_pipe_on_exit(CliShell* shell);
void cli_shell_start(CliShell* shell);
void cli_shell_join(CliShell* shell);
// From another thread: prints the text above the line being edited and returns once it is printed.
void cli_shell_notification_print(CliShell* shell, const OrvoString* string);
const char* cli_shell_get_prompt(CliShell* shell);
// Runs one command line ("name args") from the shell's thread.
void cli_shell_execute_command(CliShell* shell, const OrvoString* command);

#ifdef __cplusplus
}
#endif
