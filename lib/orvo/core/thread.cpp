/*
 * Runs each thread as a scheduler task built in the thread's own memory, so the thread pointer and
 * the task handle are the same address, and a task pointer slot leads back from the task to the
 * thread. The state runs Stopped → Starting (start) → Running (task body) → Stopping (callback
 * returned, output flushed, pointer queued) → Stopped (the reclaim loop deleted the task). Setters
 * demand Stopped, and free demands it too. Each thread also owns a line-buffered standard output,
 * a standard input with an unread buffer, and a flags word kept in notification index 1.
 */
#include "orvo/core/thread.h"

#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "orvo/core/check.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"
#include "orvo/core/memmgr.h"
#include "orvo/core/memmgr_heap.h"
#include "orvo/core/message_queue.h"
#include "orvo/core/string.h"
#include "orvo_hal_memory.h"
#include "print/print.h"

constexpr const char* kTag = "OrvoThread";

namespace {

// The task's pointer slot that leads from a scheduler task to its Kernel thread.
constexpr BaseType_t kThreadSlot = 2;
// Thread flags live in this notification word (the event loop has index 2).
constexpr UBaseType_t kFlagsIndex = 1;
constexpr size_t kMaxStackSize = 0x3FFFC;  // 0xFFFF words of 4 bytes: the scheduler's 16-bit word count
// Up to 8 finished threads can wait for the reclaim loop; when the queue is full, a finishing
// thread blocks in its put until the loop takes one.
constexpr uint32_t kScrubQueueLength = 8;

}  // namespace

// Bytes gather in `buffer` until a newline or a flush; with no `write_callback` they go to the log
// transmitter.
struct OrvoThreadStdout {
    OrvoThreadStdoutWriteCallback write_callback;
    OrvoString* buffer;
    void* context;
};

// Bytes in `unread_buffer` are handed out by orvo_thread_stdin_read before `read_callback` is
// asked for more.
struct OrvoThreadStdin {
    OrvoThreadStdinReadCallback read_callback;
    OrvoString* unread_buffer;
    void* context;
};

// `container` must come first so that xTaskCreateStatic, given its address, returns a handle equal
// to the thread pointer; start checks this, and the reclaim loop and the thread list cast handles
// back to threads.
struct OrvoThread {
    StaticTask_t container;  // first: the thread object is the task and its id
    StackType_t* stack_buffer;
    // Volatile because join polls it from another task while the body and the reclaim loop change
    // it.
    volatile OrvoThreadState state;
    int32_t ret;

    OrvoThreadCallback callback;
    void* context;
    OrvoThreadStateCallback state_callback;
    void* state_context;
    OrvoThreadSignalCallback signal_callback;
    void* signal_context;

    char* name;
    char* appid;
    OrvoThreadPriority priority;
    size_t stack_size;
    size_t heap_size;

    OrvoThreadStdout output;
    OrvoThreadStdin input;

    // Service threads take their memory from the pool; free, join and set_stack_size refuse them.
    bool is_service;
    bool heap_trace_enabled;
};

// Carries OrvoThread pointers from finished bodies to orvo_thread_scrub; orvo_thread_init must
// create it before any thread ends.
OrvoMessageQueue* orvo_thread_scrub_message_queue = nullptr;

