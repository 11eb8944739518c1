// A fiber: an execution context with its own stack, switched cooperatively on one host thread.
// Everything that "runs" in the simulation (firmware tasks, the chip's boot code, actors) is a fiber,
// so exactly one of them runs at a time and every run is deterministic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <ucontext.h>

namespace sim {

class Fiber {
  public:
    // A fiber that will run `entry` on a fresh stack of `stack_size` bytes (plus a guard page).
    Fiber(std::string name, size_t stack_size, std::function<void()> entry);
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Suspends the running fiber and resumes `next`.
    static void switch_to(Fiber& next);
    // The fiber that runs now (the host thread's own context is a fiber too).
    static Fiber& current();
    // The host thread's own context.
    static Fiber& host();

    const std::string& name() const { return name_; }
    bool finished() const { return finished_; }
    bool started() const { return started_; }

    // Lowest and highest usable stack addresses (0 for the host context).
    uintptr_t stack_low() const;
    uintptr_t stack_high() const;
    size_t stack_size() const { return stack_size_; }
    // Bytes of stack never touched so far (scanned from the low end).
    size_t stack_never_used() const;
    // Whether `address` lies in this fiber's guard page.
    bool in_guard_page(uintptr_t address) const;

    // Fibers that finish hand control here (the scheduling loop that started them).
    void set_return_to(Fiber* fiber) { return_to_ = fiber; }

  private:
    Fiber();  // the host context
    static void entry();
    void finish_switch();

    std::string name_;
    std::function<void()> entry_;
    void* mapping_ = nullptr;
    size_t mapping_size_ = 0;
    size_t stack_size_ = 0;
    ucontext_t context_{};  // where the processor has no switch of its own
    void* sp_ = nullptr;    // the saved stack pointer, where it has
    uintptr_t host_stack_low_ = 0;
    size_t host_stack_size_ = 0;
    void* fake_stack_ = nullptr;  // sanitizer bookkeeping for this fiber's stack
    bool started_ = false;
    bool finished_ = false;
    Fiber* return_to_ = nullptr;
};

}  // namespace sim
