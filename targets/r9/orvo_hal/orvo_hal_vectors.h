// The board layer's interrupt and exception handlers, and the vector table that holds them. Internal to the
// board layer.
#pragma once

// Installs every handler; lines the board does not serve get an empty one.
void orvo_hal_vectors_init(void);

// DMA: a channel is done (33); the controller's other lines (10 and 31) are fatal.
void orvo_hal_dma_irq_handler(void);
void orvo_hal_dma_fault_handler(void);

// The interrupt table's lines and the timed tick.
void orvo_hal_interrupt_table_handler_timer0(void);
void orvo_hal_interrupt_table_handler_timer1(void);
void orvo_hal_interrupt_table_handler_timer2(void);
void orvo_hal_interrupt_table_handler_timer3(void);
void orvo_hal_interrupt_table_handler_qei(void);
void orvo_hal_interrupt_systick_handler(void);
// The scheduler's tick, which the timed tick handler forwards to.
void orvo_hal_interrupt_scheduler_tick(void);

// Pin interrupts: HP slots (52 + n), the ULP slots (18), the always-on pins (21), the group lines.
void orvo_hal_gpio_hp_slot_handler(unsigned slot);
void orvo_hal_gpio_ulp_handler(void);
void orvo_hal_gpio_uulp_handler(void);
void orvo_hal_gpio_group_handler(void);

// The UARTs' own interrupt lines.
void orvo_hal_serial_usart0_irq_handler(void);
void orvo_hal_serial_uart1_irq_handler(void);
void orvo_hal_serial_ulpuart_irq_handler(void);

// Faults.
void orvo_hal_fault_nmi_handler(void);
void orvo_hal_fault_hard_fault_handler(void);
void orvo_hal_fault_mem_manage_handler(void);
void orvo_hal_fault_bus_fault_handler(void);
void orvo_hal_fault_usage_fault_handler(void);
