/*
 * Models the processor that firmware runs on: exception pending, enabled, active, priority and
 * mask state, SysTick timing, fault reporting, and the fibers that carry firmware execution. Only
 * one Cpu exists at a time, reached through g_cpu and Cpu::current(). The simulation loop asks
 * next_run_time when the chip wants to run, then calls run, which switches to the current context
 * until that context switches back (through charge, wait_for_interrupt or halt). Exceptions are
 * taken by dispatch and take, which call the handler directly on the current fiber. A PendSV can
 * leave a switch target that changes the current context on return, and a fault moves execution to
 * a new fault context.
 */
#include "sim/soc/cpu.h"

#include <cstdio>
#include <cstdlib>

#include "chip_core.h"
#include "core_registers.h"
#include "fault_signals.h"

namespace sim::soc {
namespace {

Cpu* g_cpu = nullptr;

// Keeps only the implemented top priority bits. Example with 4 bits: the mask is 0xF0, so 0x5A is
// stored as 0x50.
constexpr uint8_t kPriorityMask = static_cast<uint8_t>(0xFF << (8 - kPriorityBits));
constexpr size_t kBootStackSize = 1024 * 1024;

}  // namespace

// The boot context runs the reset entry when first switched to. If the entry ever returns, the
// chip halts. The registers and fault signals are installed before the Cpu is attached to the
// simulation.
Cpu::Cpu(Simulation& simulation, std::function<void()> reset) : sim_(simulation) {
    static uint64_t next_serial = 1;
    serial_ = next_serial++;
    if (g_cpu) {
        fprintf(stderr, "sim: only one processor at a time\n");
        abort();
    }
    g_cpu = this;
    boot_ = create_context("boot", kBootStackSize, [this, reset = std::move(reset)] {
        reset();
        halt("the firmware's entry point returned");
    });
    current_ = boot_;
    // Exceptions with fixed priority and those that are always enabled.
    for (int e : {kNmi, kHardFault, kSvCall, kPendSv, kSysTick, kDebugMonitor})
        enabled_[e] = true;
    install_core_registers(*this);
    install_fault_signals(*this);
    sim_.attach(this);
    state_ = State::Running;
}

// Undoes the constructor in reverse, detaching from the simulation only if it is still the
// attached processor.
Cpu::~Cpu() {
    remove_fault_signals();
    if (systick_event_) sim_.cancel(systick_event_);
    if (sim_.processor() == this) sim_.attach(nullptr);
    remove_core_registers();
    g_cpu = nullptr;
}

Cpu& Cpu::current() {
    if (!g_cpu) {
        fprintf(stderr, "sim: no processor\n");
        abort();
    }
    return *g_cpu;
}

Cpu* Cpu::instance() {
    return g_cpu;
}

// True when the running fiber is one of this Cpu's contexts, that is firmware code rather than the
// simulation loop.
bool Cpu::on_chip() const {
    return contexts_.count(&Fiber::current()) != 0;
}

Fiber* Cpu::create_context(std::string name, size_t stack_size, std::function<void()> entry) {
    auto fiber = std::make_unique<Fiber>(std::move(name), stack_size, std::move(entry));
    Fiber* raw = fiber.get();
    contexts_.emplace(raw, std::move(fiber));
    return raw;
}

// Refuses to free the running fiber, since its own stack is in use.
void Cpu::destroy_context(Fiber* fiber) {
    if (fiber == &Fiber::current()) {
        fprintf(stderr, "sim: a context cannot destroy itself\n");
        abort();
    }
    contexts_.erase(fiber);
}

// ---------------------------------------------------------------------------------------------------------
// The scheduling loop's view

Time Cpu::next_run_time() const {
    // Running wants to run now. Busy wants to run at the end of its charge, or now if an exception
    // can be taken before then. Off and Halted never run.
    const Time now = sim_.now();
    switch (state_) {
        case State::Off:
        case State::Halted:
            return kForever;
        case State::Running:
            return now;
        case State::Busy:
            return next_exception() >= 0 ? now : busy_until_;
        case State::Sleeping: {
            // WFI wakes on any pending enabled interrupt, whatever the masks say.
            for (int e = 1; pending_count_ && e < kExceptionCount; ++e)
                if (pending_[e] && enabled_[e]) return now;
            return sleep_until_;
        }
    }
    return kForever;
}

// Returns to the loop only when the firmware context switches back to the loop fiber.
void Cpu::run() {
    if (state_ == State::Halted || state_ == State::Off) return;
    Fiber::switch_to(*current_);
}

void Cpu::yield_to_loop() {
    Fiber::switch_to(sim_.loop_fiber());
}

// Makes `duration` of simulated time pass for the running context. On each pass it checkpoints; if
// nothing else falls due before the end, time moves forward without leaving the fiber. Otherwise
// it marks itself Busy and yields to the loop, which resumes it at busy_until_ or earlier if an
// exception can be taken; then it repeats until the end is reached.
void Cpu::charge(Time duration) {
    const Time end = sim_.now() + duration;
    for (;;) {
        checkpoint();
        const Time now = sim_.now();
        if (now >= end) return;
        if (sim_.can_advance_inline(end)) {
            // Nothing else falls due meanwhile: let the time pass here.
            sim_.advance_inline(end);
            return;
        }
        state_ = State::Busy;
        busy_until_ = end;
        yield_to_loop();
        state_ = State::Running;
    }
}

// Returns at once if an enabled interrupt is already pending or wake_at is not in the future.
// Otherwise it sleeps until next_run_time sees an enabled pending interrupt or wake_at arrives.
// The interrupt itself is not taken here.
void Cpu::wait_for_interrupt(Time wake_at) {
    for (int e = 1; pending_count_ && e < kExceptionCount; ++e)
        if (pending_[e] && enabled_[e]) return;
    if (wake_at <= sim_.now()) return;
    state_ = State::Sleeping;
    sleep_until_ = wake_at;
    yield_to_loop();
    state_ = State::Running;
    sleep_until_ = kForever;
}

// Stops the chip and its SysTick. From a chip context it switches to the loop, which no longer
// runs a Halted chip. If the context is still resumed, or halt is called from outside the chip's
// contexts, the process aborts.
void Cpu::halt(const char* reason) {
    sim_.halt(reason);
    state_ = State::Halted;
    if (systick_event_) sim_.cancel(systick_event_);
    systick_event_ = 0;
    if (on_chip()) yield_to_loop();
    fprintf(stderr, "sim: halted chip resumed (%s)\n", reason);
    abort();
}

// ---------------------------------------------------------------------------------------------------------
// Exceptions

void Cpu::set_pending(int exception) {
    // pending_count_ always equals the number of set pending_ flags. It lets the scans skip all
    // work when nothing is pending.
    if (!pending_[exception]) {
        pending_[exception] = true;
        ++pending_count_;
    }
}

void Cpu::clear_pending(int exception) {
    if (pending_[exception]) {
        pending_[exception] = false;
        --pending_count_;
    }
}

// Models a level-sensitive line: only a rising edge pends the exception. take re-pends it after
// each handler while the line stays asserted.
void Cpu::set_line(int exception, bool asserted) {
    if (asserted && !line_[exception]) set_pending(exception);
    line_[exception] = asserted;
}

void Cpu::set_enabled(int exception, bool enabled) {
    enabled_[exception] = enabled;
}

void Cpu::set_priority(int exception, uint8_t raw) {
    priority_[exception] = raw & kPriorityMask;
}

void Cpu::set_basepri(uint32_t value) {
    basepri_ = value & kPriorityMask;
}

void Cpu::set_primask(bool masked) {
    primask_ = masked;
}

// NMI and HardFault sit above every configurable priority, which ranges from 0 to 255.
int Cpu::effective_priority(int exception) const {
    if (exception == kNmi) return -2;
    if (exception == kHardFault) return -1;
    return priority_[exception];
}

// 256 means nothing is masked. The active handler's priority applies first, then a nonzero BASEPRI
// can lower the level, and PRIMASK lowers it to 0 unless NMI or HardFault already hold it below 0.
// Example: inside a handler at 0x80 with BASEPRI 0x40, the level is 0x40.
int Cpu::execution_priority() const {
    int level = 256;  // thread mode, nothing masked
    if (!active_stack_.empty()) level = effective_priority(static_cast<int>(active_stack_.back()));
    if (basepri_ && static_cast<int>(basepri_) < level) level = static_cast<int>(basepri_);
    if (primask_ && level > 0) level = 0;
    return level;
}

int Cpu::next_exception() const {
    if (!pending_count_) return -1;
    const int level = execution_priority();
    int best = -1;
    // Starting at the current level means an exception needs a strictly lower value to preempt.
    // Example: at level 0x40, a pending exception at 0x40 waits.
    int best_priority = level;
    for (int e = 1; e < kExceptionCount; ++e) {
        if (!pending_[e] || !enabled_[e]) continue;
        const int p = effective_priority(e);
        // Lower value is more urgent; among equals the lower exception number wins.
        if (p < best_priority) {
            best = e;
            best_priority = p;
        }
    }
    // PendSV switches contexts, so it is taken only on the way back to thread mode.
    if (best == kPendSv && !active_stack_.empty()) return -1;
    return best;
}

void Cpu::dispatch() {
    // Repeats because taking one exception can leave another takeable, such as a re-pended line or
    // one that the finished handler was masking.
    for (int e = next_exception(); e >= 0; e = next_exception())
        take(e);
}

// Marks the exception active and pushes it, so execution_priority reflects it while the handler
// runs. A missing handler halts the chip only for system exceptions other than PendSV and SysTick;
// IRQs without a handler simply return. After a PendSV, a set switch_target_ moves execution to
// that context, and the context switched out resumes from this point when picked again.
void Cpu::take(int exception) {
    clear_pending(exception);
    active_[exception] = true;
    active_stack_.push_back(static_cast<uint32_t>(exception));
    if (sim_.tracing() && exception != kSysTick) sim_.trace("exception " + std::to_string(exception));
    if (Handler h = vectors_[exception]) {
        h();
    } else if (exception < kFirstIrq && exception != kPendSv && exception != kSysTick) {
        char reason[48];
        snprintf(reason, sizeof reason, "unhandled exception %d", exception);
        halt(reason);
    }
    active_stack_.pop_back();
    active_[exception] = false;
    if (line_[exception]) set_pending(exception);
    if (exception == kPendSv && switch_target_) {
        Fiber* next = switch_target_;
        switch_target_ = nullptr;
        if (next != current_) {
            current_ = next;
            Fiber::switch_to(*next);
            // Back on the context that was switched out: the scheduler picked it again.
        }
    }
}

void Cpu::start_context(Fiber& next) {
    current_ = &next;
    Fiber::switch_to(next);
}

// ---------------------------------------------------------------------------------------------------------
// SysTick

void Cpu::schedule_systick() {
    // Only one tick event is outstanding: the previous one is cancelled first. The next tick is
    // the first period boundary after now. Example: with period 10, now 23 gives 30 and now 30
    // gives 40. The event pends SysTick and schedules the following tick.
    if (systick_event_) sim_.cancel(systick_event_);
    systick_event_ = 0;
    if (!systick_period_ || systick_suppressed_ || state_ == State::Halted) return;
    const Time next = (sim_.now() / systick_period_ + 1) * systick_period_;
    systick_event_ = sim_.at(next, [this] {
        systick_event_ = 0;
        set_pending(kSysTick);
        schedule_systick();
    });
}

void Cpu::systick_start(Time period) {
    systick_period_ = period;
    // Boundaries up to now count as already accounted, so systick_take_elapsed starts from 0.
    systick_accounted_ = sim_.now() / period;
    systick_suppressed_ = false;
    schedule_systick();
}

void Cpu::systick_suppress() {
    // Setting the flag makes schedule_systick cancel the outstanding tick without scheduling
    // another.
    systick_suppressed_ = true;
    schedule_systick();
}

void Cpu::systick_resume() {
    systick_suppressed_ = false;
    // Periods that passed while suppressed are owed to the tick handler.
    if (systick_period_ && sim_.now() / systick_period_ > systick_accounted_) set_pending(kSysTick);
    schedule_systick();
}

// Returns how many period boundaries have passed since the last call and marks them accounted.
// Example: with period 10, accounted at 3 and now 57, it returns 2.
uint32_t Cpu::systick_take_elapsed() {
    if (!systick_period_) return 0;
    const uint64_t boundary = sim_.now() / systick_period_;
    const uint64_t elapsed = boundary - systick_accounted_;
    systick_accounted_ = boundary;
    return static_cast<uint32_t>(elapsed);
}

// Keeps all debug text and also passes each piece to the on_debug_output callback when one is set.
void Cpu::debug_output(const char* data, size_t size) {
    debug_text_.append(data, size);
    if (on_debug_output) on_debug_output(data, size);
}

// ---------------------------------------------------------------------------------------------------------
// Faults

void Cpu::fault(FaultKind kind, uintptr_t address) {
    // Sets the status bits and address register for the kind of fault, and picks the configurable
    // fault exception that reports it.
    int exception = kHardFault;
    const auto address32 = static_cast<uint32_t>(address);
    switch (kind) {
        case FaultKind::NullAccess:
            cfsr |= CHIP_CFSR_DACCVIOL | CHIP_CFSR_MMARVALID;
            mmfar = address32;
            exception = kMemManage;
            break;
        case FaultKind::StackOverflow:
            cfsr |= CHIP_CFSR_MSTKERR;
            exception = kMemManage;
            break;
        case FaultKind::BusError:
            cfsr |= CHIP_CFSR_PRECISERR | CHIP_CFSR_BFARVALID;
            bfar = address32;
            exception = kBusFault;
            break;
        case FaultKind::DivideByZero:
            cfsr |= CHIP_CFSR_DIVBYZERO;
            exception = kUsageFault;
            break;
        case FaultKind::Undefined:
            cfsr |= CHIP_CFSR_UNDEFINSTR;
            exception = kUsageFault;
            break;
        case FaultKind::Unaligned:
            cfsr |= CHIP_CFSR_UNALIGNED;
            exception = kUsageFault;
            break;
    }
    // A configurable fault that is not enabled escalates to HardFault.
    if (!enabled_[exception]) {
        // Bit 30 of HFSR records that the fault was escalated.
        hfsr |= 1u << 30;
        exception = kHardFault;
    }
    static const char* const kNames[] = {"", "", "NMI", "HardFault", "MemManage", "BusFault", "UsageFault"};
    // kNames is indexed by the final exception number, after any escalation.
    const char* name = kNames[exception];
    // fault_context_ is set once the first fault handler has started, so any later fault counts as
    // a fault inside that handler.
    if (fault_context_) {
        // A fault while handling a fault: the core locks up.
        sim_.halt(std::string("lockup: ") + name + " in a fault handler");
        state_ = State::Halted;
        yield_to_loop();
        abort();
    }
    // The handler runs on a context of its own; the faulting context is never resumed.
    fault_context_ = create_context("fault", 256 * 1024, [this, exception, name] {
        take(exception);
        halt(name);
    });
    current_ = fault_context_;
    Fiber::switch_to(*current_);
    abort();
}

}  // namespace sim::soc
