// Direct-to-task notifications: each task's array of notification values and states.
#include "kernel.h"

using sim::rtos::Scheduler;
using sim::rtos::Task;
using sim::rtos::TaskState;

extern "C" {

static BaseType_t notify(Task* task, UBaseType_t index, uint32_t value, eNotifyAction action,
                         uint32_t* previous, bool* woke_higher) {
    Scheduler& s = Scheduler::get();
    // An out-of-range index halts the chip through fail() before any value or state is read.
    if (index >= configTASK_NOTIFICATION_ARRAY_ENTRIES) s.fail("notification index out of range");
    // `previous` gets the value as it stood before the action, even when the action fails.
    if (previous) *previous = task->notify_value[index];
    const sim::rtos::NotifyState was = task->notify_state[index];
    BaseType_t result = pdPASS;
    switch (action) {
        case eNoAction:
            break;
        case eSetBits:
            task->notify_value[index] |= value;
            break;
        case eIncrement:
            ++task->notify_value[index];
            break;
        case eSetValueWithOverwrite:
            task->notify_value[index] = value;
            break;
        case eSetValueWithoutOverwrite:
            // Received means the last value has not been read yet, so it is kept and the call
            // returns pdFAIL. For example, a slot holding 5 that is still Received stays at 5 when
            // sent 9.
            if (was == sim::rtos::NotifyState::Received)
                result = pdFAIL;
            else
                task->notify_value[index] = value;
            break;
    }
    // Every action that succeeds marks the slot Received, including eNoAction, so a bare
    // notification still satisfies a waiter.
    if (result == pdPASS) task->notify_state[index] = sim::rtos::NotifyState::Received;
    *woke_higher = false;
    // Only a slot that was Waiting, whose task is still Blocked, causes a wake. A task in any
    // other state keeps the new value without being readied.
    if (was == sim::rtos::NotifyState::Waiting && task->state == TaskState::Blocked)
        *woke_higher = s.wake(task, false);
    return result;
}

BaseType_t xTaskGenericNotify(TaskHandle_t handle, UBaseType_t index, uint32_t value, eNotifyAction action,
                              uint32_t* previous_value) {
    Scheduler& s = Scheduler::get();
    bool woke = false;
    const BaseType_t result = notify(s.task_of(handle, false), index, value, action, previous_value, &woke);
    // Callable from either context: in an interrupt the switch request is only noted, with no flag
    // to report it through; in a task it switches at once if the woken task outranks the caller.
    if (s.in_isr())
        s.note_yield_from_isr(woke, nullptr);
    else
        s.yield_if_pending();
    return result;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t handle, UBaseType_t index, uint32_t value,
                                     eNotifyAction action, uint32_t* previous_value, BaseType_t* woken) {
    Scheduler& s = Scheduler::get();
    bool woke = false;
    const BaseType_t result = notify(s.task_of(handle, false), index, value, action, previous_value, &woke);
    s.note_yield_from_isr(woke, woken);
    return result;
}

// A give is an increment with no value, which is what ulTaskGenericNotifyTake counts down.
void vTaskGenericNotifyGiveFromISR(TaskHandle_t handle, UBaseType_t index, BaseType_t* woken) {
    xTaskGenericNotifyFromISR(handle, index, 0, eIncrement, nullptr, woken);
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t index, uint32_t clear_on_entry, uint32_t clear_on_exit,
                                  uint32_t* value, TickType_t timeout) {
    Scheduler& s = Scheduler::get();
    if (index >= configTASK_NOTIFICATION_ARRAY_ENTRIES) s.fail("notification index out of range");
    if (s.in_isr()) s.fail("notification wait in an interrupt");
    Task* task = s.current();
    // A notification that arrived before the call skips both the entry clear and the block.
    if (task->notify_state[index] != sim::rtos::NotifyState::Received) {
        task->notify_value[index] &= ~clear_on_entry;
        task->notify_state[index] = sim::rtos::NotifyState::Waiting;
        // With a null wait list, only notify's wake or the deadline ends the block. The timed-out
        // result is not needed because the state is checked again below.
        if (timeout > 0) s.block(nullptr, s.deadline(timeout));
    }
    // The value is copied out before clear_on_exit is applied. For example, 0b1010 with
    // clear_on_exit 0b0010 reports 0b1010, stores 0b1000 and returns pdTRUE.
    if (value) *value = task->notify_value[index];
    BaseType_t result = pdFALSE;
    if (task->notify_state[index] == sim::rtos::NotifyState::Received) {
        task->notify_value[index] &= ~clear_on_exit;
        result = pdTRUE;
    }
    // Resetting to Idle makes notifications sent after this return mark the slot Received without
    // trying to wake the task.
    task->notify_state[index] = sim::rtos::NotifyState::Idle;
    return result;
}

uint32_t ulTaskGenericNotifyTake(UBaseType_t index, BaseType_t clear_count_on_exit, TickType_t timeout) {
    Scheduler& s = Scheduler::get();
    if (index >= configTASK_NOTIFICATION_ARRAY_ENTRIES) s.fail("notification index out of range");
    if (s.in_isr()) s.fail("notification take in an interrupt");
    Task* task = s.current();
    // This tests the value rather than the state, so a slot that is Received but holds zero still
    // blocks.
    if (task->notify_value[index] == 0) {
        task->notify_state[index] = sim::rtos::NotifyState::Waiting;
        if (timeout > 0) s.block(nullptr, s.deadline(timeout));
    }
    const uint32_t value = task->notify_value[index];
    // Returns the count as it was before taking. With 3, clear_count_on_exit false stores 2 and
    // true stores 0; a timed-out take returns 0 and leaves the slot unchanged.
    if (value) task->notify_value[index] = clear_count_on_exit ? 0 : value - 1;
    task->notify_state[index] = sim::rtos::NotifyState::Idle;
    return value;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t handle, UBaseType_t index) {
    Scheduler& s = Scheduler::get();
    Task* task = s.task_of(handle);
    if (index >= configTASK_NOTIFICATION_ARRAY_ENTRIES) s.fail("notification index out of range");
    // Only a pending Received notification is discarded; Idle and Waiting slots return pdFAIL
    // unchanged.
    if (task->notify_state[index] != sim::rtos::NotifyState::Received) return pdFAIL;
    task->notify_state[index] = sim::rtos::NotifyState::Idle;
    return pdPASS;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t handle, UBaseType_t index, uint32_t bits_to_clear) {
    Scheduler& s = Scheduler::get();
    Task* task = s.task_of(handle);
    if (index >= configTASK_NOTIFICATION_ARRAY_ENTRIES) s.fail("notification index out of range");
    // Returns the value from before the clear, so a `bits_to_clear` of 0 just reads the slot.
    const uint32_t previous = task->notify_value[index];
    task->notify_value[index] &= ~bits_to_clear;
    return previous;
}

}  // extern "C"
