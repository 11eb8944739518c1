// The application core: a Cortex-M4 as the firmware sees it — NVIC with priorities and nesting, PRIMASK,
// BASEPRI, IPSR, PendSV and SysTick, the cycle counter and the fault exceptions — running the firmware's
// execution contexts (boot code and tasks) as fibers of the simulation.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/simulation.h"
#include "sim/soc/bus.h"

namespace sim::soc {

// Exception numbers as the processor numbers them (IPSR values).
enum Exception : int {
    kThreadMode = 0,
    kReset = 1,
    kNmi = 2,
    kHardFault = 3,
    kMemManage = 4,
    kBusFault = 5,
    kUsageFault = 6,
    kSvCall = 11,
    kDebugMonitor = 12,
    kPendSv = 14,
    kSysTick = 15,
    kFirstIrq = 16,
};

constexpr int kIrqCount = 128;
constexpr int kExceptionCount = kFirstIrq + kIrqCount;
constexpr unsigned kPriorityBits = 6;  // implemented priority bits; the low bits read as zero
constexpr uint64_t kCoreClockHz = 180'000'000;

using Handler = void (*)();

// Fault causes as the fault status registers report them.
enum class FaultKind { NullAccess, StackOverflow, BusError, DivideByZero, Undefined, Unaligned };

class Cpu : public Processor {
  public:
    // `reset` is the firmware's entry point; it runs on the boot context once the simulation runs.
    Cpu(Simulation& simulation, std::function<void()> reset);
    ~Cpu() override;

    static Cpu& current();
    static Cpu* instance();
    Simulation& simulation() { return sim_; }
    // Distinguishes this core from earlier ones (which may have lived at the same address).
    uint64_t serial() const { return serial_; }
    Bus& bus() { return bus_; }

    // --- Processor (the scheduling loop's view) ---
    Time next_run_time() const override;
    void run() override;
    bool halted() const { return state_ == State::Halted; }

    // --- On the chip ---
    // Takes every pending interrupt the current priority allows, then a pending context switch.
    void checkpoint() {
        if (pending_count_) dispatch();
    }
    // The core is busy for `duration` (interrupts are still taken, at their time).
    void charge(Time duration);
    void charge_cycles(uint64_t cycles) { charge(cycles * kSecond / kCoreClockHz); }
    // WFI: sleeps until an interrupt is pending or until `wake_at`.
    void wait_for_interrupt(Time wake_at = kForever);
    // The chip stops for good; never returns to the caller.
    [[noreturn]] void halt(const char* reason);
    // Whether the caller runs on one of the chip's contexts (not an actor or the loop).
    bool on_chip() const;

    // --- Exceptions and NVIC ---
    void set_pending(int exception);
    void clear_pending(int exception);
    // A peripheral's level-sensitive line: pends on its rising edge, and again when a handler of it returns
    // while the line is still asserted.
    void set_line(int exception, bool asserted);
    bool is_pending(int exception) const { return pending_[exception]; }
    bool is_active(int exception) const { return active_[exception]; }
    void set_enabled(int exception, bool enabled);
    bool is_enabled(int exception) const { return enabled_[exception]; }
    void set_priority(int exception, uint8_t raw);
    uint8_t priority(int exception) const { return priority_[exception]; }
    void set_handler(int exception, Handler handler) { vectors_[exception] = handler; }
    Handler handler(int exception) const { return vectors_[exception]; }

    uint32_t ipsr() const { return active_stack_.empty() ? 0 : active_stack_.back(); }
    bool in_handler() const { return !active_stack_.empty(); }
    uint32_t basepri() const { return basepri_; }
    void set_basepri(uint32_t value);
    bool primask() const { return primask_; }
    void set_primask(bool masked);

    // --- Execution contexts ---
    // Contexts belong to the core; they are released with it or by destroy_context (never the running one).
    Fiber* create_context(std::string name, size_t stack_size, std::function<void()> entry);
    void destroy_context(Fiber* fiber);
    Fiber& current_context() const { return *current_; }
    // From the PendSV handler: continue with `next` once the handler returns.
    void request_switch(Fiber* next) { switch_target_ = next; }
    // Hands the core to `next` at once (scheduler start, from thread mode).
    void start_context(Fiber& next);

    // --- SysTick ---
    void systick_start(Time period);
    // Tickless sleep: no tick interrupts until resumed.
    void systick_suppress();
    void systick_resume();
    Time systick_period() const { return systick_period_; }
    // Tick periods elapsed since the last call (what the tick handler must account for).
    uint32_t systick_take_elapsed();

    // --- Cycle counter (DWT) ---
    uint64_t cycles() const { return sim_.now() * kCoreClockHz / kSecond; }

    // --- Debug output (ITM stimulus port 0): everything written there, and who listens ---
    void debug_output(const char* data, size_t size);
    const std::string& debug_text() const { return debug_text_; }
    std::function<void(const char*, size_t)> on_debug_output;

    // --- Faults (from the host's signal handler) ---
    [[noreturn]] void fault(FaultKind kind, uintptr_t address);
    // Fault status registers the firmware's handlers read.
    uint32_t cfsr = 0, hfsr = 0, mmfar = 0, bfar = 0, shcsr = 0;

  private:
    enum class State { Off, Running, Busy, Sleeping, Halted };

    void dispatch();
    int next_exception() const;
    int execution_priority() const;
    int effective_priority(int exception) const;
    void take(int exception);
    void yield_to_loop();
    void schedule_systick();

    Simulation& sim_;
    uint64_t serial_;
    Bus bus_;
    State state_ = State::Off;
    Time busy_until_ = 0;
    Time sleep_until_ = kForever;

    std::array<Handler, kExceptionCount> vectors_{};
    std::array<bool, kExceptionCount> pending_{};
    std::array<bool, kExceptionCount> active_{};
    std::array<bool, kExceptionCount> line_{};
    std::array<bool, kExceptionCount> enabled_{};
    std::array<uint8_t, kExceptionCount> priority_{};
    int pending_count_ = 0;
    std::vector<uint32_t> active_stack_;
    uint32_t basepri_ = 0;
    bool primask_ = false;

    Fiber* boot_ = nullptr;
    Fiber* fault_context_ = nullptr;
    Fiber* current_ = nullptr;
    Fiber* switch_target_ = nullptr;
    std::unordered_map<const Fiber*, std::unique_ptr<Fiber>> contexts_;

    std::string debug_text_;
    Time systick_period_ = 0;
    bool systick_suppressed_ = false;
    uint64_t systick_accounted_ = 0;  // tick periods handed to the tick handler so far
    Simulation::EventId systick_event_ = 0;
};

}  // namespace sim::soc
