// Types shared by every Kernel module: status codes, timeouts, flag options and thread ids.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum OrvoStatus : int32_t {
    OrvoStatusOk = 0,
    OrvoStatusError = -1,
    OrvoStatusErrorTimeout = -2,
    OrvoStatusErrorResource = -3,
    OrvoStatusErrorParameter = -4,
    OrvoStatusErrorNoMemory = -5,
    OrvoStatusErrorISR = -6,
    OrvoStatusReserved = 0x7FFFFFFF,
};

// Timeouts are in ticks (1 tick = 1 ms); 0 does not wait.
enum OrvoWait : uint32_t {
    OrvoWaitForever = 0xFFFFFFFFu,
};

// Options of event flag and thread flag waits, and the error values those calls return instead of flags.
enum OrvoFlag : uint32_t {
    OrvoFlagWaitAny = 0x00000000u,
    OrvoFlagWaitAll = 0x00000001u,
    OrvoFlagNoClear = 0x00000002u,

    OrvoFlagError = 0x80000000u,  // set in every error value: only 31 bits are usable as flags
    OrvoFlagErrorUnknown = 0xFFFFFFFFu,
    OrvoFlagErrorTimeout = 0xFFFFFFFEu,
    OrvoFlagErrorResource = 0xFFFFFFFDu,
    OrvoFlagErrorParameter = 0xFFFFFFFCu,
    OrvoFlagErrorISR = 0xFFFFFFFAu,
};

// The scheduler's task handle; for a Kernel thread, the thread object itself.
typedef void* OrvoThreadId;

#ifdef __cplusplus
}
#endif
