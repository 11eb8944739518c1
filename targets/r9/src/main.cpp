#include "main.h"

#include "mmio.h"
#include "chip_core.h"
#include "orvo/core/check.h"
#include "orvo/core/log.h"
#include "orvo/core/orvo.h"
#include "orvo/core/thread.h"
#include "orvo_hal.h"
#include "velmo.h"

namespace {

// The log's way out. Until the serial ports exist it is the debug output, a byte at a time.
void log_output(const uint8_t* data, size_t size, void* context) {
    (void)context;
    for (size_t i = 0; i < size; i++)
        mmio_write32(CHIP_ITM_STIM0, data[i]);
}

}  // namespace

extern "C" int32_t init_task(void* context) {
    (void)context;
    // The board's late start-up and the logging UART arrive with the board support; until then the log goes
    // to the debug output.
    orvo_log_add_handler({log_output, nullptr});
    velmo_init_services();
    orvo_background();
}

int main(void) {
    orvo_init();
    orvo_log_set_level(OrvoLogLevelDebug);
    orvo_hal_init_early();

    OrvoThread* init = orvo_thread_alloc_ex("Init", 2048, init_task, nullptr);
    orvo_thread_start(init);

    orvo_run();
    orvo_crash("Kernel is Dead");
}
