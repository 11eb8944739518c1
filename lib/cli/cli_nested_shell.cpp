/*
 * Runs a tool's nested shell to completion on the calling thread. It builds a private registry and
 * shell on the given pipe, then starts the shell and calls the tool's start hook. After waiting
 * for the shell to end, it calls stop and frees the shell and the registry. The tool's commands
 * are added either before the shell starts or only after start returns.
 */
#include "cli/cli_nested_shell.h"

namespace {

void add_commands(CliRegistry* registry, const CliNestedShell& tool) {
    for (const CliNestedShellCommand& command : tool.commands)
        cli_registry_add_command(registry, command.name, CliCommandFlagDefault, command.callback,
                                 tool.context);
}

}  // namespace

void cli_nested_shell_run(const CliNestedShell& tool, PipeSide* pipe) {
    CliRegistry* registry = cli_registry_alloc();
    CliShell* shell = cli_shell_alloc(tool.motd, tool.context, pipe, registry, nullptr);
    // Published before the shell thread starts, so notifications sent from `start` already find
    // the shell.
    if (tool.shell_slot) *tool.shell_slot = shell;
    cli_shell_set_prompt(shell, tool.prompt);
    if (!tool.commands_once_started) add_commands(registry, tool);
    cli_shell_start(shell);
    if (tool.start) tool.start(shell, tool.context);
    if (tool.commands_once_started) add_commands(registry, tool);
    cli_shell_join(shell);
    if (tool.stop) tool.stop(tool.context);
    cli_shell_free(shell);
    cli_registry_free(registry);
}
