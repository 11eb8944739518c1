/*
 * Fills buffers from the hardware random generator, switching it on only while a fill runs. init
 * only enables its bus clock.
 */
#include "orvo_hal_random.h"

#include <string.h>

#include "chip_peripherals.h"
#include "mmio.h"
#include "orvo/core/check.h"
#include "orvo/core/log.h"
#include "orvo_hal_bus.h"

constexpr const char* kTag = "RNG";

extern "C" {

void orvo_hal_random_init(void) {
    ORVO_LOG_D(kTag, "Initializing RNG");
    orvo_hal_bus_enable(OrvoHalBusHWRNG_PCLK);
}

void orvo_hal_random_fill_buf(uint8_t* buf, size_t len) {
    // A null buffer is allowed only with length 0, where the loop never reads.
    orvo_check(buf || len == 0);
    mmio_write32(CHIP_HWRNG_CTRL, CHIP_HWRNG_CTRL_ENABLE);
    for (size_t offset = 0; offset < len; offset += sizeof(uint32_t)) {
        const uint32_t value = mmio_read32(CHIP_HWRNG_VALUE);
        // Each read yields four bytes, and the last read is cut to what remains: len 6 takes 4
        // bytes, then 2.
        const size_t chunk = len - offset < sizeof(value) ? len - offset : sizeof(value);
        memcpy(buf + offset, &value, chunk);
    }
    mmio_write32(CHIP_HWRNG_CTRL, 0);
}

}  // extern "C"
