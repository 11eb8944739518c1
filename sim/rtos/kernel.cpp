// Task scheduling on the simulated core: ready lists by priority, blocking with time-outs, the tick,
// PendSV context switches, tickless idle, critical sections and the scheduler lock.
#include "kernel.h"

#include <cstdio>
#include <cstring>

#include "sim/rtos.h"

namespace sim::rtos {

using soc::Cpu;

// create() builds the Task with placement new inside the caller's StaticTask_t, so this check is
// what keeps that from writing past the buffer.
static_assert(sizeof(Task) <= sizeof(StaticTask_t), "StaticTask_t too small for a task");

namespace {
// Host stacks are far larger than the firmware's requests: 64-bit code and the sanitizers need more.
constexpr size_t kHostStackFactor = 32;
// Host stack = max(256 KiB, words × 4 × 32): a 1024-word task gets 131072 bytes raised to 262144,
// while a 4096-word task gets 524288.
constexpr size_t kMinHostStack = 256 * 1024;
}  // namespace

// The wait list is kept in descending priority. The new task goes before the first task of
// strictly lower priority, so equal priorities stay in arrival order. With [5, 3, 3], inserting
// another 3 finds no lower entry, leaves `at` at the sentinel head and so appends at the tail.
void WaitList::insert(Task* task) {
    Node* at = &list.head;
    for (Node* p = list.head.next; p != &list.head; p = p->next) {
        if (p->owner->priority < task->priority) {
            at = p;
            break;
        }
    }
    List::insert_before(at, &task->wait_node);
    task->waiting_on = this;
}

// There is one static scheduler. It is rebuilt whenever the current Cpu's serial differs from the
// one it was built for, so each new simulated chip starts from fresh state. Without a Cpu the
// process aborts.
Scheduler& Scheduler::get() {
    static Scheduler scheduler;
    Cpu* cpu = Cpu::instance();
    if (!cpu) {
        fprintf(stderr, "sim: the scheduler needs a processor\n");
        abort();
    }
    if (scheduler.cpu_serial_ != cpu->serial()) scheduler.reset_for(cpu);
    return scheduler;
}

namespace {
// Where the next scheduler start begins counting (tests start near the wrap).
uint32_t g_next_initial_tick = 0;
}  // namespace

// Destroying and re-creating in place keeps the static object's address, so every reference handed
// out by get() stays valid while its state is cleared.
void Scheduler::reset_for(Cpu* cpu) {
    // A new chip: forget everything about the previous one (its memory is gone).
    this->~Scheduler();
    new (this) Scheduler();
    cpu_ = cpu;
    cpu_serial_ = cpu->serial();
}

// The message is prefixed with "scheduler: " and cut to 159 characters by the 160-byte buffer
// before the simulated core is halted.
void Scheduler::fail(const char* what) {
    char reason[160];
    snprintf(reason, sizeof reason, "scheduler: %s", what);
    cpu_->halt(reason);
}

// A null handle means the current task only when allow_null_as_current is set and a task is
// running; any other handle must carry Task::kMagic.
Task* Scheduler::task_of(TaskHandle_t handle, bool allow_null_as_current) {
    if (!handle) {
        if (allow_null_as_current && current_) return current_;
        fail("null task handle");
    }
    auto* task = reinterpret_cast<Task*>(handle);
    if (task->magic != Task::kMagic) fail("not a task");
    return task;
}

// ---------------------------------------------------------------------------------------------------------
// Tasks

Task* Scheduler::create(TaskFunction_t code, const char* name, uint32_t stack_words, void* parameter,
                        UBaseType_t priority, StackType_t* stack, StaticTask_t* buffer) {
    // These checks run before any state changes, so a rejected creation leaves the buffer and the
    // scheduler untouched.
    if (!code || !stack || !buffer) fail("task created without code, stack or control block");
    if (priority >= configMAX_PRIORITIES) fail("task priority out of range");
    if (in_isr()) fail("task created in an interrupt");
    // The control block lives in the caller's buffer: the kernel never allocates or frees it, and
    // deletion only runs the destructor.
    auto* task = new (buffer) Task();
    // At most sizeof name - 1 bytes are copied, so longer names are cut short.
    if (name) strncpy(task->name, name, sizeof task->name - 1);
    task->code = code;
    task->parameter = parameter;
    task->priority = task->base_priority = priority;
    task->stack = stack;
    task->stack_words = stack_words;
    // Task numbers come from a counter that only grows, so a number is never reused after a
    // deletion.
    task->number = next_number_++;
    task->ready_node.owner = task->wait_node.owner = task;
    const size_t host_stack = std::max(kMinHostStack, size_t{stack_words} * 4 * kHostStackFactor);
    // The fiber runs the task function, and a return from it halts the core, because a task's
    // function must never return.
    task->fiber = cpu_->create_context(task->name, host_stack, [this, task] {
        task->code(task->parameter);
        char what[96];
        snprintf(what, sizeof what, "task %s returned from its function", task->name);
        fail(what);
    });
    tasks_.push_back(task);
    // Before start this only queues the task; once running, a task more urgent than the caller
    // takes the core at once.
    make_ready(task);
    if (started_) yield_if_pending();
    return task;
}

// The ready bit is cleared only when the priority list has emptied. A task deleting itself cannot
// destroy the fiber it is running on, so it is parked in terminated_ for the idle loop to reap,
// and yield(false) must never come back.
void Scheduler::remove(Task* task) {
    if (task->state == TaskState::Ready) {
        List& list = ready_[task->priority];
        task->ready_node.unlink();
        if (list.empty()) ready_bitmap_ &= ~(1u << task->priority);
    }
    remove_from_waits(task);
    task->state = TaskState::Deleted;
    std::erase(tasks_, task);
    if (task == current_) {
        if (suspended_ || critical_nesting_) fail("a task deleted itself with the scheduler locked");
        terminated_.push_back(task);
        yield(false);
        fail("deleted task resumed");
    }
    cpu_->destroy_context(task->fiber);
    task->~Task();
}

// Called from the idle loop, which runs on a different fiber, so destroying these contexts is
// possible there.
void Scheduler::reap_terminated() {
    while (!terminated_.empty()) {
        Task* task = terminated_.back();
        terminated_.pop_back();
        cpu_->destroy_context(task->fiber);
        task->~Task();
    }
}

// The task joins the tail of its priority list; a switch is requested only when it outranks the
// running task, so an equal priority waits for its turn.
void Scheduler::make_ready(Task* task) {
    task->state = TaskState::Ready;
    ready_[task->priority].push_back(&task->ready_node);
    ready_bitmap_ |= 1u << task->priority;
    if (started_ && current_ && task->priority > current_->priority) yield_pending_ = true;
}

// Clears both wait list and deadline membership, so a task woken by either path cannot be woken
// again by the other.
void Scheduler::remove_from_waits(Task* task) {
    if (task->waiting_on) {
        task->wait_node.unlink();
        task->waiting_on = nullptr;
    }
    if (task->delayed) {
        delayed_.erase(task->delay_entry);
        task->delayed = false;
    }
}

// Blocking needs a running task that may give up the core, so before start, in an interrupt, under
// the scheduler lock or with interrupts masked the core is halted instead.
void Scheduler::check_blocking_allowed() {
    if (!started_) fail("blocking call before the scheduler started");
    if (in_isr()) fail("blocking call in an interrupt");
    if (suspended_) fail("blocking call while the scheduler is suspended");
    if (critical_nesting_ || cpu_->primask()) fail("blocking call inside a critical section");
}

// list is null for a pure delay, and kNever means no deadline. The return value is true only when
// advance_ticks woke the task because its deadline arrived; an ordinary wake through wake(task,
// false) returns false.
bool Scheduler::block(WaitList* list, uint64_t deadline) {
    check_blocking_allowed();
    Task* task = current_;
    task->ready_node.unlink();
    if (ready_[task->priority].empty()) ready_bitmap_ &= ~(1u << task->priority);
    task->state = TaskState::Blocked;
    task->timed_out = false;
    if (list) list->insert(task);
    if (deadline != kNever) {
        task->delay_entry = delayed_.emplace(deadline, task);
        task->delayed = true;
    }
    yield(false);
    return task->timed_out;
}

// The return value tells an interrupt caller whether the woken task outranks the running one,
// which is what its woken flag should report.
bool Scheduler::wake(Task* task, bool timed_out) {
    remove_from_waits(task);
    task->timed_out = timed_out;
    make_ready(task);
    return current_ && task->priority > current_->priority;
}

// Before the scheduler starts no yield happens; a running task that suspends itself gives up the
// core at once.
void Scheduler::suspend(Task* task) {
    if (task->state == TaskState::Ready) {
        task->ready_node.unlink();
        if (ready_[task->priority].empty()) ready_bitmap_ &= ~(1u << task->priority);
    }
    remove_from_waits(task);
    task->state = TaskState::Suspended;
    if (task == current_ && started_) {
        if (suspended_) fail("the running task suspended itself with the scheduler locked");
        yield(false);
    }
}

// Only Suspended tasks are affected, so resuming a ready or blocked task does nothing.
void Scheduler::resume(Task* task) {
    if (task->state != TaskState::Suspended) return;
    make_ready(task);
}

// A ready task moves to the tail of its new priority's list. A blocked task is re-inserted into
// its wait list so the list stays ordered for whoever wakes its first waiter.
void Scheduler::set_priority(Task* task, UBaseType_t priority) {
    if (priority >= configMAX_PRIORITIES) fail("task priority out of range");
    if (task->priority == priority) return;
    if (task->state == TaskState::Ready) {
        task->ready_node.unlink();
        if (ready_[task->priority].empty()) ready_bitmap_ &= ~(1u << task->priority);
        task->priority = priority;
        ready_[priority].push_back(&task->ready_node);
        ready_bitmap_ |= 1u << priority;
        if (current_ && task != current_ && priority > current_->priority) yield_pending_ = true;
        if (task == current_) yield_pending_ = true;  // it may no longer be the most urgent
    } else {
        task->priority = priority;
        if (WaitList* list = task->waiting_on) {
            // Keep the wait list in priority order.
            task->wait_node.unlink();
            list->insert(task);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Switching

Task* Scheduler::select() {
    if (rotate_requested_ && current_ && current_->state == TaskState::Ready) {
        current_->ready_node.unlink();
        ready_[current_->priority].push_back(&current_->ready_node);
    }
    rotate_requested_ = false;
    if (!ready_bitmap_) fail("no task ready to run");
    const int top = 31 - __builtin_clz(ready_bitmap_);
    return ready_[top].front();
}

uint32_t Scheduler::run_time_now() const {
    return ulApplicationGetRunTimeCounterValue();
}

// While the scheduler is locked the switch is only remembered, and resume_all replays it later.
// Run time adds the unsigned difference of counter readings, so a wrap of the 32-bit counter still
// yields the right slice.
void Scheduler::pendsv_handler() {
    Scheduler& s = get();
    if (s.suspended_) {
        s.yield_pending_ = true;
        return;
    }
    s.yield_pending_ = false;
    Task* next = s.select();
    if (next == s.current_) return;
    const uint32_t now = s.run_time_now();
    if (s.current_) s.current_->run_time += now - s.current_->switched_in_at;
    next->switched_in_at = now;
    s.current_ = next;
    ++s.switches_;
    if (s.cpu_->simulation().tracing()) s.cpu_->simulation().trace(std::string("switch ") + next->name);
    s.cpu_->request_switch(next->fiber);
}

// The switch is done by setting PendSV pending; checkpoint gives the simulated core a point at
// which to take that exception.
void Scheduler::yield(bool rotate) {
    if (rotate) rotate_requested_ = true;
    cpu_->set_pending(soc::kPendSv);
    cpu_->checkpoint();
}

// From an interrupt nothing is done here, because the pending PendSV takes over once the handler
// returns.
void Scheduler::yield_if_pending() {
    if (yield_pending_ && started_ && !in_isr()) yield(false);
}

void Scheduler::note_yield_from_isr(bool woken, BaseType_t* flag) {
    if (!woken) return;
    if (flag) *flag = pdTRUE;
    // Even without portYIELD_FROM_ISR the switch happens at the next tick at the latest.
    yield_pending_ = true;
}

// Ticks that arrived while locked are replayed in one advance so delayed tasks still wake. The
// return value is true only when this call itself yielded.
bool Scheduler::resume_all() {
    if (suspended_ <= 0) fail("resume-all without suspend-all");
    if (--suspended_ > 0 || !started_) return false;
    if (pended_ticks_) {
        const uint64_t ticks = pended_ticks_;
        pended_ticks_ = 0;
        advance_ticks(ticks);
    }
    if (yield_pending_ && !in_isr()) {
        yield(false);
        return true;
    }
    return false;
}

// BASEPRI is raised on every entry while the depth only counts up, so a nested entry never lowers
// the mask.
void Scheduler::enter_critical() {
    cpu_->set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    ++critical_nesting_;
}

// Only the outermost exit lowers BASEPRI and checkpoints, so interrupts pended inside the section
// are taken right there.
void Scheduler::exit_critical() {
    if (!critical_nesting_) fail("critical section exit without entry");
    if (--critical_nesting_ == 0) {
        cpu_->set_basepri(0);
        cpu_->checkpoint();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Time

void Scheduler::advance_ticks(uint64_t ticks) {
    tick_ += ticks;
    while (!delayed_.empty() && delayed_.begin()->first <= tick_)
        wake(delayed_.begin()->second, true);
    // Time slicing: equal priorities take turns at tick boundaries.
    if (current_ && current_->state == TaskState::Ready &&
        ready_[current_->priority].head.next->next != &ready_[current_->priority].head) {
        rotate_requested_ = true;
        yield_pending_ = true;
    }
    if (yield_pending_) cpu_->set_pending(soc::kPendSv);
}

// elapsed may exceed one after a tickless sleep, and zero means no tick is really due.
void Scheduler::systick_handler() {
    Scheduler& s = get();
    const uint32_t elapsed = s.cpu_->systick_take_elapsed();
    if (!elapsed) return;
    if (s.suspended_) {
        s.pended_ticks_ += elapsed;
        return;
    }
    s.advance_ticks(elapsed);
}

// origin_period_ is the SysTick period count at start: with origin 1000 and initial tick 0, tick
// 50 maps to 1050 periods.
Time Scheduler::time_of_tick(uint64_t tick) const {
    return (origin_period_ + (tick - initial_tick_)) * cpu_->systick_period();
}

void Scheduler::idle_body(void*) {
    get().idle_loop();
}

// ready_bitmap_ != 1 means a task above idle priority is ready. Interrupts are masked across the
// test, so nothing can ready a task between the check and the wait; the wait ends at the earliest
// deadline or at kForever when none is set.
void Scheduler::idle_loop() {
    for (;;) {
        reap_terminated();
        if (ready_[0].head.next->next != &ready_[0].head) {
            // Another idle-priority task is ready: let it run.
            yield(true);
            continue;
        }
        // Tickless idle: sleep until the next task is due or an interrupt arrives.
        cpu_->set_primask(true);
        if (ready_bitmap_ != 1u || yield_pending_) {
            cpu_->set_primask(false);
            cpu_->checkpoint();
            continue;
        }
        const Time wake_at = delayed_.empty() ? kForever : time_of_tick(delayed_.begin()->first);
        cpu_->systick_suppress();
        cpu_->wait_for_interrupt(wake_at);
        cpu_->systick_resume();
        cpu_->set_primask(false);
        cpu_->checkpoint();
    }
}

// The idle and timer tasks are created before started_ is set, so create does not try to yield;
// the handlers are installed before SysTick starts counting.
void Scheduler::start() {
    if (started_) fail("scheduler started twice");
    StaticTask_t* buffer = nullptr;
    StackType_t* stack = nullptr;
    uint32_t words = 0;
    vApplicationGetIdleTaskMemory(&buffer, &stack, &words);
    idle_ = create(&Scheduler::idle_body, "IDLE", words, nullptr, tskIDLE_PRIORITY, stack, buffer);
    timer_task_create();

    cpu_->set_handler(soc::kPendSv, &Scheduler::pendsv_handler);
    cpu_->set_handler(soc::kSysTick, &Scheduler::systick_handler);
    cpu_->set_priority(soc::kPendSv, configKERNEL_INTERRUPT_PRIORITY);
    cpu_->set_priority(soc::kSysTick, configKERNEL_INTERRUPT_PRIORITY);

    started_ = true;
    // The requested start tick is used once, and later starts begin from 0.
    initial_tick_ = g_next_initial_tick;
    g_next_initial_tick = 0;
    tick_ = initial_tick_;
    cpu_->systick_start(kSecond / configTICK_RATE_HZ);
    origin_period_ = cpu_->simulation().now() / cpu_->systick_period();
    current_ = select();
    current_->switched_in_at = run_time_now();
    // Whatever masking was left from before the start is cleared, so the first task runs with
    // interrupts open.
    critical_nesting_ = 0;
    cpu_->set_basepri(0);
    cpu_->set_primask(false);
    if (cpu_->simulation().tracing()) cpu_->simulation().trace(std::string("start ") + current_->name);
    // start_context hands the core to the first task's fiber and is not expected to return.
    cpu_->start_context(*current_->fiber);
    fail("the scheduler returned to its starter");
}

void set_initial_tick(uint32_t tick) {
    g_next_initial_tick = tick;
}
uint64_t tick64() {
    return Scheduler::get().elapsed_ticks();
}
uint64_t context_switches() {
    return Scheduler::get().switches();
}

// requested is the firmware's stack in bytes (words × 4), so a 256-word task reports 1024.
HostStackUsage host_stack_usage_of(const Task& task) {
    // The host stack starts as fresh zero pages: the lowest word ever written marks the deepest use.
    const sim::Fiber& fiber = *task.fiber;
    return {task.name, size_t{task.stack_words} * sizeof(StackType_t),
            fiber.stack_size() - fiber.stack_never_used()};
}

std::vector<HostStackUsage> host_stack_usage() {
    std::vector<HostStackUsage> usage;
    for (const Task* task : Scheduler::get().tasks())
        usage.push_back(host_stack_usage_of(*task));
    return usage;
}

}  // namespace sim::rtos

using sim::rtos::Scheduler;
using sim::rtos::Task;
using sim::rtos::TaskState;

extern "C" {

TaskHandle_t xTaskCreateStatic(TaskFunction_t code, const char* name, uint32_t stack_depth, void* parameter,
                               UBaseType_t priority, StackType_t* stack, StaticTask_t* task_buffer) {
    Task* task = Scheduler::get().create(code, name, stack_depth, parameter, priority, stack, task_buffer);
    return reinterpret_cast<TaskHandle_t>(task);
}

void vTaskDelete(TaskHandle_t handle) {
    Scheduler& s = Scheduler::get();
    s.remove(s.task_of(handle));
}

void vTaskSuspend(TaskHandle_t handle) {
    Scheduler& s = Scheduler::get();
    s.suspend(s.task_of(handle));
}

// task_of is called without null-as-current, so a null handle halts the core here.
void vTaskResume(TaskHandle_t handle) {
    Scheduler& s = Scheduler::get();
    s.resume(s.task_of(handle, false));
    s.yield_if_pending();
}

// The return value is pdTRUE only when the resumed task outranks the running one; a task that was
// not suspended gives pdFALSE.
BaseType_t xTaskResumeFromISR(TaskHandle_t handle) {
    Scheduler& s = Scheduler::get();
    Task* task = s.task_of(handle, false);
    if (task->state != TaskState::Suspended) return pdFALSE;
    s.resume(task);
    return s.current() && task->priority > s.current()->priority ? pdTRUE : pdFALSE;
}

void vTaskDelay(TickType_t ticks) {
    Scheduler& s = Scheduler::get();
    if (ticks == 0) {
        s.yield(true);
        return;
    }
    s.block(nullptr, s.deadline(ticks));
}

// The difference is computed in 32 bits, so it is wrap-safe. With previous 0xFFFFFFF8, increment
// 16 and now 2, waited is 10 < 16, the target becomes 8 and the task sleeps 6 ticks. With now 30,
// waited is 38 and there is no wait, but previous still becomes the target, so the period keeps
// its phase.
BaseType_t xTaskDelayUntil(TickType_t* previous_wake, TickType_t increment) {
    Scheduler& s = Scheduler::get();
    const TickType_t now = s.tick32();
    const TickType_t target = *previous_wake + increment;
    const TickType_t waited = now - *previous_wake;
    *previous_wake = target;
    // Already past the target (wrap-safe): do not wait.
    if (waited >= increment) {
        s.yield(true);
        return pdFALSE;
    }
    s.block(nullptr, s.tick() + static_cast<TickType_t>(target - now));
    return pdTRUE;
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t handle) {
    return Scheduler::get().task_of(handle)->priority;
}

// While a priority is inherited (current differs from base), only the base is recorded, unless the
// new value is higher than the current one.
void vTaskPrioritySet(TaskHandle_t handle, UBaseType_t priority) {
    Scheduler& s = Scheduler::get();
    Task* task = s.task_of(handle);
    const bool inherited = task->priority != task->base_priority;
    task->base_priority = priority;
    if (!inherited || priority > task->priority) s.set_priority(task, priority);
    s.yield_if_pending();
}

// The handle is not checked through task_of, so a bad handle gives eInvalid instead of halting the
// core.
eTaskState eTaskGetState(TaskHandle_t handle) {
    Scheduler& s = Scheduler::get();
    auto* task = reinterpret_cast<Task*>(handle);
    if (!task || task->magic != Task::kMagic) return eInvalid;
    if (task == s.current()) return eRunning;
    switch (task->state) {
        case TaskState::Ready:
            return eReady;
        case TaskState::Blocked:
            return eBlocked;
        case TaskState::Suspended:
            return eSuspended;
        case TaskState::Deleted:
            return eDeleted;
    }
    return eInvalid;
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t handle, BaseType_t index, void* value) {
    Scheduler& s = Scheduler::get();
    if (index < 0 || index >= configNUM_THREAD_LOCAL_STORAGE_POINTERS)
        s.fail("thread-local slot out of range");
    s.task_of(handle)->local_storage[index] = value;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t handle, BaseType_t index) {
    Scheduler& s = Scheduler::get();
    if (index < 0 || index >= configNUM_THREAD_LOCAL_STORAGE_POINTERS)
        s.fail("thread-local slot out of range");
    return s.task_of(handle)->local_storage[index];
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    return reinterpret_cast<TaskHandle_t>(Scheduler::get().current());
}
TaskHandle_t xTaskGetIdleTaskHandle(void) {
    return reinterpret_cast<TaskHandle_t>(Scheduler::get().idle_task());
}
char* pcTaskGetName(TaskHandle_t handle) {
    return Scheduler::get().task_of(handle)->name;
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t handle) {
    // What the task has used of its host stack, taken from the size it asked for: the least it would have had
    // left with a stack of that size. Host usage (see sim::rtos::host_stack_usage).
    const auto usage = sim::rtos::host_stack_usage_of(*Scheduler::get().task_of(handle));
    // Clamps at 0 when use exceeded the request: a 1024-byte request with 600 bytes used leaves
    // 424 bytes, which gives 106 words.
    const size_t left = usage.requested > usage.used ? usage.requested - usage.used : 0;
    return static_cast<UBaseType_t>(left / sizeof(StackType_t));
}

TickType_t xTaskGetTickCount(void) {
    return Scheduler::get().tick32();
}
// Reads the same 32-bit counter as the task-side call.
TickType_t xTaskGetTickCountFromISR(void) {
    return Scheduler::get().tick32();
}

BaseType_t xTaskGetSchedulerState(void) {
    Scheduler& s = Scheduler::get();
    if (!s.started()) return taskSCHEDULER_NOT_STARTED;
    return s.suspended() ? taskSCHEDULER_SUSPENDED : taskSCHEDULER_RUNNING;
}

void vTaskStartScheduler(void) {
    Scheduler::get().start();
}
void vTaskSuspendAll(void) {
    Scheduler::get().suspend_all();
}
BaseType_t xTaskResumeAll(void) {
    return Scheduler::get().resume_all() ? pdTRUE : pdFALSE;
}

void vTaskSetTimeOutState(TimeOut_t* timeout) {
    Scheduler& s = Scheduler::get();
    timeout->xOverflowCount = static_cast<BaseType_t>(s.tick() >> 32);
    timeout->xTimeOnEntering = s.tick32();
}

// portMAX_DELAY never times out. Entered at 100 with 50 to wait, a check at 130 gives elapsed 30,
// leaves 20 and resets the entry to 130; a check at 160 gives 30 ≥ 20 and reports a time-out.
BaseType_t xTaskCheckForTimeOut(TimeOut_t* timeout, TickType_t* ticks_to_wait) {
    Scheduler& s = Scheduler::get();
    if (*ticks_to_wait == portMAX_DELAY) return pdFALSE;
    const TickType_t now = s.tick32();
    const auto overflows = static_cast<BaseType_t>(s.tick() >> 32);
    const TickType_t elapsed = now - timeout->xTimeOnEntering;
    // A different overflow count with now at or past the entry time means at least 2^32 ticks have
    // passed.
    if (overflows != timeout->xOverflowCount && now >= timeout->xTimeOnEntering) {
        // A whole wrap of the tick has passed since the wait began.
        *ticks_to_wait = 0;
        return pdTRUE;
    }
    if (elapsed < *ticks_to_wait) {
        *ticks_to_wait -= elapsed;
        vTaskSetTimeOutState(timeout);
        return pdFALSE;
    }
    *ticks_to_wait = 0;
    return pdTRUE;
}

UBaseType_t uxTaskGetNumberOfTasks(void) {
    return static_cast<UBaseType_t>(Scheduler::get().tasks().size());
}

// It is all or nothing: a short array gets no entries. total_run_time is the raw counter reading,
// not the sum of the per-task counters.
UBaseType_t uxTaskGetSystemState(TaskStatus_t* status_array, UBaseType_t array_size,
                                 uint32_t* total_run_time) {
    Scheduler& s = Scheduler::get();
    const auto& tasks = s.tasks();
    if (array_size < tasks.size()) return 0;
    const uint32_t now = s.run_time_now();
    UBaseType_t n = 0;
    for (Task* task : tasks) {
        TaskStatus_t& st = status_array[n++];
        const auto handle = reinterpret_cast<TaskHandle_t>(task);
        st.xHandle = handle;
        st.pcTaskName = task->name;
        st.xTaskNumber = task->number;
        st.eCurrentState = eTaskGetState(handle);
        st.uxCurrentPriority = task->priority;
        st.uxBasePriority = task->base_priority;
        st.ulRunTimeCounter = task->run_time + (task == s.current() ? now - task->switched_in_at : 0);
        st.pxStackBase = task->stack;
        // With zero stack words the end pointer falls back to the base, not one word before it.
        st.pxEndOfStack = task->stack + (task->stack_words ? task->stack_words - 1 : 0);
        st.usStackHighWaterMark = static_cast<uint16_t>(uxTaskGetStackHighWaterMark(handle));
    }
    if (total_run_time) *total_run_time = now;
    return n;
}

}  // extern "C"
