#include "orvo_hal.h"

#include "orvo/core/check.h"
#include "orvo_hal_base_check.h"
#include "orvo_hal_clock.h"
#include "orvo_hal_cortex.h"
#include "orvo_hal_dma.h"
#include "orvo_hal_interrupt.h"
#include "orvo_hal_memory.h"
#include "orvo_hal_os.h"
#include "orvo_hal_pwm.h"
#include "orvo_hal_random.h"
#include "orvo_hal_resources.h"
#include "orvo_hal_serial_control.h"
#include "orvo_hal_vectors.h"

extern "C" {

void orvo_hal_init_early(void) {
    // The lowest layer's checks end in the Kernel's crash report, like every other check.
    orvo_hal_base_attach_fault_handler([] { __orvo_crash_code(ORVO_CRASH_CODE_CHECK); });
    orvo_hal_vectors_init();
    orvo_hal_cortex_init();
    orvo_hal_clock_update_core_clock();
    // The bus layer needs no set-up: gates are switched as peripherals start.
    orvo_hal_dma_init();
    orvo_hal_resources_init_early();
    orvo_hal_os_init();
}

void orvo_hal_init(void) {
    orvo_hal_memory_init();
    orvo_hal_clock_init();
    orvo_hal_random_init();
    orvo_hal_serial_control_init();
    orvo_hal_interrupt_init();
    orvo_hal_resources_init();
    orvo_hal_pwm_init();
}

}  // extern "C"
