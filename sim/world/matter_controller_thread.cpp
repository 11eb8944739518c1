#include "sim/matter_controller_thread.h"

#include "FreeRTOS.h"
#include "orvo/core/kernel.h"
#include "orvo/core/thread.h"
#include "task.h"

namespace sim::matter {

namespace {

constexpr uint32_t kStackSize = 16384;
// Between looks for a job; virtual time runs on meanwhile.
constexpr uint32_t kPollMs = 10;

StackType_t bootstrap_stack[1024];
StaticTask_t bootstrap_task;

}  // namespace

void ControllerThread::create() {
    // A plain task that, once the Kernel runs, starts the controller as a Kernel thread (the stack's code
    // it calls into logs and locks as on any Kernel thread) and leaves.
    xTaskCreateStatic(&ControllerThread::bootstrap, "CtlStart", sizeof bootstrap_stack / sizeof(StackType_t),
                      this, tskIDLE_PRIORITY + 1, bootstrap_stack, &bootstrap_task);
}

void ControllerThread::bootstrap(void* self) {
    orvo_thread_start(orvo_thread_alloc_ex("Controller", kStackSize, &ControllerThread::loop, self));
    vTaskDelete(nullptr);
}

int32_t ControllerThread::loop(void* context) {
    auto* self = static_cast<ControllerThread*>(context);
    for (;;) {
        if (self->pending_) {
            self->job_();
            self->job_ = nullptr;
            self->pending_ = false;
        }
        orvo_delay_ms(kPollMs);
    }
}

bool ControllerThread::run(Simulation& simulation, std::function<void()> job, Time timeout) {
    if (pending_) return false;  // the previous job never finished
    job_ = std::move(job);
    pending_ = true;
    return simulation.wait_until([this] { return !pending_.load(); }, timeout);
}

}  // namespace sim::matter
