/*
 * Prints a crash report and halts the chip. Every crash ends in __orvo_crash_implementation, which
 * takes its message from __orvo_check_message and turns the small codes into text. It then prints
 * where the crash happened, the saved registers, stack and heap figures and whatever
 * orvo_crash_handler adds. Finally it halts, stopping at a breakpoint first when a debugger is
 * attached. C library assertions and abort() are routed into the same path.
 */
#include "orvo/core/check.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "chip_core.h"
#include "mmio.h"
#include "orvo/core/log.h"
#include "orvo/core/memmgr.h"
#include "orvo/core/thread.h"
#include "orvo_hal_debug.h"
#include "orvo_hal_interrupt.h"
#include "task.h"

const char* volatile __orvo_check_message = nullptr;
uint32_t __orvo_check_registers[13] = {};

namespace {

// Set once a crash has begun: a check that fails while the report is printed must not start another one.
volatile bool crash_in_progress = false;

// Messages 0, 1 and 2 are codes, not pointers; nullptr equals code 0, so orvo_crash() with no
// argument prints "Fatal Error".
const char* message_text(const char* message) {
    switch (reinterpret_cast<uintptr_t>(message)) {
        case ORVO_CRASH_CODE_FATAL:
            return "Fatal Error";
        case ORVO_CRASH_CODE_ASSERT:
            return "orvo_assert failed";
        case ORVO_CRASH_CODE_CHECK:
            return "orvo_check failed";
        default:
            return message;
    }
}

// A non-zero IPSR is the exception number, printed by name when the HAL has one and as a number
// otherwise; before the scheduler starts there is no task handle, which is reported as main.
void print_origin(bool in_isr) {
    if (in_isr) {
        const uint32_t exception = __get_IPSR();
        orvo_log_puts("[ISR ");
        if (const char* name = orvo_hal_interrupt_get_name(exception))
            orvo_log_puts(name);
        else
            orvo_log_putu32(exception);
        orvo_log_puts("] ");
        return;
    }
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    if (!task) {
        orvo_log_puts("[main] ");
        return;
    }
    orvo_log_puts("[");
    orvo_log_puts(pcTaskGetName(task));
    orvo_log_puts("] ");
}

void print_registers() {
    for (uint32_t i = 0; i < 12; i++) {
        orvo_log_puts("\r\n\tr");
        orvo_log_putu32(i);
        orvo_log_puts(" : ");
        orvo_log_puthex32(__orvo_check_registers[i]);
    }
    orvo_log_puts("\r\n\tlr : ");
    orvo_log_puthex32(__orvo_check_registers[12]);
}

}  // namespace

extern "C" {

// Weak, so a board's own definition replaces this one at link time.
__attribute__((weak)) void orvo_crash_handler(void) {
    orvo_log_puts("No additional crash handler defined.\r\n");
}

void __orvo_crash_implementation(void) {
    // Interrupts go off first so nothing else runs between the failed check and the report.
    __disable_irq();
    const char* message = message_text(__orvo_check_message);
    // The resolved text is written back so a debugger reading this variable sees words rather than
    // a code.
    __orvo_check_message = message;
    // A crash raised while the report is being printed halts at once, without starting a second
    // report.
    if (crash_in_progress) chip_halt(message);
    crash_in_progress = true;

    // The simulated core has no register file to show: r0-r11 and lr read as zero, which keeps reports
    // identical from run to run.
    const bool in_isr = __get_IPSR() != 0;

    orvo_log_puts("\r\n\x1b[0;31m[CRASH]");
    print_origin(in_isr);
    orvo_log_puts(message);
    print_registers();
    // The stack watermark belongs to the current thread, so it is left out when the crash happened
    // inside an interrupt.
    if (!in_isr) {
        orvo_log_puts("\r\n\tstack watermark: ");
        orvo_log_putu32(orvo_thread_get_stack_space(orvo_thread_get_current_id()));
    }
    orvo_log_puts("\r\n\t     heap total: ");
    orvo_log_putu32(static_cast<uint32_t>(memmgr_get_total_heap()));
    orvo_log_puts("\r\n\t      heap free: ");
    orvo_log_putu32(static_cast<uint32_t>(memmgr_get_free_heap()));
    orvo_log_puts("\r\n\t heap watermark: ");
    orvo_log_putu32(static_cast<uint32_t>(memmgr_get_minimum_free_heap()));
    orvo_log_puts("\r\n\n");
    orvo_crash_handler();
    orvo_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    orvo_log_puts("\x1b[0m\r\n");

    // DHCSR is sampled before orvo_hal_debug_enable, so the breakpoint is taken only when a
    // debugger had already enabled debugging; chip_halt follows in either case.
    const bool debugger = mmio_read32(CHIP_DHCSR) & CHIP_DHCSR_C_DEBUGEN;
    orvo_hal_debug_enable();
    if (debugger) __BKPT(0);
    chip_halt(message);
}

// Only the failed expression reaches the report; file, line and function are dropped.
void __assert_func(const char* file, int line, const char* function, const char* expression) {
    (void)file;
    (void)line;
    (void)function;
    __orvo_crash(expression);
}

// The host C library's spelling of the same hook, so that assert() in firmware code ends here too.
void __assert_fail(const char* expression, const char* file, unsigned int line, const char* function) {
    __assert_func(file, static_cast<int>(line), function, expression);
}

void abort(void) {
    orvo_crash("AbortHandler");
}

}  // extern "C"
