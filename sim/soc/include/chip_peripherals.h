// Register map of the application core's peripherals: addresses, fields and interrupt lines.
//
// The board layer programs these registers through mmio_*; the simulated chip implements exactly this map.
// Registers are 32 bits wide and word-aligned unless a comment says otherwise.
#pragma once

#include <stdint.h>

// ---------------------------------------------------------------------------------------------------------
// Interrupt lines (IRQn; the exception number is 16 + IRQn)

#define CHIP_IRQ_ULP_UART 12
#define CHIP_IRQ_ULP_GPIO 18        // the eight ULP pin-interrupt slots share this line
#define CHIP_IRQ_ULP_GPIO_GROUP 19  // never raised: group interrupts are not implemented
#define CHIP_IRQ_UULP_GPIO 21       // the four always-on pins
#define CHIP_IRQ_UDMA_ERROR 31      // a DMA transfer met a bus error
#define CHIP_IRQ_UDMA 33            // a DMA channel completed (done flags)
#define CHIP_IRQ_USART0 38
#define CHIP_IRQ_UART1 39
#define CHIP_IRQ_QEI 49
#define CHIP_IRQ_HP_GPIO_GROUP0 50  // never raised
#define CHIP_IRQ_HP_GPIO_GROUP1 51  // never raised
#define CHIP_IRQ_HP_GPIO_SLOT0 52   // HP pin-interrupt slot n raises 52 + n (n = 0..7)

// ---------------------------------------------------------------------------------------------------------
// Clock gates and the clock tree of the SoC domain

#define CHIP_SOC_CLK_BASE 0x46000000u
// Gate g (0..78) is bit g % 32 of group g / 32. Writing 1s to SET turns gates on, to CLEAR turns them off;
// both registers read back the gates of the group that are on. Every gate is off after reset.
#define CHIP_SOC_CLK_ENABLE_SET(group) (CHIP_SOC_CLK_BASE + 0x00u + 8u * (group))
#define CHIP_SOC_CLK_ENABLE_CLEAR(group) (CHIP_SOC_CLK_BASE + 0x04u + 8u * (group))
#define CHIP_SOC_CLK_GATE_GROUP(gate) ((gate) / 32u)
#define CHIP_SOC_CLK_GATE_MASK(gate) (1u << ((gate) % 32u))
#define CHIP_SOC_GATE_COUNT 79u

// Gate numbers of the SoC domain that the models depend on (the others gate nothing simulated).
#define CHIP_SOC_GATE_USART1_PCLK 0u  // UART 0 registers
#define CHIP_SOC_GATE_USART1_SCLK 1u  // UART 0 serial engine
#define CHIP_SOC_GATE_USART2_PCLK 2u  // UART 1 registers
#define CHIP_SOC_GATE_USART2_SCLK 3u  // UART 1 serial engine
#define CHIP_SOC_GATE_UDMA_HCLK 12u   // DMA controller
#define CHIP_SOC_GATE_EGPIO_CLK 20u   // HP GPIO port
#define CHIP_SOC_GATE_MCPWM_PCLK 34u  // PWM block
#define CHIP_SOC_GATE_QEI_PCLK 36u    // quadrature decoder
#define CHIP_SOC_GATE_HWRNG_PCLK 40u  // random generator
#define CHIP_SOC_GATE_ULPSS_CLK 48u   // clock into the ULP subsystem (ULP UART engine)
#define CHIP_SOC_GATE_ICACHE 78u

// Clock status (read only).
#define CHIP_SOC_CLK_STATUS (CHIP_SOC_CLK_BASE + 0x18u)
#define CHIP_CLK_STATUS_CORE_SWITCHED (1u << 0)  // the core clock source change has taken effect
#define CHIP_CLK_STATUS_QSPI_SWITCHED (1u << 1)
#define CHIP_CLK_STATUS_USART0_SWITCHED (1u << 10)
#define CHIP_CLK_STATUS_UART1_SWITCHED (1u << 11)
#define CHIP_CLK_STATUS_SOC_PLL_LOCKED (1u << 16)
#define CHIP_CLK_STATUS_INTF_PLL_LOCKED (1u << 17)
// Writing a different source clears its "switched" bit; the bit sets again once the switch is done.
#define CHIP_CLK_SWITCH_TIME_NS 500u
#define CHIP_PLL_LOCK_TIME_NS 50000u

