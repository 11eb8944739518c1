// The vector table: every exception and interrupt line of the core and the board's handler for it.
#include "orvo_hal_vectors.h"

#include "chip_core.h"
#include "chip_peripherals.h"

namespace {

// The DMA controller's line that this board never enables.
constexpr IRQn_Type kUdmaSecondaryIrq = 10;

void empty_handler(void) {}

template <unsigned Slot>
void hp_slot_handler(void) {
    orvo_hal_gpio_hp_slot_handler(Slot);
}

}  // namespace

void orvo_hal_vectors_init(void) {
    // Lines without a use here, and the debug monitor, do nothing. The scheduler installs its own PendSV and
    // tick handlers when it starts.
    for (IRQn_Type irq = 0; irq < CHIP_IRQ_COUNT; irq++)
        NVIC_SetVector(irq, empty_handler);
    NVIC_SetVector(DebugMonitor_IRQn, empty_handler);

    NVIC_SetVector(NonMaskableInt_IRQn, orvo_hal_fault_nmi_handler);
    NVIC_SetVector(HardFault_IRQn, orvo_hal_fault_hard_fault_handler);
    NVIC_SetVector(MemoryManagement_IRQn, orvo_hal_fault_mem_manage_handler);
    NVIC_SetVector(BusFault_IRQn, orvo_hal_fault_bus_fault_handler);
    NVIC_SetVector(UsageFault_IRQn, orvo_hal_fault_usage_fault_handler);

    NVIC_SetVector(2, orvo_hal_interrupt_table_handler_timer0);
    NVIC_SetVector(3, orvo_hal_interrupt_table_handler_timer1);
    NVIC_SetVector(4, orvo_hal_interrupt_table_handler_timer2);
    NVIC_SetVector(5, orvo_hal_interrupt_table_handler_timer3);
    NVIC_SetVector(CHIP_IRQ_QEI, orvo_hal_interrupt_table_handler_qei);

    NVIC_SetVector(CHIP_IRQ_UDMA, orvo_hal_dma_irq_handler);
    NVIC_SetVector(kUdmaSecondaryIrq, orvo_hal_dma_fault_handler);
    NVIC_SetVector(CHIP_IRQ_UDMA_ERROR, orvo_hal_dma_fault_handler);

    NVIC_SetVector(CHIP_IRQ_HP_GPIO_SLOT0 + 0, hp_slot_handler<0>);
    NVIC_SetVector(CHIP_IRQ_HP_GPIO_SLOT0 + 1, hp_slot_handler<1>);
    NVIC_SetVector(CHIP_IRQ_HP_GPIO_SLOT0 + 2, hp_slot_handler<2>);
    NVIC_SetVector(CHIP_IRQ_HP_GPIO_SLOT0 + 3, hp_slot_handler<3>);
    NVIC_SetVector(CHIP_IRQ_HP_GPIO_SLOT0 + 4, hp_slot_handler<4>);
    NVIC_SetVector(CHIP_IRQ_HP_GPIO_SLOT0 + 5, hp_slot_handler<5>);
    NVIC_SetVector(CHIP_IRQ_HP_GPIO_SLOT0 + 6, hp_slot_handler<6>);
    NVIC_SetVector(CHIP_IRQ_HP_GPIO_SLOT0 + 7, hp_slot_handler<7>);
    NVIC_SetVector(CHIP_IRQ_ULP_GPIO, orvo_hal_gpio_ulp_handler);
    NVIC_SetVector(CHIP_IRQ_UULP_GPIO, orvo_hal_gpio_uulp_handler);
    NVIC_SetVector(CHIP_IRQ_HP_GPIO_GROUP0, orvo_hal_gpio_group_handler);
    NVIC_SetVector(CHIP_IRQ_HP_GPIO_GROUP1, orvo_hal_gpio_group_handler);
    NVIC_SetVector(CHIP_IRQ_ULP_GPIO_GROUP, orvo_hal_gpio_group_handler);

    NVIC_SetVector(CHIP_IRQ_USART0, orvo_hal_serial_usart0_irq_handler);
    NVIC_SetVector(CHIP_IRQ_UART1, orvo_hal_serial_uart1_irq_handler);
    NVIC_SetVector(CHIP_IRQ_ULP_UART, orvo_hal_serial_ulpuart_irq_handler);
}
