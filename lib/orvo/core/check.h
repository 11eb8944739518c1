// Fatal checks: a failed check, assertion or explicit crash prints a crash report and halts the chip.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Kept for a debugger: the message of the crash in progress and the caller's r0-r11 and lr.
extern const char* volatile __orvo_check_message;
extern uint32_t __orvo_check_registers[13];

// The common end of every crash. The message travels in __orvo_check_message (a pointer to the text or one
// of the small codes below) rather than as an argument, so the caller's registers reach the report as
// they were.
[[noreturn]] void __orvo_crash_implementation(void);

// Called while the report is printed; replace it to add board-specific information.
void orvo_crash_handler(void);

// The C library's assertion hook: crashes with the failed expression as the message.
[[noreturn]] void __assert_func(const char* file, int line, const char* function, const char* expression);

#define ORVO_CRASH_CODE_FATAL 0u
#define ORVO_CRASH_CODE_ASSERT 1u
#define ORVO_CRASH_CODE_CHECK 2u

[[noreturn]] static inline void __orvo_crash(const char* message) {
    __orvo_check_message = message;
    __orvo_crash_implementation();
}

[[noreturn]] static inline void __orvo_crash_code(uintptr_t code) {
    __orvo_crash(reinterpret_cast<const char*>(code));
}

#ifdef __cplusplus
}
#endif

// orvo_crash() or orvo_crash(nullptr) reports "Fatal Error".
#define orvo_crash(...) __orvo_crash_with_text(__VA_ARGS__)
[[noreturn]] static inline void __orvo_crash_with_text(const char* message = nullptr) {
    __orvo_crash(message);
}

#define orvo_check(condition)                                                            \
    do {                                                                                 \
        if (__builtin_expect(!(condition), 0)) __orvo_crash_code(ORVO_CRASH_CODE_CHECK); \
    } while (0)

#define orvo_assert(condition)                                                            \
    do {                                                                                  \
        if (__builtin_expect(!(condition), 0)) __orvo_crash_code(ORVO_CRASH_CODE_ASSERT); \
    } while (0)
