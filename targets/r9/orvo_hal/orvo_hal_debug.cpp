/*
 * Sends log bytes out through the chip's trace stimulus port 0, with one 32-bit register write per
 * byte. The handler uses no context.
 */
#include "orvo_hal_debug.h"

#include "chip_core.h"
#include "mmio.h"

namespace {

void debug_output(const uint8_t* data, size_t size, void* context) {
    (void)context;
    for (size_t i = 0; i < size; i++)
        mmio_write32(CHIP_ITM_STIM0, data[i]);
}

}  // namespace

extern "C" {

const OrvoLogHandler orvo_hal_debug_log_handler = {debug_output, nullptr};

void orvo_hal_debug_enable(void) {}

}  // extern "C"