// Peripheral clock configuration. Sources: 0 = reference clock (40 MHz), 1 = core clock (SoC PLL);
// others are unclocked. A divider field n divides by n + 1.
#define CHIP_SOC_CLK_PERIPH_CONFIG (CHIP_SOC_CLK_BASE + 0x1Cu)
#define CHIP_CLK_USART0_SOURCE_SHIFT 0u  // bits 0-2
#define CHIP_CLK_USART0_SOURCE_MASK (7u << 0)
#define CHIP_CLK_USART0_DIVIDER_SHIFT 3u  // bits 3-6
#define CHIP_CLK_USART0_DIVIDER_MASK (0xFu << 3)
#define CHIP_CLK_UART1_SOURCE_SHIFT 7u  // bits 7-9
#define CHIP_CLK_UART1_SOURCE_MASK (7u << 7)
#define CHIP_CLK_UART1_DIVIDER_SHIFT 10u  // bits 10-13
#define CHIP_CLK_UART1_DIVIDER_MASK (0xFu << 10)
#define CHIP_CLK_ULP_UART_DIVIDER_SHIFT 25u  // bits 25-30: divider of the ULP UART's SoC clock
#define CHIP_CLK_ULP_UART_DIVIDER_MASK (0x3Fu << 25)
#define CHIP_CLK_SOURCE_REFERENCE 0u
#define CHIP_CLK_SOURCE_CORE 1u
#define CHIP_REFERENCE_CLOCK_HZ 40000000u

// Core and QSPI clock sources (bits 0-2). Core: 0 = reference clock, 1 = SoC PLL.
// QSPI: 0 = reference clock, 2 = interface PLL. The simulated core runs at 180 MHz whatever is chosen.
#define CHIP_SOC_CLK_CORE_CONFIG (CHIP_SOC_CLK_BASE + 0x20u)
#define CHIP_SOC_CLK_QSPI_CONFIG (CHIP_SOC_CLK_BASE + 0x24u)
#define CHIP_CLK_CORE_SOURCE_REFERENCE 0u
#define CHIP_CLK_CORE_SOURCE_SOC_PLL 1u
#define CHIP_CLK_QSPI_SOURCE_REFERENCE 0u
#define CHIP_CLK_QSPI_SOURCE_INTF_PLL 2u

// PLLs: output = 40 MHz x N / M (M = 0 counts as 1); locks CHIP_PLL_LOCK_TIME_NS after being enabled or
// reprogrammed (180 MHz: N 9, M 2; 160 MHz: N 4, M 1).
#define CHIP_SOC_CLK_SOC_PLL_CONFIG (CHIP_SOC_CLK_BASE + 0x28u)
#define CHIP_SOC_CLK_INTF_PLL_CONFIG (CHIP_SOC_CLK_BASE + 0x2Cu)
#define CHIP_PLL_N_SHIFT 0u  // bits 0-9
#define CHIP_PLL_N_MASK (0x3FFu << 0)
#define CHIP_PLL_M_SHIFT 10u  // bits 10-15
#define CHIP_PLL_M_MASK (0x3Fu << 10)
#define CHIP_PLL_ENABLE (1u << 31)

// Flash and cache timing (wait states); stored, no simulated effect.
#define CHIP_SOC_CLK_FLASH_TIMING (CHIP_SOC_CLK_BASE + 0x30u)
#define CHIP_SOC_CLK_CACHE_TIMING (CHIP_SOC_CLK_BASE + 0x34u)

// ---------------------------------------------------------------------------------------------------------
// Clock gates of the ULP domain

