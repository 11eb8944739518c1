/*
 * Implements the shell's built-in commands, each printing through printf into the calling session.
 * top redraws a thread and heap table in place with terminal escapes until Ctrl+C or a broken
 * pipe. log optionally sets a level, then adds a handler that copies each log line into the
 * session pipe. It polls for Ctrl+C, removes the handler and restores any level it changed. free,
 * free_blocks, uptime and echo print once and return.
 */
#include "services/cli_commands_common/cli_commands_common.h"

#include <stdio.h>

#include "cli/cli_args.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"
#include "orvo/core/memmgr.h"
#include "orvo/core/memmgr_heap.h"
#include "orvo/core/thread_list.h"

namespace {

// Redraw period in milliseconds when top gets no usable number.
constexpr int32_t kTopDefaultInterval = 1000;
// How often, in milliseconds, log checks for Ctrl+C or a broken pipe.
constexpr uint32_t kLogPollInterval = 100;

void top_frame(OrvoThreadList* threads, int32_t interval) {
    // Whole seconds since start; e.g. 3725 s prints as 1h2m5s in the header.
    const unsigned long uptime = orvo_get_tick() / orvo_kernel_get_tick_frequency();
    orvo_thread_enumerate(threads);
    // Cursor-home only when redrawing, so a single frame (interval 0) prints where the cursor
    // already is.
    if (interval != 0) printf("\033[1;1H");

    // Each line ends with erase-to-end-of-line so a shorter value leaves no characters from the
    // previous frame.
    printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\033[0K\r\n", orvo_thread_list_size(threads),
           static_cast<double>(orvo_thread_list_get_isr_time(threads)) * 100.0, uptime / 3600,
           uptime / 60 % 60, uptime % 60);
    printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\033[0K\r\n\033[0K\r\n",
           memmgr_get_total_heap(), memmgr_get_free_heap(), memmgr_get_minimum_free_heap(),
           memmgr_heap_get_max_free_block());
    printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\033[0K\r\n", "AppID", "Name", "State", "Prio",
           "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    for (size_t i = 0; i < orvo_thread_list_size(threads); i++) {
        const OrvoThreadListItem* item = orvo_thread_list_get_at(threads, i);
        printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\033[0K\r\n", item->app_id,
               item->name ? item->name : "", item->state, static_cast<int>(item->priority),
               static_cast<unsigned long>(item->stack_address), static_cast<unsigned long>(item->stack_size),
               static_cast<unsigned long>(item->stack_min_free), item->heap, static_cast<double>(item->cpu));
    }
    // Clears everything below the table, so rows of threads that ended since the last frame
    // disappear.
    printf("\033[0J");
    fflush(stdout);
}

void print_log_levels() {
    printf("<log> — start logging using the current level from the system settings\r\n");
    printf("<log error> — only critical errors and other important messages\r\n");
    printf("<log warn> — non-critical errors and warnings including <log error>\r\n");
    printf("<log info> — non-critical information including <log warn>\r\n");
    printf("<log default> — the default system log level (equivalent to <log info>)\r\n");
    printf("<log debug> — debug information including <log info> (may impact system performance)\r\n");
    printf("<log trace> — system traces including <log debug> (may impact system performance)\r\n");
}

// Runs on whichever thread logs, with the logger's lock held (or in an interrupt). It must never wait:
// a session that stops reading would otherwise hold the lock and stop every thread's logging. What does
// not fit into the pipe is dropped from this session; the log UART still gets it.
void log_to_pipe(const uint8_t* data, size_t size, void* context) {
    pipe_try_send(static_cast<PipeSide*>(context), data, size);
}

}  // namespace

extern "C" {

void cli_command_top(PipeSide* pipe, OrvoString* args, void*) {
    int32_t interval = kTopDefaultInterval;
    // When no number can be read the default stands, so plain top redraws every second.
    if (!args_read_int_and_trim(args, &interval)) interval = kTopDefaultInterval;

    // One list is allocated here and refilled by every frame.
    OrvoThreadList* threads = orvo_thread_list_alloc();
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        top_frame(threads, interval);
        // A zero or negative interval draws exactly one frame; otherwise a true return from the
        // sleep ends the loop.
        if (interval <= 0 || cli_sleep_unless_stopped(pipe, static_cast<uint32_t>(interval))) break;
    }
    orvo_thread_list_free(threads);
}

void cli_command_free(PipeSide*, OrvoString*, void*) {
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide*, OrvoString*, void*) {
    memmgr_heap_printf_free_blocks();
}

void cli_command_log(PipeSide* pipe, OrvoString* args, void*) {
    const OrvoLogLevel previous = orvo_log_get_level();
    bool level_changed = false;
    // Without an argument the current level is kept and streaming starts at once.
    if (!orvo_string_empty(args)) {
        OrvoString* word = orvo_string_alloc();
        args_read_string_and_trim(args, word);
        OrvoLogLevel level = OrvoLogLevelDefault;
        const bool known = orvo_log_level_from_string(orvo_string_get_cstr(word), &level);
        orvo_string_free(word);
        // An unrecognised word prints the level list and returns without changing the level or
        // streaming.
        if (!known) {
            print_log_levels();
            return;
        }
        orvo_log_set_level(level);
        level_changed = true;
    }

    const char* name = "";
    orvo_log_level_to_string(orvo_log_get_level(), &name);
    printf("Current log level: %s\r\n", name);
    // Printed before the handler is in: from then on other threads write into the pipe, and one stream
    // has one writer at a time.
    printf("Use <log ?> to list available log levels\r\n");
    printf("Press CTRL+C to stop...\r\n");
    fflush(stdout);

    // The same handler value is passed to add and to remove, so remove finds the one added here.
    const OrvoLogHandler handler = {log_to_pipe, pipe};
    orvo_log_add_handler(handler);
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe))
        orvo_delay_ms(kLogPollInterval);
    orvo_log_remove_handler(handler);

    // Restored only when this session set a level, so plain log leaves the level untouched.
    if (level_changed) orvo_log_set_level(previous);
}

void cli_command_uptime(PipeSide*, OrvoString*, void*) {
    const unsigned long uptime = orvo_get_tick() / orvo_kernel_get_tick_frequency();
    // e.g. 90061 s prints as 01d 01h 01m 01s.
    printf("Uptime: %02lud %02luh %02lum %02lus", uptime / 86400, uptime / 3600 % 24, uptime / 60 % 60,
           uptime % 60);
}

void cli_command_echo(PipeSide*, OrvoString* args, void*) {
    printf("%s\r\n", orvo_string_get_cstr(args));
}

}  // extern "C"
