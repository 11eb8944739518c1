// Core access for the application core (Cortex-M4F): interrupt controller, masking, exception state,
// the cycle counter and the system control registers, in the CMSIS style the firmware is written against.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t IRQn_Type;

// Processor exceptions as negative numbers, device interrupts from 0 (exception number = 16 + IRQn).
enum {
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
};

#define __NVIC_PRIO_BITS 6u
#define CHIP_IRQ_COUNT 128

typedef void (*chip_vector_t)(void);

extern uint32_t SystemCoreClock;

void NVIC_EnableIRQ(IRQn_Type irq);
void NVIC_DisableIRQ(IRQn_Type irq);
uint32_t NVIC_GetEnableIRQ(IRQn_Type irq);
void NVIC_SetPendingIRQ(IRQn_Type irq);
void NVIC_ClearPendingIRQ(IRQn_Type irq);
uint32_t NVIC_GetPendingIRQ(IRQn_Type irq);
uint32_t NVIC_GetActive(IRQn_Type irq);
// `priority` is the logical priority (0 most urgent .. 63); the register holds it shifted left by 2.
void NVIC_SetPriority(IRQn_Type irq, uint32_t priority);
uint32_t NVIC_GetPriority(IRQn_Type irq);
// The interrupt table: the handler the core runs for an exception or interrupt.
void NVIC_SetVector(IRQn_Type irq, chip_vector_t handler);
chip_vector_t NVIC_GetVector(IRQn_Type irq);

uint32_t __get_BASEPRI(void);
void __set_BASEPRI(uint32_t value);
// Raises BASEPRI only (a value that would lower the mask is ignored).
void __set_BASEPRI_MAX(uint32_t value);
uint32_t __get_PRIMASK(void);
void __set_PRIMASK(uint32_t value);
void __disable_irq(void);
void __enable_irq(void);
// The active exception number, 0 in thread mode.
uint32_t __get_IPSR(void);
void __WFI(void);
void __DSB(void);
void __ISB(void);
void __NOP(void);
void __BKPT(uint32_t value);

// The platform's final halt: the chip stops for good (on silicon: breakpoint, then WFI for ever).
#ifdef __cplusplus
[[noreturn]]
#endif
void chip_halt(const char* reason);

// System control space, debug and trace registers the firmware may read or write through mmio_*.
#define CHIP_ITM_STIM0 0xE0000000u  // debug output, one character per write
#define CHIP_DWT_CTRL 0xE0001000u
#define CHIP_DWT_CYCCNT 0xE0001004u
#define CHIP_SCB_ICSR 0xE000ED04u
#define CHIP_SCB_VTOR 0xE000ED08u
#define CHIP_SCB_AIRCR 0xE000ED0Cu
#define CHIP_SCB_SHPR1 0xE000ED18u
#define CHIP_SCB_SHCSR 0xE000ED24u
#define CHIP_SCB_CFSR 0xE000ED28u
#define CHIP_SCB_HFSR 0xE000ED2Cu
#define CHIP_SCB_MMFAR 0xE000ED34u
#define CHIP_SCB_BFAR 0xE000ED38u
#define CHIP_DHCSR 0xE000EDF0u
#define CHIP_DEMCR 0xE000EDFCu

#define CHIP_DWT_CTRL_CYCCNTENA (1u << 0)
#define CHIP_DEMCR_TRCENA (1u << 24)
#define CHIP_DEMCR_MON_EN (1u << 16)
#define CHIP_SHCSR_MEMFAULTENA (1u << 16)
#define CHIP_SHCSR_BUSFAULTENA (1u << 17)
#define CHIP_SHCSR_USGFAULTENA (1u << 18)
// Configurable fault status bits (CFSR = UFSR:BFSR:MMFSR).
#define CHIP_CFSR_IACCVIOL (1u << 0)
#define CHIP_CFSR_DACCVIOL (1u << 1)
#define CHIP_CFSR_MUNSTKERR (1u << 3)
#define CHIP_CFSR_MSTKERR (1u << 4)
#define CHIP_CFSR_MLSPERR (1u << 5)
#define CHIP_CFSR_MMARVALID (1u << 7)
#define CHIP_CFSR_IBUSERR (1u << 8)
#define CHIP_CFSR_PRECISERR (1u << 9)
#define CHIP_CFSR_IMPRECISERR (1u << 10)
#define CHIP_CFSR_UNSTKERR (1u << 11)
#define CHIP_CFSR_STKERR (1u << 12)
#define CHIP_CFSR_LSPERR (1u << 13)
#define CHIP_CFSR_BFARVALID (1u << 15)
#define CHIP_CFSR_UNDEFINSTR (1u << 16)
#define CHIP_CFSR_INVSTATE (1u << 17)
#define CHIP_CFSR_INVPC (1u << 18)
#define CHIP_CFSR_NOCP (1u << 19)
#define CHIP_CFSR_UNALIGNED (1u << 24)
#define CHIP_CFSR_DIVBYZERO (1u << 25)
#define CHIP_DHCSR_C_DEBUGEN (1u << 0)

#ifdef __cplusplus
}
#endif
