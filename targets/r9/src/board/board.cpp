// The parts of the board layer that the Kernel needs before the rest of the board support exists: the
// heap region, the cycle-counter delay, exception names and the debug hook.
#include "chip_core.h"
#include "mmio.h"
#include "orvo/core/check.h"
#include "orvo_hal.h"
#include "orvo_hal_cortex.h"
#include "orvo_hal_debug.h"
#include "orvo_hal_interrupt.h"
#include "orvo_hal_memory.h"

#ifndef ORVO_HAL_HEAP_SIZE
#error "ORVO_HAL_HEAP_SIZE: the heap region's size, a build setting"
#endif

namespace {

alignas(8) uint8_t heap_region[ORVO_HAL_HEAP_SIZE];

}  // namespace

extern "C" {

void orvo_hal_init_early(void) {
    // The cycle counter, which the microsecond delays count on.
    mmio_set_bits32(CHIP_DEMCR, CHIP_DEMCR_TRCENA | CHIP_DEMCR_MON_EN);
    mmio_write32(CHIP_DWT_CYCCNT, 0);
    mmio_set_bits32(CHIP_DWT_CTRL, CHIP_DWT_CTRL_CYCCNTENA);
}

OrvoHalMemoryRegion orvo_hal_memory_get_region(OrvoHalMemoryRegionId id) {
    orvo_check(id == OrvoHalMemoryRegionIdHeap);
    return {heap_region, sizeof(heap_region)};
}

void* orvo_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

size_t orvo_hal_memory_get_free(void) {
    return 0;
}
size_t orvo_hal_memory_max_pool_block(void) {
    return 0;
}
OrvoHalMemoryHeapTrackMode orvo_hal_memory_get_heap_track_mode(void) {
    return OrvoHalMemoryHeapTrackModeNone;
}

void orvo_hal_cortex_delay_us(uint32_t microseconds) {
    const uint32_t cycles_per_us = SystemCoreClock / 1000000u;
    orvo_check(microseconds <= UINT32_MAX / cycles_per_us);
    const uint32_t cycles = microseconds * cycles_per_us;
    const uint32_t start = mmio_read32(CHIP_DWT_CYCCNT);
    while (mmio_read32(CHIP_DWT_CYCCNT) - start < cycles) {
    }
}

uint32_t orvo_hal_interrupt_get_time_in_isr_total(void) {
    // The handlers are not yet installed through an interrupt layer that times them.
    return 0;
}

const char* orvo_hal_interrupt_get_name(uint32_t exception_number) {
    switch (exception_number) {
        case 2:
            return "NMI";
        case 3:
            return "HardFault";
        case 4:
            return "MemMgmt";
        case 5:
            return "BusFault";
        case 6:
            return "UsageFault";
        case 11:
            return "SVC";
        case 12:
            return "DebugMon";
        case 14:
            return "PendSV";
        case 15:
            return "SysTick";
        default:
            return nullptr;  // device interrupts are named by the interrupt layer
    }
}

void orvo_hal_debug_enable(void) {}

}  // extern "C"