namespace {

bool scheduler_started() {
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
}

// Null when there is no current task, or when the task's slot was never set, as in tasks not
// started through thread_body.
OrvoThread* current_thread() {
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    if (!task) return nullptr;
    return static_cast<OrvoThread*>(pvTaskGetThreadLocalStoragePointer(task, kThreadSlot));
}

// The callback runs in whichever task changes the state: the starter for Starting, the thread
// itself for Running and Stopping, the reclaim loop for Stopped.
void set_state(OrvoThread* thread, OrvoThreadState state) {
    orvo_assert(thread);
    thread->state = state;
    if (thread->state_callback) thread->state_callback(thread, state, thread->state_context);
}

// Null stays null, so a name or appid may be unset; the setters' free of a null pointer does
// nothing.
char* copy_text(const char* text) {
    return text ? strdup(text) : nullptr;
}

// Before the scheduler starts the appid is "driver"; after that it is the creating thread's appid,
// or "unknown" if the creator is not a Kernel thread or has none. In Tree mode, heap tracing
// follows the creating thread.
void init_thread(OrvoThread* thread) {
    thread->output.buffer = orvo_string_alloc();
    thread->input.unread_buffer = orvo_string_alloc();

    const char* appid = "driver";
    if (scheduler_started()) {
        OrvoThread* parent = current_thread();
        appid = parent && parent->appid ? parent->appid : "unknown";
    }
    thread->appid = copy_text(appid);
    thread->priority = OrvoThreadPriorityNormal;

    switch (orvo_hal_memory_get_heap_track_mode()) {
        case OrvoHalMemoryHeapTrackModeAll:
            thread->heap_trace_enabled = true;
            break;
        case OrvoHalMemoryHeapTrackModeTree:
            if (scheduler_started() && xTaskGetCurrentTaskHandle()) {
                OrvoThread* parent = current_thread();
                thread->heap_trace_enabled = parent && parent->heap_trace_enabled;
            }
            break;
        default:
            thread->heap_trace_enabled = false;
            break;
    }
}

void check_configurable(OrvoThread* thread) {
    orvo_check(thread);
    orvo_check(thread->state == OrvoThreadStateStopped);
}

void stdout_write_out(OrvoThread* thread, const char* data, size_t size) {
    if (thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        orvo_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

// Sends the buffered bytes with their count and then empties the buffer; an empty buffer writes
// nothing.
void stdout_flush(OrvoThread* thread) {
    OrvoString* buffer = thread->output.buffer;
    if (orvo_string_size(buffer) == 0) return;
    stdout_write_out(thread, orvo_string_get_cstr(buffer), orvo_string_size(buffer));
    orvo_string_reset(buffer);
}

// The task entry: binds the task to its thread, runs the callback, then hands the thread to the
// reclaim loop and suspends itself, because a task cannot complete its own teardown here.
void thread_body(void* parameter) {
    auto* thread = static_cast<OrvoThread*>(parameter);
    orvo_check(thread);
    // A task is bound to exactly one thread, so the slot must still be empty.
    orvo_check(pvTaskGetThreadLocalStoragePointer(nullptr, kThreadSlot) == nullptr);
    // From here on current_thread, and with it stdout and stdin, works inside the callback.
    vTaskSetThreadLocalStoragePointer(nullptr, kThreadSlot, thread);

    orvo_check(thread->state == OrvoThreadStateStarting);
    set_state(thread, OrvoThreadStateRunning);

    if (thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(thread);

    thread->ret = thread->callback(thread->context);

    if (thread->is_service) orvo_crash("Service threads MUST NOT return");

    if (thread->heap_trace_enabled) {
        // Let frees that the thread's own end triggered elsewhere settle before measuring.
        orvo_delay_ms(33);
        thread->heap_size = memmgr_heap_get_thread_memory(thread);
        orvo_log_print_format(thread->heap_size ? OrvoLogLevelError : OrvoLogLevelInfo, kTag,
                              "%s allocation balance: %zu", thread->name ? thread->name : "Thread",
                              thread->heap_size);
        memmgr_heap_disable_thread_trace(thread);
    }

    orvo_check(thread->state == OrvoThreadStateRunning);
    // A last partial line, with no newline, goes out before the state becomes Stopping.
    stdout_flush(thread);
    set_state(thread, OrvoThreadStateStopping);

    // The queue copies the pointer out of `finished`'s storage, so the thread pointer is put in a
    // local.
    OrvoThread* finished = thread;
    orvo_check(orvo_message_queue_put(orvo_thread_scrub_message_queue, &finished, OrvoWaitForever) ==
               OrvoStatusOk);
    // The reclaim loop deletes this suspended task; the crash below runs only if something resumes
    // it.
    vTaskSuspend(nullptr);
    orvo_crash("You are doing it wrong");
}

}  // namespace

extern "C" {

// Configuration setters require Stopped, the value 0, in `state`.
OrvoThread* orvo_thread_alloc(void) {
    auto* thread = static_cast<OrvoThread*>(malloc(sizeof(OrvoThread)));
    init_thread(thread);
    return thread;
}

OrvoThread* orvo_thread_alloc_ex(const char* name, uint32_t stack_size, OrvoThreadCallback callback,
                                 void* context) {
    OrvoThread* thread = orvo_thread_alloc();
    orvo_thread_set_name(thread, name);
    orvo_thread_set_stack_size(thread, stack_size);
    orvo_thread_set_callback(thread, callback);
    orvo_thread_set_context(thread, context);
    return thread;
}

// The stack comes from the pool at the size given, without the checks of
// orvo_thread_set_stack_size, which refuses service threads.
OrvoThread* orvo_thread_alloc_service(const char* name, uint32_t stack_size, OrvoThreadCallback callback,
                                      void* context) {
    auto* thread = static_cast<OrvoThread*>(memmgr_alloc_from_pool(sizeof(OrvoThread)));
    // A board pool need not hand out zeroed memory as the heap does.
    memset(thread, 0, sizeof(OrvoThread));
    init_thread(thread);
    thread->is_service = true;
    orvo_thread_set_name(thread, name);
    thread->stack_size = stack_size;
    thread->stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
    orvo_thread_set_callback(thread, callback);
    orvo_thread_set_context(thread, context);
    return thread;
}

// Requires Stopped, so a started thread must be joined first; the name, appid, stack and both
// strings go with it.
void orvo_thread_free(OrvoThread* thread) {
    orvo_check(thread);
    orvo_check(!thread->is_service);
    orvo_check(thread->state == OrvoThreadStateStopped);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    orvo_string_free(thread->output.buffer);
    orvo_string_free(thread->input.unread_buffer);
    free(thread);
}

void orvo_thread_set_name(OrvoThread* thread, const char* name) {
    check_configurable(thread);
    free(thread->name);
    thread->name = copy_text(name);
}

void orvo_thread_set_appid(OrvoThread* thread, const char* appid) {
    check_configurable(thread);
    free(thread->appid);
    thread->appid = copy_text(appid);
}

// Example: 4096 passes; 4098 fails the multiple-of-4 check; 0 fails. Any earlier stack is freed
// and replaced.
void orvo_thread_set_stack_size(OrvoThread* thread, size_t stack_size) {
    check_configurable(thread);
    orvo_check(stack_size != 0 && stack_size <= kMaxStackSize && stack_size % 4 == 0);
    orvo_check(!thread->is_service);
    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(malloc(stack_size));
    thread->stack_size = stack_size;
}

void orvo_thread_set_callback(OrvoThread* thread, OrvoThreadCallback callback) {
    check_configurable(thread);
    thread->callback = callback;
}

void orvo_thread_set_context(OrvoThread* thread, void* context) {
    check_configurable(thread);
    thread->context = context;
}

void orvo_thread_set_priority(OrvoThread* thread, OrvoThreadPriority priority) {
    check_configurable(thread);
    orvo_check(priority <= OrvoThreadPriorityIsr);
    thread->priority = priority;
}

void orvo_thread_set_state_callback(OrvoThread* thread, OrvoThreadStateCallback callback) {
    check_configurable(thread);
    thread->state_callback = callback;
}

void orvo_thread_set_state_context(OrvoThread* thread, void* context) {
    check_configurable(thread);
    thread->state_context = context;
}

// Unlike the other setters, the running thread may also change its own signal callback.
void orvo_thread_set_signal_callback(OrvoThread* thread, OrvoThreadSignalCallback callback, void* context) {
    orvo_check(thread);
    orvo_check(thread->state == OrvoThreadStateStopped || thread == orvo_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

OrvoThreadSignalCallback orvo_thread_get_signal_callback(const OrvoThread* thread) {
    orvo_check(thread);
    return thread->signal_callback;
}

// The depth is in words: with a 4-byte StackType_t, 4096 bytes give 1024. Starting is set before
// the task exists, so the body's check of it holds.
void orvo_thread_start(OrvoThread* thread) {
    orvo_check(thread);
    orvo_check(thread->callback);
    orvo_check(thread->state == OrvoThreadStateStopped);
    orvo_check(thread->stack_size);
    set_state(thread, OrvoThreadStateStarting);
    TaskHandle_t task = xTaskCreateStatic(thread_body, thread->name,
                                          static_cast<uint32_t>(thread->stack_size / sizeof(StackType_t)),
                                          thread, thread->priority, thread->stack_buffer, &thread->container);
    orvo_check(task == reinterpret_cast<TaskHandle_t>(thread));
}

// A thread cannot join itself, since it would never reach Stopped; the loop polls every 2 ticks.
bool orvo_thread_join(OrvoThread* thread) {
    orvo_check(thread);
    orvo_check(!thread->is_service);
    orvo_check(thread != orvo_thread_get_current());
    // Stopped is reported only once the reclaim loop deleted the task, so a free may follow at once.
    while (thread->state != OrvoThreadStateStopped)
        orvo_delay_tick(2);
    return true;
}

OrvoThreadState orvo_thread_get_state(OrvoThread* thread) {
    orvo_check(thread);
    return thread->state;
}

int32_t orvo_thread_get_return_code(OrvoThread* thread) {
    orvo_check(thread);
    return thread->ret;
}

const char* orvo_thread_get_name(OrvoThread* thread) {
    orvo_check(thread);
    return thread->name;
}

// The id is the thread pointer, which is also its task handle.
OrvoThreadId orvo_thread_get_id(OrvoThread* thread) {
    orvo_check(thread);
    return thread;
}

// Any task's handle, even one that is not a Kernel thread.
OrvoThreadId orvo_thread_get_current_id(void) {
    return xTaskGetCurrentTaskHandle();
}

OrvoThread* orvo_thread_get_current(void) {
    return current_thread();
}

// Once the reclaim loop clears a finished thread's slot, its id reads as "system".
const char* orvo_thread_get_appid(OrvoThreadId thread_id) {
    if (orvo::in_isr() || !thread_id) return "system";
    auto* thread = static_cast<OrvoThread*>(
        pvTaskGetThreadLocalStoragePointer(static_cast<TaskHandle_t>(thread_id), kThreadSlot));
    return thread && thread->appid ? thread->appid : "system";
}

// The high-water mark is in words; it is multiplied by the word size to give bytes.
uint32_t orvo_thread_get_stack_space(OrvoThreadId thread_id) {
    if (orvo::in_isr() || !thread_id) return 0;
    return static_cast<uint32_t>(uxTaskGetStackHighWaterMark(static_cast<TaskHandle_t>(thread_id)) *
                                 sizeof(StackType_t));
}

const char* orvo_thread_state_name(eTaskState state) {
    switch (state) {
        case eRunning:
            return "Running";
        case eReady:
            return "Ready";
        case eBlocked:
            return "Blocked";
        case eSuspended:
            return "Suspended";
        case eDeleted:
            return "Deleted";
        case eInvalid:
            return "Invalid";
    }
    return "?";
}

void orvo_thread_yield(void) {
    orvo_check(!orvo::in_isr());
    taskYIELD();
}

void orvo_thread_suspend(OrvoThreadId thread_id) {
    orvo_check(thread_id);
    vTaskSuspend(static_cast<TaskHandle_t>(thread_id));
}

// A request with the error bit, or for a null id, is rejected. The result ORs the value before the
// set with the new bits: previous 0x1 and flags 0x4 give 0x5. From an interrupt, a switch is
// requested if a higher-priority task woke.
uint32_t orvo_thread_flags_set(OrvoThreadId thread_id, uint32_t flags) {
    if (!thread_id || (flags & OrvoFlagError)) return OrvoFlagErrorParameter;
    auto task = static_cast<TaskHandle_t>(thread_id);
    uint32_t previous = 0;
    if (orvo::in_isr()) {
        BaseType_t woken = pdFALSE;
        (void)xTaskGenericNotifyFromISR(task, kFlagsIndex, flags, eSetBits, &previous, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        (void)xTaskGenericNotify(task, kFlagsIndex, flags, eSetBits, &previous);
    }
    return previous | flags;
}

// Example: waiting for all of 0x3 while the word holds 0x1 blocks; a later set of 0x2 makes it
// 0x3, and the wait clears 0x3 and returns the value as it was before the clear.
uint32_t orvo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if (orvo::in_isr()) return OrvoFlagErrorISR;
    if (flags & OrvoFlagError) return OrvoFlagErrorParameter;
    const bool wait_all = options & OrvoFlagWaitAll;
    // With NoClear the mask is 0, so the bits stay set after a successful wait.
    const uint32_t clear = (options & OrvoFlagNoClear) ? 0 : flags;
    // Elapsed time is an unsigned difference from `start`, so it stays right across a tick-count
    // wrap.
    const TickType_t start = xTaskGetTickCount();

    for (;;) {
        // The word may already hold the flags (bits left from an earlier, partial wait): look before
        // blocking. A set that lands after this look marks the notification, so the wait below returns.
        uint32_t value = 0;
        (void)xTaskGenericNotifyWait(kFlagsIndex, 0, 0, &value, 0);
        const bool satisfied = wait_all ? (value & flags) == flags : (value & flags) != 0;
        if (satisfied) {
            // Clear only now that the wait succeeded; bits of a partial wait stay for the next one.
            return ulTaskGenericNotifyValueClear(nullptr, kFlagsIndex, clear);
        }
        // A timeout of 0 is a single poll, which fails with a resource error rather than a
        // timeout.
        if (timeout == 0) return OrvoFlagErrorResource;

        uint32_t remaining = OrvoWaitForever;
        if (timeout != OrvoWaitForever) {
            const TickType_t elapsed = xTaskGetTickCount() - start;
            if (elapsed >= timeout) return OrvoFlagErrorTimeout;
            remaining = timeout - elapsed;
        }
        // Any set marks the notification, so a wait that ends without one means time is up.
        if (xTaskGenericNotifyWait(kFlagsIndex, 0, 0, &value, remaining) != pdPASS)
            return OrvoFlagErrorTimeout;
    }
}

// Pending bytes are flushed through the old sink first, so they never reach the new one.
void orvo_thread_set_stdout_callback(OrvoThreadStdoutWriteCallback callback, void* context) {
    OrvoThread* thread = current_thread();
    orvo_check(thread);
    stdout_flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void orvo_thread_set_stdin_callback(OrvoThreadStdinReadCallback callback, void* context) {
    OrvoThread* thread = current_thread();
    orvo_check(thread);
    thread->input.read_callback = callback;
    thread->input.context = context;
}

// Example: "ab" is buffered; then "c\n" flushes "ab" and writes "c\n" directly. "x\ny" flushes
// "x\n" and keeps "y". A null or empty write only flushes.
size_t orvo_thread_stdout_write(const char* data, size_t size) {
    OrvoThread* thread = current_thread();
    orvo_check(thread);
    if (!data || size == 0) {
        stdout_flush(thread);
        return 0;
    }
    if (data[size - 1] == '\n') {
        // A chunk that ends a line goes out whole, after what was buffered before it.
        stdout_flush(thread);
        stdout_write_out(thread, data, size);
        return size;
    }
    for (size_t i = 0; i < size; i++) {
        orvo_string_push_back(thread->output.buffer, data[i]);
        if (data[i] == '\n') stdout_flush(thread);
    }
    return size;
}

// Each formatted byte goes through orvo_thread_stdout_write one at a time, so newlines in the text
// flush as they appear.
int orvo_thread_stdout_vprintf(const char* format, va_list args) {
    return print_vformat(
        [](char c, void*) {
            // A zero byte would end the text for every reader downstream.
            if (c != '\0') orvo_thread_stdout_write(&c, 1);
        },
        nullptr, format, args);
}

int orvo_thread_stdout_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = orvo_thread_stdout_vprintf(format, args);
    va_end(args);
    return length;
}

// Always returns 0.
int32_t orvo_thread_stdout_flush(void) {
    OrvoThread* thread = current_thread();
    orvo_check(thread);
    stdout_flush(thread);
    return 0;
}

// Example: with "abc" unread and size 2, "ab" is copied and "c" stays; with size 5, all 3 bytes
// are copied and the callback is asked for 2 more. The buffer gets no terminating zero.
size_t orvo_thread_stdin_read(char* buffer, size_t size, uint32_t timeout) {
    OrvoThread* thread = current_thread();
    orvo_check(thread);
    OrvoString* unread = thread->input.unread_buffer;
    size_t count = orvo_string_size(unread);
    if (count > size) count = size;
    if (count) {
        memcpy(buffer, orvo_string_get_cstr(unread), count);
        orvo_string_right(unread, count);
    }
    if (count < size && thread->input.read_callback) {
        count += thread->input.read_callback(buffer + count, size - count, timeout, thread->input.context);
    }
    return count;
}

void orvo_thread_init(void) {
    orvo_thread_scrub_message_queue = orvo_message_queue_alloc(kScrubQueueLength, sizeof(OrvoThread*));
}

// The order is fixed: unbind the slot, delete the task, then report Stopped, after which a joiner
// may free the thread at once.
void orvo_thread_scrub(void) {
    for (;;) {
        OrvoThread* thread = nullptr;
        orvo_check(orvo_message_queue_get(orvo_thread_scrub_message_queue, &thread, OrvoWaitForever) ==
                   OrvoStatusOk);
        auto task = reinterpret_cast<TaskHandle_t>(thread);
        // The slot is checked and cleared before the task goes: a deleted task has no slots to read.
        orvo_check(pvTaskGetThreadLocalStoragePointer(task, kThreadSlot) == thread);
        vTaskSetThreadLocalStoragePointer(task, kThreadSlot, nullptr);
        vTaskDelete(task);
        // May free the thread: nothing touches it afterwards.
        set_state(thread, OrvoThreadStateStopped);
    }
}

}  // extern "C"

// The scheduler's own tasks take their memory from the pool once, at the start, and keep it.
extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** task_buffer, StackType_t** stack,
                                              uint32_t* stack_depth) {
    // The depth is given to the scheduler in words: 512 words, or 512 × sizeof(StackType_t) bytes,
    // never returned to the pool.
    constexpr uint32_t kWords = 512;
    *task_buffer = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(kWords * sizeof(StackType_t)));
    *stack_depth = kWords;
}

// Same layout as the idle task: 512 words and a task block from the pool.
extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** task_buffer, StackType_t** stack,
                                               uint32_t* stack_depth) {
    constexpr uint32_t kWords = 512;
    *task_buffer = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(kWords * sizeof(StackType_t)));
    *stack_depth = kWords;
}
