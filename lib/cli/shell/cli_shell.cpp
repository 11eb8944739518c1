/*
 * Runs an interactive shell on its own thread. The thread's event loop reads the pipe one byte at
 * a time, passes the bytes through the ANSI parser, and offers each finished key first to the
 * completions component, then to the line editor. cli_shell_execute_command splits a command line
 * and takes the first match among the shell's registries. It runs the command either directly on
 * the shell thread or on a new thread that owns the pipe until it ends. Other threads print
 * notifications through a message queue, each sender blocking on its own semaphore until the shell
 * has printed the text or set it aside.
 */
#include "cli/shell/cli_shell.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/shell/cli_shell_completions.h"
#include "cli/shell/cli_shell_i.h"
#include "cli/shell/cli_shell_line.h"
#include "orvo/core/check.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"

constexpr const char* kTag = "CliShell";

namespace {

constexpr uint32_t kStackSize = 4096;
constexpr uint32_t kApiQueueLength = 4;
// Notifications kept while a command runs; later ones are dropped.
constexpr size_t kHeldNotificationsMax = 16;
// Bytes of an escape sequence arrive together; a lone ESC is a key of its own.
constexpr uint32_t kAnsiParsingTimeout = 10;

// The two component key sets, in the order they are asked.
const CliShellKeyComboSet* const kComponentKeys[CliShellComponentMax] = {
    &cli_shell_completions_key_combo_set,
    &cli_shell_line_key_combo_set,
};

void* component(CliShell* shell, CliShellComponent id) {
    // Any id other than completions maps to the line editor, so this stays in step with the order
    // of kComponentKeys.
    return id == CliShellComponentCompletions ? static_cast<void*>(shell->completions)
                                              : static_cast<void*>(shell->line);
}

void process_parser_result(CliShell* shell, CliAnsiParserResult result) {
    // Incomplete sequences and unrecognized keys stop here, so no component sees them.
    if (!result.is_done || result.result.key == CliKeyUnrecognized) return;
    // The first action or fallback that returns true consumes the key. Matching records that
    // return false let later records and then the fallback try, and after that the next component
    // is asked.
    for (uint32_t id = 0; id < CliShellComponentMax; id++) {
        const CliShellKeyComboSet* set = kComponentKeys[id];
        void* context = component(shell, static_cast<CliShellComponent>(id));
        for (size_t i = 0; i < set->count; i++) {
            if (set->records[i].combo == result.result && set->records[i].action(result.result, context))
                return;
        }
        if (set->fallback && set->fallback(result.result, context)) return;
    }
}

void on_data_arrived(PipeSide*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // Restarted on every byte, the timer fires only 10 ms after the last one; that is how a lone
    // ESC becomes the Esc key via on_ansi_timeout.
    orvo_event_loop_timer_start(shell->ansi_parsing_timer, kAnsiParsingTimeout);
    char c = 0;
    // One byte per callback; the check halts if the read returns anything other than exactly one
    // byte.
    orvo_check(orvo_thread_stdin_read(&c, 1, OrvoWaitForever) == 1);
    process_parser_result(shell, cli_ansi_parser_feed(shell->ansi_parser, c));
}

void on_ansi_timeout(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    process_parser_result(shell, cli_ansi_parser_feed_timeout(shell->ansi_parser));
}

// What was typed before the other side left is still handled; then the shell ends.
void on_pipe_broken(PipeSide* pipe, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // While bytes remain the loop keeps running, so what was already typed is still read and
    // handled.
    if (pipe_bytes_available(pipe) == 0) orvo_event_loop_stop(shell->event_loop);
}

void install_pipe(CliShell* shell) {
    // Makes the pipe this thread's stdio and registers the byte and broken callbacks. detach_pipe
    // undoes both, so a command thread can take the pipe over.
    pipe_install_as_stdio(shell->pipe);
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, on_data_arrived, static_cast<OrvoEventLoopEvent>(0));
    pipe_set_broken_callback(shell->pipe, on_pipe_broken, static_cast<OrvoEventLoopEvent>(0));
}