#define CHIP_ULP_CLK_BASE 0x24041400u
// ULP gate u is bit u (the board layer numbers these gates 79 + u). Same set/clear/read-back rules.
#define CHIP_ULP_CLK_ENABLE_SET (CHIP_ULP_CLK_BASE + 0x00u)
#define CHIP_ULP_CLK_ENABLE_CLEAR (CHIP_ULP_CLK_BASE + 0x04u)
#define CHIP_ULP_GATE_COUNT 28u
#define CHIP_ULP_GATE_EGPIO_CLK_EN 0u  // ULP GPIO port
#define CHIP_ULP_GATE_PCLK_UART 5u     // ULP UART registers
#define CHIP_ULP_GATE_SCLK_UART 6u     // ULP UART serial engine

// ULP clock configuration: bits 1-4 select the ULP UART's clock (0 = reference clock, 6 = the SoC clock,
// i.e. the core clock divided by CHIP_CLK_ULP_UART_DIVIDER; others unclocked).
#define CHIP_ULP_CLK_CONFIG (CHIP_ULP_CLK_BASE + 0x08u)
#define CHIP_ULP_CLK_UART_SELECT_SHIFT 1u
#define CHIP_ULP_CLK_UART_SELECT_MASK (0xFu << 1)
#define CHIP_ULP_CLK_UART_SELECT_REFERENCE 0u
#define CHIP_ULP_CLK_UART_SELECT_SOC 6u

// ---------------------------------------------------------------------------------------------------------
// Pads and pins

// Pad selection (which SoC pads the application core owns); stored, no simulated effect.
#define CHIP_PAD_SELECT_0 0x41300610u
#define CHIP_PAD_SELECT_1 0x41300618u

// Pad configuration fields, shared by HP pad registers and ULP pad group registers.
#define CHIP_PAD_DRIVE_MASK (3u << 0)  // drive strength
#define CHIP_PAD_SPEED (1u << 2)       // high slew rate
#define CHIP_PAD_PULL_SHIFT 3u         // bits 3-4: 0 none, 1 up, 2 down (as GpioPull)
#define CHIP_PAD_PULL_MASK (3u << 3)
#define CHIP_PAD_RECEIVER (1u << 5)  // input buffer on (HP pad registers only); off reads 0

// HP pads: one register per pin.
#define CHIP_HP_PAD_BASE 0x46004000u
#define CHIP_HP_PAD(pin) (CHIP_HP_PAD_BASE + 4u * (pin))
#define CHIP_HP_PIN_COUNT 80u

// ULP pads: receiver enables (bit n = ULP pin n), one pad register per group of four pins, and the
// 3-bit function (bits 0-2) of the ULP peripheral that drives a ULP pin.
#define CHIP_ULP_PAD_BASE 0x2404A000u
#define CHIP_ULP_PAD_RECEIVER_ENABLE (CHIP_ULP_PAD_BASE + 0x00u)
#define CHIP_ULP_PAD_GROUP(pin) (CHIP_ULP_PAD_BASE + 0x04u + 4u * ((pin) / 4u))
#define CHIP_ULP_PAD_PERIPHERAL_FUNCTION(pin) (CHIP_ULP_PAD_BASE + 0x40u + 4u * (pin))
#define CHIP_ULP_PIN_COUNT 12u

// EGPIO ports (HP and ULP): per pin a configuration register and a data register 4 bytes after it.
#define CHIP_HP_GPIO_BASE 0x46130000u
#define CHIP_ULP_GPIO_BASE 0x2404C000u
#define CHIP_GPIO_PIN_CONFIG(base, pin) ((base) + 16u * (pin))
#define CHIP_GPIO_PIN_DATA(base, pin) ((base) + 16u * (pin) + 4u)
#define CHIP_GPIO_CONFIG_DIRECTION_INPUT (1u << 0)  // 1 = input (output driver off); reset value
#define CHIP_GPIO_CONFIG_MODE_SHIFT 2u              // bits 2-5: pad multiplexer function, 0 = GPIO
#define CHIP_GPIO_CONFIG_MODE_MASK (0xFu << 2)
// Data register: reads the pin's input level (0 when the receiver is off), writes the output value.

