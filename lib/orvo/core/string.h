// OrvoString: an owned, growable, zero-terminated byte string. Bytes are not interpreted; the length counts
// bytes. A broken contract (index out of range, null argument) is a fatal crash naming the condition.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrvoString OrvoString;

// The result of a search that found nothing.
#define ORVO_STRING_FAILURE SIZE_MAX

OrvoString* orvo_string_alloc(void);
OrvoString* orvo_string_alloc_set(const OrvoString* s);
OrvoString* orvo_string_alloc_set_str(const char* cstr);
void orvo_string_free(OrvoString* s);
// Empties the string and returns its heap block.
void orvo_string_reset(OrvoString* s);
// `v1` takes the content of `v2`, and `v2` is freed.
void orvo_string_move(OrvoString* v1, OrvoString* v2);

size_t orvo_string_size(const OrvoString* s);
bool orvo_string_empty(const OrvoString* s);
// Valid until the next change.
const char* orvo_string_get_cstr(const OrvoString* s);
char orvo_string_get_char(const OrvoString* s, size_t index);
size_t orvo_string_hash(const OrvoString* s);
int orvo_string_cmp(const OrvoString* s1, const OrvoString* s2);
int orvo_string_cmp_str(const OrvoString* s, const char* cstr);
bool orvo_string_equal(const OrvoString* s1, const OrvoString* s2);
// `v2` is a prefix of `v`.
bool orvo_string_start_with(const OrvoString* v, const OrvoString* v2);
// The first occurrence at or after `start` (which may equal the size), or ORVO_STRING_FAILURE.
size_t orvo_string_search_char(const OrvoString* s, char c, size_t start);
size_t orvo_string_search_str(const OrvoString* s, const char* needle, size_t start);

void orvo_string_set(OrvoString* s, OrvoString* source);
void orvo_string_set_str(OrvoString* s, const char* cstr);
// At most `length` bytes of `ref` from `offset` (which must not exceed its size).
void orvo_string_set_n(OrvoString* v, const OrvoString* ref, size_t offset, size_t length);
void orvo_string_push_back(OrvoString* s, char c);
void orvo_string_cat(OrvoString* s, const OrvoString* other);
void orvo_string_cat_str(OrvoString* s, const char* cstr);
// Keeps the first `index` bytes.
void orvo_string_left(OrvoString* s, size_t index);
// Drops the first `index` bytes.
void orvo_string_right(OrvoString* s, size_t index);
void orvo_string_mid(OrvoString* s, size_t index, size_t size);
// Replaces the `len` bytes at `pos` by `str2`; `pos + len` must not exceed the size.
void orvo_string_replace_at(OrvoString* s, size_t pos, size_t len, const char* str2);
// Removes, at both ends, every byte that occurs in `charac`.
void orvo_string_trim(OrvoString* s, const char* charac);

// Replace the content by the formatted text; return its length.
int orvo_string_printf(OrvoString* s, const char* format, ...) __attribute__((__format__(__printf__, 2, 3)));
int orvo_string_vprintf(OrvoString* s, const char* format, va_list args);
// Append the formatted text; return the length appended.
int orvo_string_cat_printf(OrvoString* s, const char* format, ...)
    __attribute__((__format__(__printf__, 2, 3)));
int orvo_string_cat_vprintf(OrvoString* s, const char* format, va_list args);

#ifdef __cplusplus
}
#endif