void detach_pipe(CliShell* shell) {
    pipe_detach_from_event_loop(shell->pipe);
    orvo_thread_set_stdout_callback(nullptr, nullptr);
    orvo_thread_set_stdin_callback(nullptr, nullptr);
}

// With `redraw` the line being edited is drawn again below the notification; not after a command, whose
// prompt comes next.
void print_notification(CliShell* shell, const OrvoString* notification, bool redraw) {
    const char* label = shell->prompt ? shell->prompt : "notification";
    // ESC [1G moves to column 1, so the tag overwrites the prompt and the partly typed line, which
    // is redrawn afterwards when `redraw` is set.
    printf("\033[1G");
    // One tagged line per line of the text; a final line break adds no empty line.
    const char* text = orvo_string_get_cstr(notification);
    const char* end = text + orvo_string_size(notification);
    while (text < end) {
        // Example: "a\r\nb\r\n" prints a tagged "a" and a tagged "b". After the second line,
        // `text` equals `end` and the loop stops.
        const char* next = strstr(text, "\r\n");
        const size_t length = next ? static_cast<size_t>(next - text) : static_cast<size_t>(end - text);
        // ESC [0K clears the rest of the row, removing leftovers of the overwritten line.
        printf("\033[96m[%s]\033[0m %.*s\033[0m\033[0K\r\n", label, static_cast<int>(length), text);
        text += length + (next ? 2 : 0);
    }
    if (redraw) {
        cli_shell_line_redraw(shell->line);
        cli_shell_completions_full_rerender(shell->completions);
    }
    fflush(stdout);
}

void serve_api_request(CliShell* shell, const CliShellApiRequest& request) {
    if (request.type == CliShellApiRequestTypeNotification)
        print_notification(shell, request.notification, true);
    // This wakes the sender in cli_shell_notification_print, which keeps its string alive until
    // then, so the text is printed before the sender moves on.
    orvo_check(orvo_semaphore_release(request.api_lock) == OrvoStatusOk);
}

struct HeldNotifications {
    OrvoString* texts[kHeldNotificationsMax];
    size_t count;
};

// While a command runs, the shell takes its notifications at once and prints them when the command has ended:
// the command may be waiting for the very thread that sent one (a tool's sub-command that stops the tool's
// status thread), and the pipe takes one writer at a time. Returns, with what was taken in `held`, when the
// command's thread has ended.
void take_api_requests_until_command_ends(CliShell* shell, HeldNotifications& held) {
    held.count = 0;
    for (;;) {
        CliShellApiRequest request;
        // This runs on the shell thread in place of the event loop, so requests are taken here
        // with blocking gets; command_thread's CommandEnded message ends the wait.
        orvo_check(orvo_message_queue_get(shell->api_queue, &request, OrvoWaitForever) == OrvoStatusOk);
        if (request.type == CliShellApiRequestTypeCommandEnded) return;
        if (request.type == CliShellApiRequestTypeNotification) {
            if (held.count < kHeldNotificationsMax)
                held.texts[held.count++] = orvo_string_alloc_set(request.notification);
            else
                ORVO_LOG_W(kTag, "Notification dropped while a command runs");
        }
        // Every other request is released at once, including a dropped one, so no sender stays
        // blocked behind the command.
        orvo_check(orvo_semaphore_release(request.api_lock) == OrvoStatusOk);
    }
}

void on_api_request(OrvoEventLoopObject*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    CliShellApiRequest request;
    // No wait: this runs from the loop's subscription on the queue, and only the shell thread
    // takes from it.
    orvo_check(orvo_message_queue_get(shell->api_queue, &request, 0) == OrvoStatusOk);
    serve_api_request(shell, request);
}