// Pin-interrupt slots, eight per port.
#define CHIP_GPIO_SLOT_CONTROL(base, slot) ((base) + 0x1200u + 8u * (slot))
#define CHIP_GPIO_SLOT_STATUS(base, slot) ((base) + 0x1204u + 8u * (slot))
#define CHIP_GPIO_SLOT_RISE (1u << 2)
#define CHIP_GPIO_SLOT_FALL (1u << 3)
#define CHIP_GPIO_SLOT_PIN_SHIFT 8u  // bits 8-11: pin & 0xF
#define CHIP_GPIO_SLOT_PIN_MASK (0xFu << 8)
#define CHIP_GPIO_SLOT_PORT_SHIFT 12u  // bits 12-13: pin >> 4
#define CHIP_GPIO_SLOT_PORT_MASK (3u << 12)
// Status: bits 0-2 are write-1-to-clear flags; bits 3 and 4 are write-only strobes (read as 0).
// A slot is masked after reset; a masked slot neither latches edges nor interrupts.
#define CHIP_GPIO_SLOT_STATUS_PENDING (1u << 0)
#define CHIP_GPIO_SLOT_STATUS_ROSE (1u << 1)
#define CHIP_GPIO_SLOT_STATUS_FELL (1u << 2)
#define CHIP_GPIO_SLOT_STATUS_MASK (1u << 3)
#define CHIP_GPIO_SLOT_STATUS_UNMASK (1u << 4)

// Always-on (UULP) pins 0-3.
#define CHIP_UULP_GPIO_CONFIG(pin) (0x2404861Cu + 4u * (pin))
#define CHIP_UULP_CONFIG_FUNCTION_MASK (7u << 0)   // 0 = GPIO
#define CHIP_UULP_CONFIG_ENABLE (1u << 3)          // pad on; off reads 0
#define CHIP_UULP_CONFIG_OUTPUT_DISABLE (1u << 4)  // 1 = output driver off (reset value)
#define CHIP_UULP_CONFIG_OUTPUT_VALUE (1u << 5)
#define CHIP_UULP_GPIO_INPUT 0x2404862Cu  // bit n = level of always-on pin n
#define CHIP_UULP_PIN_COUNT 4u

// Always-on pin interrupts. Pin n owns bit n + 1 of mask, unmask, status and clear; status bit 5 is a
// source that is not present on this board. Edge: bit n = rising, bit n + 8 = falling. Masked after reset.
#define CHIP_UULP_INT_BASE 0x12080000u
#define CHIP_UULP_INT_MASK (CHIP_UULP_INT_BASE + 0x00u)    // write 1s to mask; reads the masked bits
#define CHIP_UULP_INT_UNMASK (CHIP_UULP_INT_BASE + 0x04u)  // write 1s to unmask
#define CHIP_UULP_INT_STATUS (CHIP_UULP_INT_BASE + 0x08u)  // read only
#define CHIP_UULP_INT_CLEAR (CHIP_UULP_INT_BASE + 0x0Cu)   // write 1s to clear status bits
#define CHIP_UULP_INT_EDGE (CHIP_UULP_INT_BASE + 0x10u)
#define CHIP_UULP_INT_NOT_PRESENT (1u << 5)

// ---------------------------------------------------------------------------------------------------------
// UARTs: 16550-compatible with a fractional divisor, 16-byte FIFOs

#define CHIP_USART0_BASE 0x44000000u
#define CHIP_UART1_BASE 0x45020000u
#define CHIP_ULP_UART_BASE 0x24041800u
#define CHIP_UART_FIFO_DEPTH 16u

