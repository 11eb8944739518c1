// Link-only stand-ins of the chip's face (mmio.h, chip_core.h, chip_memory.h). Never run.
#include <stdint.h>

#include "link_stub.h"

// Defined here rather than trapped: the clock code reads and writes it, and as a global it starts
// at zero.
uint32_t SystemCoreClock;

// Each entry defines a no-argument function that traps; the bus and clock code call these with
// arguments and results, which the linker never checks.
LINK_STUB(mmio_read32)
LINK_STUB(mmio_write32)
LINK_STUB(mmio_read16)
LINK_STUB(mmio_write16)
LINK_STUB(mmio_read8)
LINK_STUB(mmio_write8)

LINK_STUB(NVIC_EnableIRQ)
LINK_STUB(NVIC_DisableIRQ)
LINK_STUB(NVIC_GetEnableIRQ)
LINK_STUB(NVIC_SetPendingIRQ)
LINK_STUB(NVIC_ClearPendingIRQ)
LINK_STUB(NVIC_GetPendingIRQ)
LINK_STUB(NVIC_GetActive)
LINK_STUB(NVIC_SetPriority)
LINK_STUB(NVIC_GetPriority)
LINK_STUB(NVIC_SetVector)
LINK_STUB(NVIC_GetVector)
LINK_STUB(__get_BASEPRI)
LINK_STUB(__set_BASEPRI)
LINK_STUB(__set_BASEPRI_MAX)
LINK_STUB(__get_PRIMASK)
LINK_STUB(__set_PRIMASK)
LINK_STUB(__disable_irq)
LINK_STUB(__enable_irq)
LINK_STUB(__get_IPSR)
LINK_STUB(__WFI)
LINK_STUB(__DSB)
LINK_STUB(__ISB)
LINK_STUB(__NOP)
LINK_STUB(__BKPT)
LINK_STUB(chip_halt)

LINK_STUB(chip_bus_address)