void command_help(PipeSide*, OrvoString*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    printf("Available commands:\r\n\033[32m");
    size_t listed = 0;
    for (CliRegistry* registry : shell->registries) {
        cli_registry_lock(registry);
        for (const auto& [name, command] : cli_registry_get_commands(registry)) {
            printf("%-30s", name.c_str());
            // Three 30-column names per row. With 7 names, breaks follow the 3rd and 6th names,
            // and the 7th is ended by the final line break.
            if (++listed % 3 == 0) printf("\r\n");
        }
        cli_registry_unlock(registry);
    }
    if (shell->ext_config)
        printf(
            "\033[0m\r\nIf you added a new external command and can't see it above, run `reload_ext_cmds`");
    printf("\033[0m\r\n");
    printf("Read the manual: [insert docs link here]");
}

void command_exit(PipeSide*, OrvoString*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // The line component is told first; cli_shell_stop then ends the event loop, and
    // cli_shell_thread tears down after orvo_event_loop_run returns.
    cli_shell_line_set_about_to_exit(shell->line);
    cli_shell_stop(shell);
}

void init(CliShell* shell) {
    CliRegistry* builtins = cli_registry_alloc();
    // With UseShellThread, cli_shell_execute_command calls these directly on the shell thread
    // without detaching the pipe.
    const auto flags = CliCommandFlagParallelSafe | CliCommandFlagUseShellThread;
    cli_registry_add_command(builtins, "help", flags, command_help, shell);
    cli_registry_add_command(builtins, "?", flags, command_help, shell);
    cli_registry_add_command(builtins, "exit", flags, command_exit, shell);
    shell->registries[CliShellRegistryIdBuiltinCommands] = builtins;

    shell->line = cli_shell_line_alloc(shell);
    // Completions receive the registries array with both entries already filled, together with the
    // line, so this allocation comes after both.
    shell->completions = cli_shell_completions_alloc(shell->registries, shell, shell->line);
    shell->ansi_parser = cli_ansi_parser_alloc();
    shell->event_loop = orvo_event_loop_alloc();
    shell->ansi_parsing_timer =
        orvo_event_loop_timer_alloc(shell->event_loop, on_ansi_timeout, OrvoEventLoopTimerTypeOnce, shell);
    orvo_event_loop_subscribe_message_queue(shell->event_loop, shell->api_queue, OrvoEventLoopEventIn,
                                            on_api_request, shell);
    // Installed last, once the parser, the timer and the loop that its callbacks use all exist.
    install_pipe(shell);
}

// Whoever still waits for a request to be served is let go, and no request is taken from now on (with the
// scheduler locked, so that none slips in between).
void close_api(CliShell* shell) {
    const int32_t lock = orvo_kernel_lock();
    shell->api_closed = true;
    CliShellApiRequest request;
    // The sender of each drained request is woken without its notification being printed.
    while (orvo_message_queue_get(shell->api_queue, &request, 0) == OrvoStatusOk)
        orvo_check(orvo_semaphore_release(request.api_lock) == OrvoStatusOk);
    orvo_kernel_restore_lock(lock);
}

void deinit(CliShell* shell) {
    // Unsubscribed first, so on_api_request no longer runs while close_api drains the queue.
    orvo_event_loop_unsubscribe(shell->event_loop, shell->api_queue);
    close_api(shell);

    cli_shell_completions_free(shell->completions);
    shell->completions = nullptr;
    cli_shell_line_free(shell->line);
    shell->line = nullptr;
    // Done after the line and completions are freed, which may still print. It also clears this
    // thread's stdout and stdin callbacks.
    detach_pipe(shell);
    orvo_event_loop_timer_free(shell->ansi_parsing_timer);
    shell->ansi_parsing_timer = nullptr;
    orvo_event_loop_free(shell->event_loop);
    shell->event_loop = nullptr;
    cli_ansi_parser_free(shell->ansi_parser);
    shell->ansi_parser = nullptr;
    cli_registry_free(shell->registries[CliShellRegistryIdBuiltinCommands]);
    shell->registries[CliShellRegistryIdBuiltinCommands] = nullptr;
}

