// A tool's nested shell: its own registry, greeting and prompt on the pipe its command was given, run until
// the person leaves it, with the tool started once the shell is up and stopped once the shell has ended.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <span>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "orvo/core/string.h"
#include "orvo/core/thread.h"

struct CliNestedShellCommand {
    const char* name;
    CliCommandExecuteCallback callback;
};

struct CliNestedShell {
    CliShellMotd motd;
    const char* prompt;
    // Given to the greeting, the commands and the hooks.
    void* context = nullptr;
    std::span<const CliNestedShellCommand> commands = {};
    // Where the tool keeps the shell for its notifications; set before the shell starts.
    CliShell** shell_slot = nullptr;
    // On the command's thread, with the shell running; either may be null.
    void (*start)(CliShell* shell, void* context) = nullptr;
    void (*stop)(void* context) = nullptr;
    // The commands are offered only once `start` has returned, for tools whose commands need what it starts.
    bool commands_once_started = false;
};

// Returns when the shell has been left and the tool stopped.
void cli_nested_shell_run(const CliNestedShell& tool, PipeSide* pipe);

// A worker thread beside a nested shell, for a tool whose state `App` holds `msg`, `shell`, `thread` and
// `exit`: the state is allocated zeroed and published in `instance` (the processor's callbacks find it
// there) while the worker runs.
template <typename App>
void cli_nested_shell_worker_start(App** instance, CliShell* shell, const char* name, uint32_t stack_size,
                                   OrvoThreadCallback worker) {
    auto* app = static_cast<App*>(calloc(1, sizeof(App)));
    app->msg = orvo_string_alloc();
    app->shell = shell;
    app->thread = orvo_thread_alloc_ex(name, stack_size, worker, app);
    *instance = app;
    orvo_thread_start(app->thread);
}

// Asks the worker to end (its `exit` and the thread flag `exit_flag`), waits for it and frees the state.
template <typename App>
void cli_nested_shell_worker_stop(App** instance, uint32_t exit_flag) {
    App* app = *instance;
    app->exit = true;
    orvo_thread_flags_set(orvo_thread_get_id(app->thread), exit_flag);
    orvo_thread_join(app->thread);
    *instance = nullptr;
    orvo_thread_free(app->thread);
    orvo_string_free(app->msg);
    free(app);
}
