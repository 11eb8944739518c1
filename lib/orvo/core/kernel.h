// Kernel state, time in ticks (1 tick = 1 ms), delays, the scheduler lock and the critical section.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// True in an interrupt handler, or with interrupts masked once the scheduler has been started.
bool orvo_kernel_is_irq_or_masked(void);
// The scheduler runs (started and not locked).
bool orvo_kernel_is_running(void);

// Locks the scheduler: 0 when this call locked it, 1 when it was already locked, OrvoStatusError before
// the scheduler starts.
int32_t orvo_kernel_lock(void);
// Restores what orvo_kernel_lock returned: 1 keeps the scheduler locked, 0 unlocks it. Returns `lock`, or
// OrvoStatusError for another value, before the start, or when unlocking left the scheduler locked.
int32_t orvo_kernel_restore_lock(int32_t lock);

uint32_t orvo_kernel_get_tick_frequency(void);
uint32_t orvo_get_tick(void);
uint32_t orvo_ms_to_ticks(uint32_t milliseconds);

// Blocks for `ticks`; 0 only yields.
void orvo_delay_tick(uint32_t ticks);
// At least `milliseconds` whatever the phase of the current tick; spins where blocking is impossible.
void orvo_delay_ms(uint32_t milliseconds);
void orvo_delay_us(uint32_t microseconds);

typedef struct {
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} __OrvoCriticalInfo;

// A bracketing pair around short sections that neither threads nor scheduler-aware interrupts may enter.
__OrvoCriticalInfo __orvo_critical_enter(void);
void __orvo_critical_exit(__OrvoCriticalInfo info);

#ifdef __cplusplus
}

namespace orvo {

// Scope guard over the critical section.
class CriticalSection {
  public:
    CriticalSection() : info_(__orvo_critical_enter()) {}
    ~CriticalSection() { __orvo_critical_exit(info_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

  private:
    __OrvoCriticalInfo info_;
};

// Scope guard over the scheduler lock (no task switches; interrupts still run). Usable before the
// scheduler starts.
class SchedulerLock {
  public:
    SchedulerLock();
    ~SchedulerLock();
    SchedulerLock(const SchedulerLock&) = delete;
    SchedulerLock& operator=(const SchedulerLock&) = delete;
};

// In an interrupt handler (whatever the masks).
bool in_isr();

}  // namespace orvo
#endif
