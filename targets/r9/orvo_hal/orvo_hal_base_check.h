// The checks of the board's lowest layer (cortex timing, memory regions, interrupt accounting, debug). That
// layer sits beneath the Kernel, so a failed check cannot name the Kernel's crash report: it ends in the
// handler attached when the board starts (see orvo_hal_init_early), and halts the core if it fails earlier.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*OrvoHalBaseFaultHandler)(void);

void orvo_hal_base_attach_fault_handler(OrvoHalBaseFaultHandler handler);

[[noreturn]] void orvo_hal_base_fault(void);

#ifdef __cplusplus
}
#endif

#define orvo_hal_base_check(condition)                                \
    do {                                                              \
        if (__builtin_expect(!(condition), 0)) orvo_hal_base_fault(); \
    } while (0)
