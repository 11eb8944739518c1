// Threads: a scheduler task with a name, an application id, a state machine, its own standard input and
// output, thread flags and a clean end through the reclaim loop.
#pragma once

#include <stdarg.h>

#include <stdbool.h>

#include "orvo/core/base.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

enum OrvoThreadState : uint32_t {
    OrvoThreadStateStopped = 0,
    OrvoThreadStateStopping = 1,
    OrvoThreadStateStarting = 2,
    OrvoThreadStateRunning = 3,
};

// Scheduler priorities (higher runs first); any value from 0 to 31 is accepted.
enum OrvoThreadPriority : uint8_t {
    OrvoThreadPriorityIdle = 0,
    OrvoThreadPriorityInit = 4,
    OrvoThreadPriorityLowest = 14,
    OrvoThreadPriorityLow = 15,
    OrvoThreadPriorityNormal = 16,
    OrvoThreadPriorityHigh = 17,
    OrvoThreadPriorityHighest = 18,
    OrvoThreadPriorityIsr = 31,
};

typedef struct OrvoThread OrvoThread;

typedef int32_t (*OrvoThreadCallback)(void* context);
typedef void (*OrvoThreadStateCallback)(OrvoThread* thread, OrvoThreadState state, void* context);
typedef bool (*OrvoThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*OrvoThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*OrvoThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout, void* context);

// Creation and configuration. Configuration is allowed only while the thread is Stopped.
OrvoThread* orvo_thread_alloc(void);
OrvoThread* orvo_thread_alloc_ex(const char* name, uint32_t stack_size, OrvoThreadCallback callback,
                                 void* context);
// A service thread: memory from the pool, never freed; its body must never return.
OrvoThread* orvo_thread_alloc_service(const char* name, uint32_t stack_size, OrvoThreadCallback callback,
                                      void* context);
void orvo_thread_free(OrvoThread* thread);
void orvo_thread_set_name(OrvoThread* thread, const char* name);
void orvo_thread_set_appid(OrvoThread* thread, const char* appid);
// Bytes: not 0, at most 262140, a multiple of 4.
void orvo_thread_set_stack_size(OrvoThread* thread, size_t stack_size);
void orvo_thread_set_callback(OrvoThread* thread, OrvoThreadCallback callback);
void orvo_thread_set_context(OrvoThread* thread, void* context);
void orvo_thread_set_priority(OrvoThread* thread, OrvoThreadPriority priority);
void orvo_thread_set_state_callback(OrvoThread* thread, OrvoThreadStateCallback callback);
void orvo_thread_set_state_context(OrvoThread* thread, void* context);
// Allowed while Stopped or from the thread itself.
void orvo_thread_set_signal_callback(OrvoThread* thread, OrvoThreadSignalCallback callback, void* context);
OrvoThreadSignalCallback orvo_thread_get_signal_callback(const OrvoThread* thread);

void orvo_thread_start(OrvoThread* thread);
// Waits until the thread is Stopped (its task deleted); always true.
bool orvo_thread_join(OrvoThread* thread);
OrvoThreadState orvo_thread_get_state(OrvoThread* thread);
// What the body returned.
int32_t orvo_thread_get_return_code(OrvoThread* thread);
const char* orvo_thread_get_name(OrvoThread* thread);
OrvoThreadId orvo_thread_get_id(OrvoThread* thread);
OrvoThreadId orvo_thread_get_current_id(void);
// The running Kernel thread, or null in a task that is not one.
OrvoThread* orvo_thread_get_current(void);
// "system" in an interrupt, for a null id, or for a task that is not a Kernel thread.
const char* orvo_thread_get_appid(OrvoThreadId thread_id);
// Lowest free stack ever, in bytes; 0 in an interrupt or for a null id.
uint32_t orvo_thread_get_stack_space(OrvoThreadId thread_id);
const char* orvo_thread_state_name(eTaskState state);
void orvo_thread_yield(void);
void orvo_thread_suspend(OrvoThreadId thread_id);

// Thread flags: 31 bits per thread, set from anywhere (interrupts included), waited on by the owner.
// Returns the flags after the change, or OrvoFlagErrorParameter.
uint32_t orvo_thread_flags_set(OrvoThreadId thread_id, uint32_t flags);
// OrvoFlagWaitAny or OrvoFlagWaitAll, optionally with OrvoFlagNoClear. The requested bits are cleared only
// when the wait succeeds.
uint32_t orvo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

// Standard output (line buffered) and input of the calling thread.
void orvo_thread_set_stdout_callback(OrvoThreadStdoutWriteCallback callback, void* context);
void orvo_thread_set_stdin_callback(OrvoThreadStdinReadCallback callback, void* context);
size_t orvo_thread_stdout_write(const char* data, size_t size);
// Formats into the calling thread's standard output (the C library's printf ends here); returns the
// formatted length.
int orvo_thread_stdout_vprintf(const char* format, va_list args);
int orvo_thread_stdout_printf(const char* format, ...) __attribute__((__format__(__printf__, 1, 2)));
int32_t orvo_thread_stdout_flush(void);
size_t orvo_thread_stdin_read(char* buffer, size_t size, uint32_t timeout);

void orvo_thread_init(void);
// The reclaim loop: deletes the tasks of finished threads and reports them Stopped. Never returns.
[[noreturn]] void orvo_thread_scrub(void);

#ifdef __cplusplus
}
#endif