#define CHIP_UART_RBR 0x00u  // receive buffer (read), transmit holding (write), divisor low with DLAB
#define CHIP_UART_THR 0x00u
#define CHIP_UART_DLL 0x00u
#define CHIP_UART_IER 0x04u  // interrupt enable; divisor high with DLAB
#define CHIP_UART_DLH 0x04u
#define CHIP_UART_IIR 0x08u  // interrupt identification (read)
#define CHIP_UART_FCR 0x08u  // FIFO control (write)
#define CHIP_UART_LCR 0x0Cu
#define CHIP_UART_MCR 0x10u
#define CHIP_UART_LSR 0x14u
#define CHIP_UART_MSR 0x18u
#define CHIP_UART_SCR 0x1Cu
#define CHIP_UART_USR 0x7Cu  // UART status
#define CHIP_UART_TFL 0x80u  // transmit FIFO level
#define CHIP_UART_RFL 0x84u  // receive FIFO level
#define CHIP_UART_DLF 0xC0u  // fractional divisor, 64ths (bits 0-5)
// Baud rate = UART clock x 4 / (DLH << 14 | DLL << 6 | DLF).

#define CHIP_UART_IER_RDA (1u << 0)   // received data available and character timeout
#define CHIP_UART_IER_THRE (1u << 1)  // transmit holding register (FIFO) empty
#define CHIP_UART_IER_RLS (1u << 2)   // receiver line status
#define CHIP_UART_IER_MS (1u << 3)    // modem status
#define CHIP_UART_IIR_NONE 0x1u       // bits 0-3 identify the highest-priority pending interrupt
#define CHIP_UART_IIR_RLS 0x6u
#define CHIP_UART_IIR_RDA 0x4u
#define CHIP_UART_IIR_TIMEOUT 0xCu
#define CHIP_UART_IIR_THRE 0x2u
#define CHIP_UART_IIR_MS 0x0u
#define CHIP_UART_IIR_FIFOS_ENABLED (3u << 6)
#define CHIP_UART_FCR_FIFO_ENABLE (1u << 0)
#define CHIP_UART_FCR_RX_RESET (1u << 1)  // self-clearing
#define CHIP_UART_FCR_TX_RESET (1u << 2)  // self-clearing
#define CHIP_UART_FCR_DMA_MODE (1u << 3)
#define CHIP_UART_FCR_RX_TRIGGER_SHIFT 6u  // 0: 1 byte, 1: 1/4, 2: 1/2, 3: full - 2
#define CHIP_UART_LCR_WORD_LENGTH_MASK 3u  // 5 + n data bits
#define CHIP_UART_LCR_TWO_STOP_BITS (1u << 2)
#define CHIP_UART_LCR_PARITY_ENABLE (1u << 3)
#define CHIP_UART_LCR_BREAK (1u << 6)
#define CHIP_UART_LCR_DLAB (1u << 7)
#define CHIP_UART_MCR_RTS (1u << 1)
#define CHIP_UART_MCR_LOOPBACK (1u << 4)
#define CHIP_UART_MCR_AUTO_FLOW (1u << 5)  // with MCR_RTS: RTS follows the receive FIFO; CTS gates sending
#define CHIP_UART_LSR_DR (1u << 0)
#define CHIP_UART_LSR_OE (1u << 1)
#define CHIP_UART_LSR_PE (1u << 2)
#define CHIP_UART_LSR_FE (1u << 3)
#define CHIP_UART_LSR_BI (1u << 4)
#define CHIP_UART_LSR_THRE (1u << 5)
#define CHIP_UART_LSR_TEMT (1u << 6)
#define CHIP_UART_LSR_RX_ERROR (1u << 7)
#define CHIP_UART_MSR_DCTS (1u << 0)
#define CHIP_UART_MSR_CTS (1u << 4)
#define CHIP_UART_USR_BUSY (1u << 0)
#define CHIP_UART_USR_TFNF (1u << 1)  // transmit FIFO not full
#define CHIP_UART_USR_TFE (1u << 2)   // transmit FIFO empty
#define CHIP_UART_USR_RFNE (1u << 3)  // receive FIFO not empty
#define CHIP_UART_USR_RFF (1u << 4)   // receive FIFO full

// ---------------------------------------------------------------------------------------------------------
// DMA controller: 32 channels, descriptors in memory (16 bytes each: source end address, destination end
// address, control word, unused; 32 primary then 32 alternate descriptors, table aligned to 1024 bytes).
// Addresses in descriptors are bus addresses (chip_bus_address() for the core's memory).

