/*
 * Forwards each SysTick tick to the scheduler's own handler. Ticks that come before the scheduler
 * starts are dropped.
 */
#include "orvo_hal_os.h"

#include "FreeRTOS.h"
#include "orvo/core/log.h"
#include "orvo_hal_vectors.h"
#include "task.h"

constexpr const char* kTag = "OrvoHalOs";

extern "C" {

void orvo_hal_os_init(void) {
    ORVO_LOG_I(kTag, "Init OK");
}

void orvo_hal_os_tick(void) {
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return;
    orvo_hal_interrupt_scheduler_tick();
}

}  // extern "C"
