// The reset entry of the measured image, a stand-in for the vendor's start-up code: static constructors,
// then the firmware's main. Never run.
#include <stdint.h>

#include "link_stub.h"

extern int main(void);
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);
extern uint32_t __bss_start[];

void Reset_Handler(void);
void Reset_Handler(void) {
    for (void (**constructor)(void) = __init_array_start; constructor < __init_array_end; constructor++)
        (*constructor)();
    main();
    __builtin_trap();
}

// The initial stack pointer and the reset entry: what the core reads first.
__attribute__((used, section(".vectors"))) static void* const vectors[2] = {__bss_start,
                                                                            (void*)Reset_Handler};