#define CHIP_UDMA_BASE 0x44030000u
#define CHIP_UDMA_STATUS (CHIP_UDMA_BASE + 0x000u)  // bit 0: controller enabled
#define CHIP_UDMA_CONFIG (CHIP_UDMA_BASE + 0x004u)  // bit 0: controller enable
#define CHIP_UDMA_CTRL_BASE_PTR (CHIP_UDMA_BASE + 0x008u)
#define CHIP_UDMA_ALT_CTRL_BASE_PTR (CHIP_UDMA_BASE + 0x00Cu)  // read only: base + 0x200
#define CHIP_UDMA_SW_REQUEST (CHIP_UDMA_BASE + 0x014u)         // write 1s: software request per channel
#define CHIP_UDMA_USEBURST_SET (CHIP_UDMA_BASE + 0x018u)
#define CHIP_UDMA_USEBURST_CLR (CHIP_UDMA_BASE + 0x01Cu)
#define CHIP_UDMA_REQ_MASK_SET (CHIP_UDMA_BASE + 0x020u)  // masks peripheral requests (reset: none)
#define CHIP_UDMA_REQ_MASK_CLR (CHIP_UDMA_BASE + 0x024u)
#define CHIP_UDMA_ENABLE_SET (CHIP_UDMA_BASE + 0x028u)
#define CHIP_UDMA_ENABLE_CLR (CHIP_UDMA_BASE + 0x02Cu)
#define CHIP_UDMA_PRI_ALT_SET (CHIP_UDMA_BASE + 0x030u)  // use the alternate descriptor
#define CHIP_UDMA_PRI_ALT_CLR (CHIP_UDMA_BASE + 0x034u)
#define CHIP_UDMA_PRIORITY_SET (CHIP_UDMA_BASE + 0x038u)
#define CHIP_UDMA_PRIORITY_CLR (CHIP_UDMA_BASE + 0x03Cu)
#define CHIP_UDMA_ERR_CLR (CHIP_UDMA_BASE + 0x04Cu)      // bit 0: a bus error happened; write 1 clears
#define CHIP_UDMA_DONE_STATUS (CHIP_UDMA_BASE + 0x080u)  // done flag per channel; write 1s to clear
#define CHIP_UDMA_CHANNEL_COUNT 32u
#define CHIP_UDMA_ALT_OFFSET 0x200u

// Control word of a descriptor.
#define CHIP_UDMA_CTRL_CYCLE_MASK 7u  // 0 stop, 1 basic, 2 auto (others unsupported)
#define CHIP_UDMA_CTRL_NEXT_BURST (1u << 3)
#define CHIP_UDMA_CTRL_N_MINUS_1_SHIFT 4u  // bits 4-13: items - 1; the controller counts it down
#define CHIP_UDMA_CTRL_N_MINUS_1_MASK (0x3FFu << 4)
#define CHIP_UDMA_CTRL_R_POWER_SHIFT 14u   // bits 14-17
#define CHIP_UDMA_CTRL_SRC_SIZE_SHIFT 24u  // 0 byte, 1 half-word, 2 word
#define CHIP_UDMA_CTRL_SRC_INC_SHIFT 26u   // 0 byte, 1 half-word, 2 word, 3 none
#define CHIP_UDMA_CTRL_DST_SIZE_SHIFT 28u
#define CHIP_UDMA_CTRL_DST_INC_SHIFT 30u

// Peripheral request lines (channel numbers).
#define CHIP_UDMA_REQUEST_USART0_RX 24u
#define CHIP_UDMA_REQUEST_USART0_TX 25u
#define CHIP_UDMA_REQUEST_UART1_RX 26u
#define CHIP_UDMA_REQUEST_UART1_TX 27u
// A UART requests its receive channel while its receive FIFO holds data and its transmit channel while
// its transmit FIFO has room.

// ---------------------------------------------------------------------------------------------------------
// Motor-control PWM block (status light): four channels, channel n at CHIP_MCPWM_CHANNEL(n)

