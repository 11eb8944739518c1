/*
 * Sends log output to a global list of handler callbacks, guarded by one recursive mutex.
 * orvo_log_print_format filters by level and takes the mutex for the whole line. It then emits the
 * header, the message and the line end as three orvo_log_tx calls, each taking the mutex again, so
 * lines from different threads never interleave. From an interrupt or with interrupts masked,
 * orvo_log_tx skips the mutex and drops output whenever a thread owns it. Until orvo_log_init
 * creates the mutex, output and print calls return without doing anything.
 */
#include "orvo/core/log.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "orvo/core/check.h"
#include "orvo/core/kernel.h"
#include "orvo/core/mutex.h"
#include "orvo/core/string.h"
#include "task.h"

namespace {

struct OrvoLogHandlersListNode {
    OrvoLogHandler handler;
    OrvoLogHandlersListNode* next;
};

// Singly linked, newest first.
typedef OrvoLogHandlersListNode* OrvoLogHandlersList;

struct OrvoLogParams {
    OrvoLogLevel log_level;
    OrvoMutex* mutex;  // recursive: a line holds it while each piece takes it again
    OrvoLogHandlersList tx_handlers;
};

OrvoLogParams orvo_log = {};

struct LevelStyle {
    const char* letter;
    const char* colour;
};

// Indexed directly by the OrvoLogLevel value, so the rows must stay in enum order 0 to 6.
constexpr LevelStyle kLevelStyles[] = {
    {" ", "\x1b[0m"},     // Default
    {" ", "\x1b[0m"},     // None
    {"E", "\x1b[0;31m"},  // Error: red
    {"W", "\x1b[0;33m"},  // Warn: yellow
    {"I", "\x1b[0;32m"},  // Info: green
    {"D", "\x1b[0;34m"},  // Debug: blue
    {"T", "\x1b[0;35m"},  // Trace: purple
};

bool equal(const OrvoLogHandler& a, const OrvoLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

// Does not lock. Callers either hold the mutex or, in an interrupt, have just seen it unowned, so
// no add or remove is halfway through the list.
void deliver(const uint8_t* data, size_t size) {
    for (OrvoLogHandlersListNode* node = orvo_log.tx_handlers; node; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

}  // namespace

extern "C" {

const OrvoLogLevelDescription ORVO_LOG_LEVEL_DESCRIPTIONS[7] = {
    {"default", OrvoLogLevelDefault}, {"none", OrvoLogLevelNone}, {"error", OrvoLogLevelError},
    {"warn", OrvoLogLevelWarn},       {"info", OrvoLogLevelInfo}, {"debug", OrvoLogLevelDebug},
    {"trace", OrvoLogLevelTrace},
};

void orvo_log_init(void) {
    orvo_log.log_level = OrvoLogLevelInfo;
    orvo_log.mutex = orvo_mutex_alloc(OrvoMutexTypeRecursive);
    orvo_log.tx_handlers = nullptr;
}

bool orvo_log_add_handler(OrvoLogHandler handler) {
    orvo_check(handler.callback);
    orvo::MutexLock lock(orvo_log.mutex);
    for (OrvoLogHandlersListNode* node = orvo_log.tx_handlers; node; node = node->next) {
        if (equal(node->handler, handler)) return false;
    }
    // The firmware malloc halts on exhaustion instead of returning null, so no check follows.
    auto* node = static_cast<OrvoLogHandlersListNode*>(malloc(sizeof(OrvoLogHandlersListNode)));
    node->handler = handler;
    node->next = orvo_log.tx_handlers;
    orvo_log.tx_handlers = node;
    return true;
}

bool orvo_log_remove_handler(OrvoLogHandler handler) {
    orvo::MutexLock lock(orvo_log.mutex);
    // Walking the links rather than the nodes lets the head and inner nodes be unlinked by the
    // same assignment.
    for (OrvoLogHandlersListNode** link = &orvo_log.tx_handlers; *link; link = &(*link)->next) {
        if (equal((*link)->handler, handler)) {
            OrvoLogHandlersListNode* node = *link;
            *link = node->next;
            free(node);
            return true;
        }
    }
    return false;
}

void orvo_log_tx(const uint8_t* data, size_t size) {
    // Before the logger exists there is nobody to deliver to.
    if (!orvo_log.mutex) return;
    if (!orvo_kernel_is_irq_or_masked()) {
        orvo::MutexLock lock(orvo_log.mutex);
        deliver(data, size);
        return;
    }
    // An interrupt cannot wait: while a thread is in the middle of a line, the output is dropped.
    if (orvo_mutex_get_owner(orvo_log.mutex) != nullptr) return;
    deliver(data, size);
}

void orvo_log_puts(const char* data) {
    orvo_check(data);
    orvo_log_tx(reinterpret_cast<const uint8_t*>(data), strlen(data));
}

void orvo_log_putu32(uint32_t data) {
    // 11 bytes fit the 10 digits of 4294967295 plus the terminator. Digits are written from the
    // end backwards, e.g. 305 stores '5', '0', '3' and prints from buffer + 7.
    char buffer[11];
    size_t position = sizeof(buffer);
    buffer[--position] = '\0';
    do {
        buffer[--position] = static_cast<char>('0' + data % 10);
        data /= 10;
    } while (data);
    orvo_log_puts(buffer + position);
}

void orvo_log_puthex32(uint32_t data) {
    // 8 hex digits plus the terminator, written without leading zeros or prefix, e.g. 0x1F0 prints
    // "1f0".
    char buffer[9];
    size_t position = sizeof(buffer);
    buffer[--position] = '\0';
    do {
        buffer[--position] = "0123456789abcdef"[data & 0xF];
        data >>= 4;
    } while (data);
    orvo_log_puts(buffer + position);
}

void orvo_log_print_format(OrvoLogLevel level, const char* tag, const char* format, ...) {
    if (level > orvo_log.log_level) return;
    if (!orvo_log.mutex) return;
    // Before the scheduler starts, blocking is impossible, so the mutex is only tried. A failed
    // acquisition drops the whole line.
    const uint32_t timeout =
        xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED ? 0u : uint32_t{OrvoWaitForever};
    if (orvo_mutex_acquire(orvo_log.mutex, timeout) != OrvoStatusOk) return;

    // Levels above Trace fall back to the Default row rather than reading past the table.
    const LevelStyle& style = kLevelStyles[level <= OrvoLogLevelTrace ? level : OrvoLogLevelDefault];
    OrvoString* string = orvo_string_alloc();
    orvo_string_printf(string, "%lu %s[%s][%s] \x1b[0m", static_cast<unsigned long>(orvo_get_tick()),
                       style.colour, style.letter, tag);
    orvo_log_puts(orvo_string_get_cstr(string));

    // The same string is reused for the message, so only one allocation serves the line.
    orvo_string_reset(string);
    va_list args;
    va_start(args, format);
    orvo_string_vprintf(string, format, args);
    va_end(args);
    orvo_log_puts(orvo_string_get_cstr(string));

    orvo_string_free(string);
    // The line end is sent before the release, so it stays part of this line.
    orvo_log_puts("\r\n");
    orvo_check(orvo_mutex_release(orvo_log.mutex) == OrvoStatusOk);
}

void orvo_log_set_level(OrvoLogLevel level) {
    orvo_check(level <= OrvoLogLevelTrace);
    orvo_log.log_level = level == OrvoLogLevelDefault ? OrvoLogLevelInfo : level;
}

OrvoLogLevel orvo_log_get_level(void) {
    return orvo_log.log_level;
}

bool orvo_log_level_to_string(OrvoLogLevel level, const char** str) {
    for (const OrvoLogLevelDescription& description : ORVO_LOG_LEVEL_DESCRIPTIONS) {
        if (description.level == level) {
            *str = description.str;
            return true;
        }
    }
    return false;
}

bool orvo_log_level_from_string(const char* str, OrvoLogLevel* level) {
    for (const OrvoLogLevelDescription& description : ORVO_LOG_LEVEL_DESCRIPTIONS) {
        // Exact, case-sensitive match on the lower-case names; `str` must not be null.
        if (strcmp(description.str, str) == 0) {
            *level = description.level;
            return true;
        }
    }
    return false;
}

}  // extern "C"
