#include "orvo_hal_clock.h"

#include "chip_core.h"
#include "chip_peripherals.h"
#include "mmio.h"
#include "orvo/core/check.h"
#include "orvo/core/log.h"
#include "orvo_hal_cortex.h"

constexpr const char* kTag = "OrvoHalClock";

namespace {

constexpr uint32_t kSocPllN = 9, kSocPllM = 2;    // 40 MHz x 9 / 2 = 180 MHz
constexpr uint32_t kIntfPllN = 4, kIntfPllM = 1;  // 40 MHz x 4 = 160 MHz
constexpr uint32_t kCoreClockHz = 180000000u;
// Wait states of the flash and the instruction cache at 180 MHz.
constexpr uint32_t kFlashTiming = 4;
constexpr uint32_t kCacheTiming = 1;
// A clock switch takes a few cycles of the slower clock and a PLL locks within tens of microseconds.
constexpr uint32_t kStatusTimeoutUs = 5000;
// The lowest priority the core implements, and the tick's priority once the clocks run.
constexpr uint32_t kLowestPriority = (1u << __NVIC_PRIO_BITS) - 1;
constexpr uint32_t kSysTickPriority = 15;

uint32_t pll_hz(uint32_t config) {
    const uint32_t n = (config & CHIP_PLL_N_MASK) >> CHIP_PLL_N_SHIFT;
    uint32_t m = (config & CHIP_PLL_M_MASK) >> CHIP_PLL_M_SHIFT;
    if (m == 0) m = 1;
    return static_cast<uint32_t>(uint64_t{CHIP_REFERENCE_CLOCK_HZ} * n / m);
}

bool switch_source(uint32_t config_register, uint32_t source, uint32_t switched_bit) {
    mmio_modify32(config_register, 7u, source);
    return orvo_hal_clock_wait_status(switched_bit);
}

bool program_pll(uint32_t config_register, uint32_t n, uint32_t m, uint32_t locked_bit) {
    mmio_write32(config_register, (n << CHIP_PLL_N_SHIFT) | (m << CHIP_PLL_M_SHIFT) | CHIP_PLL_ENABLE);
    return orvo_hal_clock_wait_status(locked_bit);
}

}  // namespace

extern "C" {

bool orvo_hal_clock_wait_status(uint32_t status_bits) {
    const OrvoHalCortexTimer timer = orvo_hal_cortex_timer_get(kStatusTimeoutUs);
    while ((mmio_read32(CHIP_SOC_CLK_STATUS) & status_bits) != status_bits) {
        if (orvo_hal_cortex_timer_is_expired(timer)) return false;
    }
    return true;
}

void orvo_hal_clock_update_core_clock(void) {
    // Until the clock tree is programmed the core runs as the boot loader left it, which SystemCoreClock
    // already says.
    const uint32_t source = mmio_read32(CHIP_SOC_CLK_CORE_CONFIG) & 7u;
    const uint32_t pll = mmio_read32(CHIP_SOC_CLK_SOC_PLL_CONFIG);
    if (source == CHIP_CLK_CORE_SOURCE_SOC_PLL && (pll & CHIP_PLL_ENABLE)) SystemCoreClock = pll_hz(pll);
}

void orvo_hal_clock_init(void) {
    // The core leaves the PLL while the PLL is reprogrammed.
    orvo_check(switch_source(CHIP_SOC_CLK_CORE_CONFIG, CHIP_CLK_CORE_SOURCE_REFERENCE,
                             CHIP_CLK_STATUS_CORE_SWITCHED));
    mmio_write32(CHIP_SOC_CLK_FLASH_TIMING, kFlashTiming);
    mmio_write32(CHIP_SOC_CLK_CACHE_TIMING, kCacheTiming);
    orvo_check(program_pll(CHIP_SOC_CLK_SOC_PLL_CONFIG, kSocPllN, kSocPllM, CHIP_CLK_STATUS_SOC_PLL_LOCKED));
    orvo_check(
        switch_source(CHIP_SOC_CLK_CORE_CONFIG, CHIP_CLK_CORE_SOURCE_SOC_PLL, CHIP_CLK_STATUS_CORE_SWITCHED));
    orvo_hal_clock_update_core_clock();
    orvo_check(SystemCoreClock == kCoreClockHz);

    // The scheduler's tick (core clock / 1000) starts at the lowest priority until the clocks settle.
    NVIC_SetPriority(SysTick_IRQn, kLowestPriority);

    orvo_check(
        program_pll(CHIP_SOC_CLK_INTF_PLL_CONFIG, kIntfPllN, kIntfPllM, CHIP_CLK_STATUS_INTF_PLL_LOCKED));
    orvo_check(switch_source(CHIP_SOC_CLK_QSPI_CONFIG, CHIP_CLK_QSPI_SOURCE_INTF_PLL,
                             CHIP_CLK_STATUS_QSPI_SWITCHED));

    NVIC_SetPriority(SysTick_IRQn, kSysTickPriority);
    ORVO_LOG_I(kTag, "Init OK");
}

}  // extern "C"
