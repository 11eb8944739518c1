// What the shell's parts share: key bindings, components and the shell object.
#pragma once

#include <stddef.h>

#include "cli/shell/cli_ansi_parser.h"
#include "cli/shell/cli_shell.h"
#include "orvo/core/event_loop.h"
#include "orvo/core/event_loop_timer.h"
#include "orvo/core/message_queue.h"
#include "orvo/core/semaphore.h"
#include "orvo/core/thread.h"

// True when the action consumed the key.
typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* context);

typedef struct {
    CliKeyCombo combo;
    CliShellKeyComboAction action;
} CliShellKeyComboRecord;

typedef struct {
    CliShellKeyComboAction fallback;  // may be null
    size_t count;
    const CliShellKeyComboRecord* records;
} CliShellKeyComboSet;

// Asked in this order for every key.
enum CliShellComponent : uint32_t {
    CliShellComponentCompletions = 0,
    CliShellComponentLine = 1,
    CliShellComponentMax = 2,
};

enum CliShellApiRequestType : uint32_t {
    CliShellApiRequestTypeNotification = 0,
    // From the thread of a command the shell runs, as its last act: the shell stops serving requests on the
    // command's behalf and takes the pipe back.
    CliShellApiRequestTypeCommandEnded = 1,
};

typedef struct {
    CliShellApiRequestType type;
    OrvoSemaphore* api_lock;  // released once the request is served
    const OrvoString* notification;
} CliShellApiRequest;

typedef struct CliShellLine CliShellLine;
typedef struct CliShellCompletions CliShellCompletions;

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    CliRegistry* registries[CliShellRegistryIdMax];
    CliCommandExternalConfig* ext_config;
    OrvoThread* thread;
    const char* prompt;
    OrvoMessageQueue* api_queue;
    // Set once the shell serves no more requests (it stopped, or its pipe broke before it began): a request
    // made then would wait for good.
    bool api_closed;
    OrvoEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    OrvoEventLoopTimer* ansi_parsing_timer;
    CliShellCompletions* completions;
    CliShellLine* line;
    PipeSide* pipe;
};

// Column arithmetic: the prompt is "<prompt>>: ".
#define CLI_SHELL_PROMPT_FORMAT "%s>: "
// Formats the prompt into `buffer`; returns its length.
size_t cli_shell_format_prompt(CliShell* shell, char* buffer, size_t size);
// Stops the shell's loop (the "exit" command).
void cli_shell_stop(CliShell* shell);
