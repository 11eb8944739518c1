// Memory for the scheduler's idle and timer tasks, for tests that run the scheduler without the Kernel.
#include "task.h"

namespace {
StaticTask_t idle_task;
StackType_t idle_stack[512];
StaticTask_t timer_task;
StackType_t timer_stack[512];
}  // namespace

extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** task, StackType_t** stack, uint32_t* depth) {
    *task = &idle_task;
    *stack = idle_stack;
    *depth = 512;
}

extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** task, StackType_t** stack, uint32_t* depth) {
    *task = &timer_task;
    *stack = timer_stack;
    *depth = 512;
}