int32_t cli_shell_thread(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // When the pipe is already broken, no session is set up. close_api still runs, so senders are
    // not left waiting on a shell that will never serve them.
    if (pipe_state(shell->pipe) != PipeStateBroken) {
        init(shell);
        ORVO_LOG_D(kTag, "Started");
        shell->motd(shell->callback_context);
        cli_shell_line_prompt(shell->line);
        fflush(stdout);

        // Blocks until cli_shell_stop or on_pipe_broken stops the loop.
        orvo_event_loop_run(shell->event_loop);

        ORVO_LOG_D(kTag, "Stopped");
        deinit(shell);
    } else {
        close_api(shell);
    }
    // Also when the pipe was broken before the shell began: the side was handed over to be freed.
    if (shell->free_pipe_on_exit) {
        pipe_free(shell->pipe);
        shell->pipe = nullptr;
    }
    return 0;
}

struct CommandRun {
    CliShell* shell;
    PipeSide* pipe;
    OrvoString* args;
    const CliRegistryCommand* command;
};

int32_t command_thread(void* context) {
    auto* run = static_cast<CommandRun*>(context);
    // Installed on the new thread so the command's printf and stdin use the pipe. With
    // DontAttachStdio the command has only `pipe` itself.
    if (!(run->command->flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(run->pipe);
    run->command->execute_callback(run->pipe, run->args, run->command->context);
    // Flushed before CommandEnded is sent, so the command's output is on the pipe before the shell
    // reinstalls it and prints held notifications.
    orvo_thread_stdout_flush();
    const CliShellApiRequest ended = {CliShellApiRequestTypeCommandEnded, nullptr, nullptr};
    // This put may wait for room, since the shell thread is draining the queue at the same time.
    orvo_check(orvo_message_queue_put(run->shell->api_queue, &ended, OrvoWaitForever) == OrvoStatusOk);
    return 0;
}

}  // namespace

size_t cli_shell_format_prompt(CliShell* shell, char* buffer, size_t size) {
    const int length = snprintf(buffer, size, CLI_SHELL_PROMPT_FORMAT, shell->prompt ? shell->prompt : "");
    if (length < 0) return 0;
    // snprintf returns the full formatted length. Example: size 8 with 12 characters of formatted
    // text gives 7, the characters actually stored before the terminating zero.
    return static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size - 1;
}

void cli_shell_stop(CliShell* shell) {
    // Only stops the loop; cleanup follows in cli_shell_thread once orvo_event_loop_run returns.
    orvo_event_loop_stop(shell->event_loop);
}

extern "C" {

CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          CliCommandExternalConfig* ext_config) {
    orvo_check(motd);
    orvo_check(pipe);
    orvo_check(registry);
    auto* shell = static_cast<CliShell*>(malloc(sizeof(CliShell)));
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries[CliShellRegistryIdGlobal] = registry;
    shell->ext_config = ext_config;
    shell->free_pipe_on_exit = false;
    shell->api_queue = orvo_message_queue_alloc(kApiQueueLength, sizeof(CliShellApiRequest));
    shell->api_closed = false;
    // The thread is created but not started. cli_shell_set_prompt and cli_shell_free_pipe_on_exit
    // check that it is still stopped.
    shell->thread = orvo_thread_alloc_ex("CliShell", kStackSize, cli_shell_thread, shell);
    return shell;
}

void cli_shell_free(CliShell* shell) {
    orvo_check(shell);
    // Frees the queue and the thread object without stopping the thread, so it comes after
    // cli_shell_join.
    orvo_message_queue_free(shell->api_queue);
    orvo_thread_free(shell->thread);
    free(shell);
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    orvo_check(shell);
    orvo_check(orvo_thread_get_state(shell->thread) == OrvoThreadStateStopped);
    shell->prompt = prompt;
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    orvo_check(shell);
    orvo_check(orvo_thread_get_state(shell->thread) == OrvoThreadStateStopped);
    shell->free_pipe_on_exit = true;
}

void cli_shell_start(CliShell* shell) {
    orvo_check(shell);
    // A shell joined earlier had its API closed by close_api; it is opened again before the thread
    // restarts.
    shell->api_closed = false;
    orvo_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    orvo_check(shell);
    orvo_thread_join(shell->thread);
}

void cli_shell_notification_print(CliShell* shell, const OrvoString* string) {
    orvo_check(shell);
    orvo_check(string);
    // A fresh semaphore at 0 per call: the sender waits on it until the shell has printed or held
    // the text.
    CliShellApiRequest request = {CliShellApiRequestTypeNotification, orvo_semaphore_alloc(1, 0), string};
    // A shell that has stopped (its host went away) shows nothing more: the caller carries on.
    const int32_t lock = orvo_kernel_lock();
    const bool taken =
        !shell->api_closed && orvo_message_queue_put(shell->api_queue, &request, 0) == OrvoStatusOk;
    // The put does not wait, so while the API is open the queue must have room; a full queue stops
    // at this check.
    orvo_check(taken || shell->api_closed);
    orvo_kernel_restore_lock(lock);
    // Waited on only after the scheduler lock is restored. When the request was not taken, nothing
    // would release it, so there is no wait.
    if (taken) orvo_check(orvo_semaphore_acquire(request.api_lock, OrvoWaitForever) == OrvoStatusOk);
    orvo_semaphore_free(request.api_lock);
}

const char* cli_shell_get_prompt(CliShell* shell) {
    orvo_check(shell);
    return shell->prompt;
}

void cli_shell_execute_command(CliShell* shell, const OrvoString* command) {
    orvo_check(shell);
    orvo_check(command);
    OrvoString* name = orvo_string_alloc();
    OrvoString* args = orvo_string_alloc();
    // Split at the first space. "led on 5" gives name "led" and args "on 5". "led " gives empty
    // args, and so does a line with no space.
    const size_t space = orvo_string_search_char(command, ' ', 0);
    if (space == ORVO_STRING_FAILURE) {
        orvo_string_set_n(name, command, 0, orvo_string_size(command));
    } else {
        orvo_string_set_n(name, command, 0, space);
        orvo_string_set_n(args, command, space + 1, orvo_string_size(command));
    }

    CliRegistryCommand found;
    bool exists = false;
    // The first registry that holds the name wins, and later ones are not asked.
    for (CliRegistry* registry : shell->registries) {
        if (cli_registry_get_command(registry, name, &found)) {
            exists = true;
            break;
        }
    }

    if (!exists) {
        // No line break; the prompt that follows starts its own line.
        printf("\033[31mcould not find command `%s`, try `help`\033[0m", orvo_string_get_cstr(name));
    } else if (found.flags & CliCommandFlagUseShellThread) {
        // Runs inline with the pipe still attached to the shell, so the shell's own callbacks stay
        // installed.
        found.execute_callback(shell->pipe, args, found.context);
    } else {
        // The command owns the pipe while it runs: everything typed goes to it.
        detach_pipe(shell);
        CommandRun run = {shell, shell->pipe, args, &found};
        // Named after the command and given its registered stack size. `run`, `found` and `args`
        // live in this frame, which outlives the thread because the thread is joined below.
        OrvoThread* thread = orvo_thread_alloc_ex(
            orvo_string_get_cstr(name), static_cast<uint32_t>(found.stack_depth), command_thread, &run);
        orvo_thread_start(thread);
        HeldNotifications held;
        // The shell thread blocks here instead of running its event loop, so it reads nothing from
        // the pipe until install_pipe.
        take_api_requests_until_command_ends(shell, held);
        orvo_thread_join(thread);
        orvo_thread_free(thread);
        // Reinstalled before the held notifications are printed, because printf on this thread
        // reaches the pipe only once it is stdio again.
        install_pipe(shell);
        for (size_t i = 0; i < held.count; i++) {
            print_notification(shell, held.texts[i], false);
            orvo_string_free(held.texts[i]);
        }
    }
    orvo_string_free(args);
    orvo_string_free(name);
}

}  // extern "C"
