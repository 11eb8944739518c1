// Link-only stand-ins of the platform faces for the target build. The firmware image is linked against
// these so that its size is real; they are never run: each one traps. The chip's scheduler, register
// access and vendor SDK take their place on a real build.
#pragma once

// A function of a face: it traps if anything ever calls it (its signature does not matter to the linker).
#define LINK_STUB(name)   \
    void name(void);      \
    void name(void) {     \
        __builtin_trap(); \
    }

// A firmware function that only the platform calls (a hook, a task body the SDK starts): kept in the image
// as the platform's reference would keep it.
#define PLATFORM_CALLS(name) \
    extern void name(void);  \
    __attribute__((used, section(".platform_calls"))) static void (*const platform_calls_##name)(void) = name;
