/*
 * Kernel start-up: init brings up threads, then logging, then the record registry, and run starts
 * the scheduler. Both demand thread context before the scheduler starts, and background hands
 * control to thread reclaim.
 */
#include "orvo/core/orvo.h"

#include "orvo/core/check.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"
#include "orvo/core/record.h"
#include "orvo/core/thread.h"
#include "task.h"

namespace {

void check_before_start() {
    orvo_check(!orvo_kernel_is_irq_or_masked());
    orvo_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}

}  // namespace

extern "C" {

void orvo_init(void) {
    check_before_start();
    orvo_thread_init();
    orvo_log_init();
    orvo_record_init();
}

void orvo_run(void) {
    check_before_start();
    vTaskStartScheduler();
}

void orvo_background(void) {
    orvo_thread_scrub();
}

}  // extern "C"
