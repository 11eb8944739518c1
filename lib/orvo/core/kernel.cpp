#include "orvo/core/kernel.h"

#include "FreeRTOS.h"
#include "chip_core.h"
#include "orvo/core/base.h"
#include "orvo/core/check.h"
#include "orvo_hal_cortex.h"
#include "task.h"

namespace orvo {

bool in_isr() {
    return __get_IPSR() != 0;
}

SchedulerLock::SchedulerLock() {
    vTaskSuspendAll();
}
SchedulerLock::~SchedulerLock() {
    (void)xTaskResumeAll();
}

}  // namespace orvo

extern "C" {

bool orvo_kernel_is_irq_or_masked(void) {
    if (orvo::in_isr()) return true;
    // Masking before the start does not count: main runs with interrupts off on some boards.
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return false;
    return __get_PRIMASK() != 0 || __get_BASEPRI() != 0;
}

bool orvo_kernel_is_running(void) {
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

int32_t orvo_kernel_lock(void) {
    orvo_check(!orvo::in_isr());
    switch (xTaskGetSchedulerState()) {
        case taskSCHEDULER_SUSPENDED:
            return 1;
        case taskSCHEDULER_RUNNING:
            vTaskSuspendAll();
            return 0;
        default:
            return OrvoStatusError;
    }
}

int32_t orvo_kernel_restore_lock(int32_t lock) {
    orvo_check(!orvo::in_isr());
    const BaseType_t state = xTaskGetSchedulerState();
    if (state == taskSCHEDULER_NOT_STARTED) return OrvoStatusError;
    switch (lock) {
        case 1:
            // Restoring "was locked" must not add a nesting level: the matching outer restore of 0 unlocks
            // only once.
            if (state != taskSCHEDULER_SUSPENDED) vTaskSuspendAll();
            return 1;
        case 0:
            if (state == taskSCHEDULER_SUSPENDED) (void)xTaskResumeAll();
            if (xTaskGetSchedulerState() != taskSCHEDULER_RUNNING) return OrvoStatusError;
            return 0;
        default:
            return OrvoStatusError;
    }
}

uint32_t orvo_kernel_get_tick_frequency(void) {
    return configTICK_RATE_HZ;
}

uint32_t orvo_get_tick(void) {
    return orvo::in_isr() ? xTaskGetTickCountFromISR() : xTaskGetTickCount();
}

uint32_t orvo_ms_to_ticks(uint32_t milliseconds) {
    return pdMS_TO_TICKS(milliseconds);
}

void orvo_delay_tick(uint32_t ticks) {
    orvo_check(!orvo_kernel_is_irq_or_masked());
    orvo_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if (ticks == 0) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

void orvo_delay_ms(uint32_t milliseconds) {
    if (!orvo_kernel_is_irq_or_masked() && orvo_kernel_is_running()) {
        // One tick more, so that a delay started late in a tick still lasts the full time.
        if (milliseconds > 0 && milliseconds < OrvoWaitForever - 1) milliseconds += 1;
        orvo_delay_tick(orvo_ms_to_ticks(milliseconds));
        return;
    }
    // Where blocking is impossible, spin a millisecond at a time (milliseconds * 1000 would overflow).
    for (uint32_t i = 0; i < milliseconds; i++)
        orvo_delay_us(1000);
}

void orvo_delay_us(uint32_t microseconds) {
    orvo_hal_cortex_delay_us(microseconds);
}

__OrvoCriticalInfo __orvo_critical_enter(void) {
    __OrvoCriticalInfo info = {};
    info.from_isr = orvo_kernel_is_irq_or_masked();
    info.kernel_running = orvo_kernel_is_running();
    if (info.from_isr) {
        info.isrm = taskENTER_CRITICAL_FROM_ISR();
    } else if (info.kernel_running) {
        taskENTER_CRITICAL();
    } else {
        // Keep the previous mask so that nested sections before the start unmask only at the outermost exit.
        info.isrm = __get_PRIMASK();
        __disable_irq();
    }
    return info;
}

void __orvo_critical_exit(__OrvoCriticalInfo info) {
    if (info.from_isr) {
        taskEXIT_CRITICAL_FROM_ISR(info.isrm);
    } else if (info.kernel_running) {
        taskEXIT_CRITICAL();
    } else if (!info.isrm) {
        __enable_irq();
    }
}

}  // extern "C"
