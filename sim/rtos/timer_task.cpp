// The timer task: runs, in order, the calls that interrupts (and tasks) defer to it.
#include "timers.h"

#include "kernel.h"

namespace sim::rtos {
namespace {

// One deferred call, copied by value into the timer queue and out again by the timer task.
struct PendedCall {
    PendedFunction_t function;
    void* parameter1;
    uint32_t parameter2;
};

StaticQueue_t g_queue_buffer;
// Static queue memory sized for configTIMER_QUEUE_LENGTH calls, so creating the queue needs no
// heap.
uint8_t g_queue_storage[configTIMER_QUEUE_LENGTH * sizeof(PendedCall)];
QueueHandle_t g_queue = nullptr;

// Runs the queued calls one at a time, in the order they were queued, on the timer task. An entry
// with a null function is taken off the queue and skipped.
void timer_body(void*) {
    for (;;) {
        PendedCall call{};
        if (xQueueReceive(g_queue, &call, portMAX_DELAY) == pdPASS && call.function)
            call.function(call.parameter1, call.parameter2);
    }
}

}  // namespace

// Creates the queue before the task, because timer_body and both pend functions use g_queue. The
// task's control block and stack come from the application's vApplicationGetTimerTaskMemory.
void timer_task_create() {
    g_queue =
        xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(PendedCall), g_queue_storage, &g_queue_buffer);
    StaticTask_t* buffer = nullptr;
    StackType_t* stack = nullptr;
    uint32_t words = 0;
    vApplicationGetTimerTaskMemory(&buffer, &stack, &words);
    xTaskCreateStatic(&timer_body, "Tmr Svc", words, nullptr, configTIMER_TASK_PRIORITY, stack, buffer);
}

}  // namespace sim::rtos

extern "C" {

// When the queue is full, waits up to `timeout` for room and returns the queue's result.
BaseType_t xTimerPendFunctionCall(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                  TickType_t timeout) {
    const sim::rtos::PendedCall call{function, parameter1, parameter2};
    return xQueueSendToBack(sim::rtos::g_queue, &call, timeout);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                         BaseType_t* woken) {
    const sim::rtos::PendedCall call{function, parameter1, parameter2};
    return xQueueSendToBackFromISR(sim::rtos::g_queue, &call, woken);
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    return reinterpret_cast<TaskHandle_t>(sim::rtos::Scheduler::get().timer_task());
}

}  // extern "C"
