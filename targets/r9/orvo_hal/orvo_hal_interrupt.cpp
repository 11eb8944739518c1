#include "orvo_hal_interrupt.h"

#include <array>

#include "chip_core.h"
#include "chip_peripherals.h"
#include "mmio.h"
#include "orvo/core/check.h"
#include "orvo/core/log.h"
#include "orvo_hal_cortex.h"
#include "orvo_hal_interrupt_info.h"
#include "orvo_hal_os.h"
#include "orvo_hal_vectors.h"

constexpr const char* kTag = "OrvoHalInterrupt";

namespace {

struct OrvoHalInterruptISRItem {
    OrvoHalInterruptISR isr;
    void* context;
};

struct OrvoHalInterrupt {
    std::array<OrvoHalInterruptISRItem, OrvoHalInterruptIdMax> isr;
};

OrvoHalInterrupt orvo_hal_interrupt = {};

// The processor interrupt behind each table entry: the four timers and the quadrature decoder.
constexpr std::array<IRQn_Type, OrvoHalInterruptIdMax> kIrqn = {2, 3, 4, 5, CHIP_IRQ_QEI};
// Table priorities count from here towards more urgent.
constexpr int32_t kNormalPriority = 10;
constexpr uint32_t kSvCallPriority = 0;
constexpr uint32_t kPendSvPriority = 15;

bool valid_priority(OrvoHalInterruptPriority priority) {
    return (priority >= OrvoHalInterruptPriorityLowest && priority <= OrvoHalInterruptPriorityHighest) ||
           priority == OrvoHalInterruptPriorityKamiSama;
}

// Runs a handler and adds the cycles it took to the total.
template <typename F>
void timed(F&& handler) {
    const uint32_t start = orvo_hal_cortex_get_cycles();
    handler();
    orvo_hal_interrupt_account_cycles(orvo_hal_cortex_get_cycles() - start);
}

void dispatch(OrvoHalInterruptId index) {
    const OrvoHalInterruptISRItem& item = orvo_hal_interrupt.isr[index];
    orvo_check(item.isr);
    timed([&] { item.isr(item.context); });
}

// The scheduler's own tick handler: it sits in the vector table from the scheduler's start until the board's
// timed handler takes its place.
chip_vector_t scheduler_tick_handler = nullptr;

}  // namespace

void orvo_hal_interrupt_table_handler_timer0(void) {
    dispatch(OrvoHalInterruptIdTimer0);
}
void orvo_hal_interrupt_table_handler_timer1(void) {
    dispatch(OrvoHalInterruptIdTimer1);
}
void orvo_hal_interrupt_table_handler_timer2(void) {
    dispatch(OrvoHalInterruptIdTimer2);
}
void orvo_hal_interrupt_table_handler_timer3(void) {
    dispatch(OrvoHalInterruptIdTimer3);
}
void orvo_hal_interrupt_table_handler_qei(void) {
    dispatch(OrvoHalInterruptIdQEI);
}

void orvo_hal_interrupt_systick_handler(void) {
    timed([] { orvo_hal_os_tick(); });
}

// Where the board's tick handler forwards the tick (see orvo_hal_os_tick).
void orvo_hal_interrupt_scheduler_tick(void) {
    if (scheduler_tick_handler) scheduler_tick_handler();
}

extern "C" {

void orvo_hal_interrupt_init(void) {
    NVIC_SetPriority(SVCall_IRQn, kSvCallPriority);
    NVIC_SetPriority(PendSV_IRQn, kPendSvPriority);
    mmio_set_bits32(CHIP_SCB_SHCSR, CHIP_SHCSR_MEMFAULTENA | CHIP_SHCSR_BUSFAULTENA | CHIP_SHCSR_USGFAULTENA);

    // The tick is timed like the table's handlers.
    const chip_vector_t current = NVIC_GetVector(SysTick_IRQn);
    if (current != orvo_hal_interrupt_systick_handler) scheduler_tick_handler = current;
    NVIC_SetVector(SysTick_IRQn, orvo_hal_interrupt_systick_handler);

    ORVO_LOG_I(kTag, "Init OK");
}

void orvo_hal_interrupt_set_isr_ex(OrvoHalInterruptId index, OrvoHalInterruptPriority priority,
                                   OrvoHalInterruptISR isr, void* context) {
    orvo_check(index < OrvoHalInterruptIdMax);
    orvo_check(valid_priority(priority));
    const IRQn_Type irqn = kIrqn[index];
    OrvoHalInterruptISRItem& item = orvo_hal_interrupt.isr[index];
    if (isr) {
        orvo_check(item.isr == nullptr);
        item = {isr, context};
        NVIC_ClearPendingIRQ(irqn);
        NVIC_SetPriority(irqn, static_cast<uint32_t>(kNormalPriority - priority));
        NVIC_EnableIRQ(irqn);
    } else {
        NVIC_DisableIRQ(irqn);
        NVIC_ClearPendingIRQ(irqn);
        item = {nullptr, nullptr};
    }
}

void orvo_hal_interrupt_set_isr(OrvoHalInterruptId index, OrvoHalInterruptISR isr, void* context) {
    orvo_hal_interrupt_set_isr_ex(index, OrvoHalInterruptPriorityNormal, isr, context);
}

}  // extern "C"