#define CHIP_MCPWM_BASE 0x47070000u
#define CHIP_MCPWM_POLARITY (CHIP_MCPWM_BASE + 0x00u)     // bit n: channel n output active high (reset 0)
#define CHIP_MCPWM_TIMEBASE (CHIP_MCPWM_BASE + 0x04u)     // bit 0: every channel counts on timer 0
#define CHIP_MCPWM_OUTPUT_MODE (CHIP_MCPWM_BASE + 0x08u)  // bit n: channel n independent (1)
#define CHIP_MCPWM_RUN_SET (CHIP_MCPWM_BASE + 0x0Cu)      // write 1s to start timers; reads running timers
#define CHIP_MCPWM_RUN_CLEAR (CHIP_MCPWM_BASE + 0x10u)    // write 1s to stop timers
#define CHIP_MCPWM_CHANNEL(n) (CHIP_MCPWM_BASE + 0x40u + 0x20u * (n))
#define CHIP_MCPWM_PERIOD(n) (CHIP_MCPWM_CHANNEL(n) + 0x00u)  // counts, 16 bits
#define CHIP_MCPWM_DUTY(n) (CHIP_MCPWM_CHANNEL(n) + 0x04u)    // counts the output is active
#define CHIP_MCPWM_PERIOD_CTRL(n) (CHIP_MCPWM_CHANNEL(n) + 0x08u)
#define CHIP_MCPWM_COUNTER(n) (CHIP_MCPWM_CHANNEL(n) + 0x0Cu)  // read only
#define CHIP_MCPWM_PERIOD_CTRL_COUNTER_RESET (1u << 0)  // holds the counter at 0, output inactive; reset 1
#define CHIP_MCPWM_PERIOD_CTRL_MODE_SHIFT 4u            // bits 4-5: 0 free-running
#define CHIP_MCPWM_PERIOD_CTRL_PRESCALE_SHIFT 8u        // bits 8-11: counter clock = core clock >> n
#define CHIP_MCPWM_CHANNEL_COUNT 4u

// ---------------------------------------------------------------------------------------------------------
// Quadrature decoder (rotary encoder)

#define CHIP_QEI_BASE 0x47060000u
#define CHIP_QEI_CTRL (CHIP_QEI_BASE + 0x00u)  // bits 0-2 encoder mode (0 = off); bit 4 resets position
#define CHIP_QEI_CTRL_MODE_MASK 7u
#define CHIP_QEI_CTRL_POSITION_RESET (1u << 4)     // self-clearing
#define CHIP_QEI_POSITION (CHIP_QEI_BASE + 0x04u)  // signed count; leaving -limit..limit wraps to 0
#define CHIP_QEI_POSITION_LIMIT (CHIP_QEI_BASE + 0x08u)
#define CHIP_QEI_VELOCITY_WINDOW (CHIP_QEI_BASE + 0x0Cu)  // microseconds
#define CHIP_QEI_VELOCITY (CHIP_QEI_BASE + 0x10u)         // counts in the last completed window
#define CHIP_QEI_VELOCITY_CTRL (CHIP_QEI_BASE + 0x14u)    // bit 0: velocity timer runs (writing 1 restarts)
#define CHIP_QEI_INT_STATUS (CHIP_QEI_BASE + 0x18u)       // write 1s to clear
#define CHIP_QEI_INT_MASK (CHIP_QEI_BASE + 0x1Cu)         // 1 = masked; reset: all masked
#define CHIP_QEI_INT_POSITION_CHANGE (1u << 0)            // the position counted
#define CHIP_QEI_INT_VELOCITY (1u << 1)                   // a window ended with movement
#define CHIP_QEI_INT_STOP (1u << 2)                       // a window ended without movement

// ---------------------------------------------------------------------------------------------------------
// Random generator

#define CHIP_HWRNG_BASE 0x45090000u
#define CHIP_HWRNG_CTRL (CHIP_HWRNG_BASE + 0x00u)  // bit 0: generator runs
#define CHIP_HWRNG_CTRL_ENABLE (1u << 0)
#define CHIP_HWRNG_VALUE (CHIP_HWRNG_BASE + 0x04u)  // a fresh 32-bit value per read while running, else 0
