/*
 * Keeps a running count of the cycles spent in interrupt handlers and turns exception numbers into
 * names for crash reports. The interrupt dispatcher adds to the count through
 * orvo_hal_interrupt_account_cycles, and readers get a 32-bit total that wraps. A name comes first
 * from the fixed Cortex-M system exceptions, then from a short table of device interrupts.
 */
#include "orvo_hal_interrupt_info.h"

#include "chip_peripherals.h"

namespace {

// volatile, so each report reads the value last written from interrupt context.
volatile uint32_t time_in_isr_total = 0;

struct IrqName {
    uint32_t irqn;
    const char* name;
};

// Keyed by device interrupt number, which is the exception number minus 16. Interrupts missing
// from this table have no name.
constexpr IrqName kIrqNames[] = {
    {2, "TIMER0"},
    {3, "TIMER1"},
    {4, "TIMER2"},
    {5, "TIMER3"},
    {CHIP_IRQ_ULP_UART, "ULPSS_UART"},
    {22, "NPSS_TO_MCU_SYSRTC_INTR"},
    {CHIP_IRQ_USART0, "USART0"},
    {CHIP_IRQ_UART1, "UART1"},
    {CHIP_IRQ_HP_GPIO_SLOT0 + 0, "EGPIO_PIN_0"},
    {CHIP_IRQ_HP_GPIO_SLOT0 + 1, "EGPIO_PIN_1"},
    {CHIP_IRQ_HP_GPIO_SLOT0 + 2, "EGPIO_PIN_2"},
    {CHIP_IRQ_HP_GPIO_SLOT0 + 3, "EGPIO_PIN_3"},
    {CHIP_IRQ_HP_GPIO_SLOT0 + 4, "EGPIO_PIN_4"},
    {CHIP_IRQ_HP_GPIO_SLOT0 + 5, "EGPIO_PIN_5"},
    {CHIP_IRQ_HP_GPIO_SLOT0 + 6, "EGPIO_PIN_6"},
    {CHIP_IRQ_HP_GPIO_SLOT0 + 7, "EGPIO_PIN_7"},
};

}  // namespace

extern "C" {

void orvo_hal_interrupt_account_cycles(uint32_t cycles) {
    time_in_isr_total = time_in_isr_total + cycles;
}

uint32_t orvo_hal_interrupt_get_time_in_isr_total(void) {
    return time_in_isr_total;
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
            break;
    }
    // System numbers below 16 that have no case above get null instead of a table lookup. For
    // example, exception 18 looks up interrupt 2 and returns "TIMER0".
    if (exception_number < 16) return nullptr;
    for (const IrqName& entry : kIrqNames)
        if (entry.irqn == exception_number - 16) return entry.name;
    return nullptr;
}

}  // extern "C"
