// The logger: one system-wide level, one line format, and output handlers that receive every byte.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum OrvoLogLevel : uint32_t {
    OrvoLogLevelDefault = 0,
    OrvoLogLevelNone = 1,
    OrvoLogLevelError = 2,
    OrvoLogLevelWarn = 3,
    OrvoLogLevelInfo = 4,
    OrvoLogLevelDebug = 5,
    OrvoLogLevelTrace = 6,
};

typedef void (*OrvoLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

typedef struct {
    OrvoLogHandlerCallback callback;
    void* context;
} OrvoLogHandler;

typedef struct {
    const char* str;
    OrvoLogLevel level;
} OrvoLogLevelDescription;

extern const OrvoLogLevelDescription ORVO_LOG_LEVEL_DESCRIPTIONS[7];

void orvo_log_init(void);

// Adds a handler; false (and nothing added) when an equal one (same callback and context) is registered.
// Handlers are called from the most recently added to the oldest.
bool orvo_log_add_handler(OrvoLogHandler handler);
bool orvo_log_remove_handler(OrvoLogHandler handler);

// Raw output to every handler.
void orvo_log_tx(const uint8_t* data, size_t size);
void orvo_log_puts(const char* data);
void orvo_log_putu32(uint32_t data);
void orvo_log_puthex32(uint32_t data);

// One line: "<ms> <colour>[<letter>][<tag>] <reset><message>\r\n".
void orvo_log_print_format(OrvoLogLevel level, const char* tag, const char* format, ...)
    __attribute__((__format__(__printf__, 3, 4)));

// Default is stored as Info.
void orvo_log_set_level(OrvoLogLevel level);
OrvoLogLevel orvo_log_get_level(void);

bool orvo_log_level_to_string(OrvoLogLevel level, const char** str);
bool orvo_log_level_from_string(const char* str, OrvoLogLevel* level);

#ifdef __cplusplus
}
#endif

#define ORVO_LOG_E(tag, format, ...) \
    orvo_log_print_format(OrvoLogLevelError, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define ORVO_LOG_W(tag, format, ...) \
    orvo_log_print_format(OrvoLogLevelWarn, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define ORVO_LOG_I(tag, format, ...) \
    orvo_log_print_format(OrvoLogLevelInfo, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define ORVO_LOG_D(tag, format, ...) \
    orvo_log_print_format(OrvoLogLevelDebug, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define ORVO_LOG_T(tag, format, ...) \
    orvo_log_print_format(OrvoLogLevelTrace, tag, format __VA_OPT__(, ) __VA_ARGS__)
