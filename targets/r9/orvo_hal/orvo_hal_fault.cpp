// The processor's fault exceptions: each names its cause on the raw log output and halts the system.
#include "chip_core.h"
#include "mmio.h"
#include "orvo/core/check.h"
#include "orvo/core/log.h"
#include "orvo_hal_vectors.h"

namespace {

// Faults at addresses this low come from a null pointer plus an offset.
constexpr uint32_t kNullRegionEnd = 0x100000;

// Pairs a fault status bit with the text printed when that bit is set.
struct FaultBit {
    uint32_t bit;
    const char* text;
};

// Bus fault status bits, in the order they are printed.
constexpr FaultBit kBusFaultBits[] = {
    {CHIP_CFSR_LSPERR, " - lazy stacking for exception entry\r\n"},
    {CHIP_CFSR_STKERR, " - stacking for exception entry\r\n"},
    {CHIP_CFSR_UNSTKERR, " - unstacking for exception return\r\n"},
    {CHIP_CFSR_IMPRECISERR, " - imprecise data access\r\n"},
    {CHIP_CFSR_PRECISERR, " - precise data access\r\n"},
    {CHIP_CFSR_IBUSERR, " - instruction\r\n"},
};

constexpr FaultBit kUsageFaultBits[] = {
    {CHIP_CFSR_DIVBYZERO, " - division by zero\r\n"}, {CHIP_CFSR_UNALIGNED, " - unaligned access\r\n"},
    {CHIP_CFSR_NOCP, " - no coprocessor\r\n"},        {CHIP_CFSR_INVPC, " - invalid PC\r\n"},
    {CHIP_CFSR_INVSTATE, " - invalid state\r\n"},     {CHIP_CFSR_UNDEFINSTR, " - undefined instruction\r\n"},
};

// Prints, in table order, the text of every entry whose bit is set in cfsr. The array size N lets
// this one template take either table.
template <size_t N>
void print_bits(uint32_t cfsr, const FaultBit (&bits)[N]) {
    for (const FaultBit& entry : bits)
        if (cfsr & entry.bit) orvo_log_puts(entry.text);
}

}  // namespace

void orvo_hal_fault_nmi_handler(void) {
    orvo_crash("NMIHandler");
}

void orvo_hal_fault_hard_fault_handler(void) {
    orvo_crash("HardFault");
}

// When the fault address register is valid, an address below kNullRegionEnd is reported as a null
// dereference and any other address as an MPU fault. Without a valid address, a stacking error
// points to stack overflow.
void orvo_hal_fault_mem_manage_handler(void) {
    const uint32_t cfsr = mmio_read32(CHIP_SCB_CFSR);
    if (cfsr & CHIP_CFSR_MMARVALID) {
        if (mmio_read32(CHIP_SCB_MMFAR) < kNullRegionEnd) orvo_crash("NULL pointer dereference");
        orvo_crash("MPU fault, possibly stack overflow");
    }
    if (cfsr & CHIP_CFSR_MSTKERR) orvo_crash("MemManage fault, possibly stack overflow");
    orvo_crash("MemManage");
}

// Prints in red the set status bits, then the faulting address if its register is valid, and then
// halts.
void orvo_hal_fault_bus_fault_handler(void) {
    const uint32_t cfsr = mmio_read32(CHIP_SCB_CFSR);
    orvo_log_puts("\r\n\x1b[0;31mBus fault:\r\n");
    print_bits(cfsr, kBusFaultBits);
    if (cfsr & CHIP_CFSR_BFARVALID) {
        const uint32_t address = mmio_read32(CHIP_SCB_BFAR);
        orvo_log_puts(" -- at 0x");
        orvo_log_puthex32(address);
        orvo_log_puts("\r\n");
        if (address == 0) orvo_log_puts(" -- NULL pointer dereference");
    }
    // Resets the terminal colour before the crash message.
    orvo_log_puts("\x1b[0m\r\n");
    orvo_crash("BusFault");
}

// Prints in red the set usage fault bits and the stack overflow hint, then halts.
void orvo_hal_fault_usage_fault_handler(void) {
    const uint32_t cfsr = mmio_read32(CHIP_SCB_CFSR);
    orvo_log_puts("\r\n\x1b[0;31mUsage fault\r\n");
    print_bits(cfsr, kUsageFaultBits);
    // A corrupted stack shows up as any of these.
    orvo_log_puts("possible stack overflow\r\n");
    orvo_log_puts("\x1b[0m");
    orvo_crash("UsageFault");
}
