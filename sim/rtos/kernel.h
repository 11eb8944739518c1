// The scheduler's internals, shared by its parts (tasks, the port layer, notifications, queues, event groups,
// stream buffers).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "event_groups.h"
#include "queue.h"
#include "sim/fiber.h"
#include "sim/rtos.h"
#include "sim/soc/cpu.h"
#include "task.h"

namespace sim::rtos {

struct Task;
struct Queue;

constexpr uint64_t kNever = UINT64_MAX;

// Intrusive doubly linked list; a node knows the task it belongs to.
struct Node {
    Node* prev = this;
    Node* next = this;
    Task* owner = nullptr;
    bool linked() const { return next != this; }
    void unlink() {
        prev->next = next;
        next->prev = prev;
        prev = next = this;
    }
};

struct List {
    Node head;
    bool empty() const { return !head.linked(); }
    Task* front() const { return empty() ? nullptr : head.next->owner; }
    void push_back(Node* node) { insert_before(&head, node); }
    static void insert_before(Node* at, Node* node) {
        node->prev = at->prev;
        node->next = at;
        at->prev->next = node;
        at->prev = node;
    }
    size_t size() const {
        size_t n = 0;
        for (Node* p = head.next; p != &head; p = p->next)
            ++n;
        return n;
    }
};

// Tasks waiting for an object: highest priority first, first come first served among equals.
struct WaitList {
    List list;
    bool empty() const { return list.empty(); }
    Task* first() const { return list.front(); }
    void insert(Task* task);
};

enum class TaskState : uint8_t { Ready, Blocked, Suspended, Deleted };
enum class NotifyState : uint8_t { Idle, Waiting, Received };

struct Task {
    static constexpr uint32_t kMagic = 0x7A5C0DE5;
    uint32_t magic = kMagic;
    char name[configMAX_TASK_NAME_LEN] = {};
    TaskFunction_t code = nullptr;
    void* parameter = nullptr;
    UBaseType_t priority = 0;
    UBaseType_t base_priority = 0;
    TaskState state = TaskState::Ready;
    UBaseType_t number = 0;
    Fiber* fiber = nullptr;  // owned by the core

    Node ready_node;
    Node wait_node;
    WaitList* waiting_on = nullptr;
    bool delayed = false;
    std::multimap<uint64_t, Task*>::iterator delay_entry;
    bool timed_out = false;  // why the last block ended

    uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};
    NotifyState notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};
    void* local_storage[configNUM_THREAD_LOCAL_STORAGE_POINTERS] = {};

    StackType_t* stack = nullptr;
    uint32_t stack_words = 0;
    uint32_t run_time = 0;
    uint32_t switched_in_at = 0;

    Queue* held_mutexes = nullptr;  // mutexes this task holds, linked through Queue::next_held
    // Event group wait.
    EventBits_t wait_bits = 0;
    bool wait_all = false;
    bool wait_clear = false;
    EventBits_t wait_result = 0;
};

class Scheduler {
  public:
    static Scheduler& get();

    soc::Cpu& cpu() { return *cpu_; }
    bool started() const { return started_; }
    bool suspended() const { return suspended_ > 0; }
    Task* current() const { return current_; }
    uint64_t tick() const { return tick_; }
    uint32_t tick32() const { return static_cast<uint32_t>(tick_); }
    bool in_isr() const { return cpu_->in_handler(); }

    // Halts the chip with a report of a misuse of the scheduler.
    [[noreturn]] void fail(const char* what);
    Task* task_of(TaskHandle_t handle, bool allow_null_as_current = true);

    Task* create(TaskFunction_t code, const char* name, uint32_t stack_words, void* parameter,
                 UBaseType_t priority, StackType_t* stack, StaticTask_t* buffer);
    void remove(Task* task);
    void start();

    // Deadline (absolute tick) of a wait of `timeout` ticks from now.
    uint64_t deadline(TickType_t timeout) const {
        return timeout == portMAX_DELAY ? kNever : tick_ + timeout;
    }
    // Blocks the running task on `list` (may be null) until woken or until `deadline`.
    // Returns true when the wait timed out.
    bool block(WaitList* list, uint64_t deadline);
    // Readies a blocked task; reports whether it outranks the running task.
    bool wake(Task* task, bool timed_out);
    void suspend(Task* task);
    void resume(Task* task);
    void set_priority(Task* task, UBaseType_t priority);
    // Switches to a more urgent task if one was readied (thread mode; deferred while locked).
    void yield_if_pending();
    // Requests a context switch: `rotate` lets equal-priority tasks go first.
    void yield(bool rotate);
    void note_yield_from_isr(bool woken, BaseType_t* flag);

    void suspend_all() { ++suspended_; }
    bool resume_all();
    void enter_critical();
    void exit_critical();
    uint32_t critical_nesting() const { return critical_nesting_; }

    void advance_ticks(uint64_t ticks);
    uint32_t run_time_now() const;
    const std::vector<Task*>& tasks() const { return tasks_; }
    Task* idle_task() const { return idle_; }
    Task* timer_task() const { return timer_; }

    uint64_t elapsed_ticks() const { return tick_ - initial_tick_; }
    uint64_t switches() const { return switches_; }

  private:
    Scheduler() = default;
    void check_blocking_allowed();
    void make_ready(Task* task);
    void remove_from_waits(Task* task);
    Task* select();
    static void pendsv_handler();
    static void systick_handler();
    static void idle_body(void*);
    void idle_loop();
    void reap_terminated();
    Time time_of_tick(uint64_t tick) const;
    void reset_for(soc::Cpu* cpu);

    soc::Cpu* cpu_ = nullptr;
    uint64_t cpu_serial_ = 0;
    bool started_ = false;
    int suspended_ = 0;
    uint32_t critical_nesting_ = 0;
    uint64_t tick_ = 0;
    uint32_t initial_tick_ = 0;
    uint64_t pended_ticks_ = 0;
    uint64_t origin_period_ = 0;
    List ready_[configMAX_PRIORITIES];
    uint32_t ready_bitmap_ = 0;
    std::multimap<uint64_t, Task*> delayed_;
    Task* current_ = nullptr;
    std::vector<Task*> tasks_;
    std::vector<Task*> terminated_;
    bool yield_pending_ = false;
    bool rotate_requested_ = false;
    Task* idle_ = nullptr;
    Task* timer_ = nullptr;
    uint64_t switches_ = 0;
    UBaseType_t next_number_ = 1;
};

// The timer task's side: deferred calls from interrupts.
void timer_task_create();

// A task's host stack use (see host_stack_usage in sim/rtos.h).
HostStackUsage host_stack_usage_of(const Task& task);

}  // namespace sim::rtos
