#include "orvo_hal_base_check.h"

#include "chip_core.h"

namespace {

OrvoHalBaseFaultHandler fault_handler = nullptr;

}  // namespace

extern "C" {

void orvo_hal_base_attach_fault_handler(OrvoHalBaseFaultHandler handler) {
    fault_handler = handler;
}

void orvo_hal_base_fault(void) {
    if (fault_handler) fault_handler();
    // No handler yet, or one that returned: nothing above can report it.
    __disable_irq();
    chip_halt("orvo_hal check failed");
}

}  // extern "C"
