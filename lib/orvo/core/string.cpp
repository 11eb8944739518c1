/*
 * A C interface over a std::basic_string that uses the firmware allocator; each OrvoString is a
 * heap block with the string constructed in place. Every entry point goes through str or text,
 * which crash through the assertion hook on a null string or a null C string, and index arguments
 * are checked the same way. The cutting calls clamp positions that run past the end, and searches
 * map npos to ORVO_STRING_FAILURE. The printf family formats into a temporary through
 * print_vformat and then replaces or appends.
 */
#include "orvo/core/string.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <string_view>

#include "orvo/core/allocator.h"
#include "orvo/core/check.h"
#include "print/print.h"

using StdString = std::basic_string<char, std::char_traits<char>, orvo::Allocator<char>>;

struct OrvoString {
    StdString string;
};

// A broken contract crashes through the C library's assertion hook with the condition as the message.
#define ORVO_STRING_CONTRACT(condition) \
    ((condition) ? (void)0 : __assert_func(__FILE__, __LINE__, __func__, #condition))

namespace {

StdString& str(OrvoString* s) {
    ORVO_STRING_CONTRACT(s != nullptr);
    return s->string;
}

const StdString& str(const OrvoString* s) {
    ORVO_STRING_CONTRACT(s != nullptr);
    return s->string;
}

const char* text(const char* cstr) {
    ORVO_STRING_CONTRACT(cstr != nullptr);
    return cstr;
}

void append_char(char c, void* context) {
    // Collects print_vformat's output one character at a time into the string passed as context.
    static_cast<StdString*>(context)->push_back(c);
}

// Formats into a fresh string, so that the arguments may point into the string being changed.
int format(StdString& out, const char* format, va_list args) {
    va_list copy;
    // Formatting consumes a copy, so the caller's va_list is not advanced.
    va_copy(copy, args);
    const int length = print_vformat(append_char, &out, text(format), copy);
    va_end(copy);
    return length;
}

}  // namespace

extern "C" {

OrvoString* orvo_string_alloc(void) {
    // Placement new runs the constructor on the malloc block; orvo_string_free runs the destructor
    // before freeing it.
    return new (malloc(sizeof(OrvoString))) OrvoString();
}

OrvoString* orvo_string_alloc_set(const OrvoString* s) {
    OrvoString* copy = orvo_string_alloc();
    copy->string = str(s);
    return copy;
}

OrvoString* orvo_string_alloc_set_str(const char* cstr) {
    OrvoString* copy = orvo_string_alloc();
    copy->string = text(cstr);
    return copy;
}

void orvo_string_free(OrvoString* s) {
    // Checks the pointer for null before destroying the string.
    str(s);
    s->~OrvoString();
    free(s);
}

void orvo_string_reset(OrvoString* s) {
    // Swapping with an empty temporary releases the capacity as well as the characters; clear
    // alone would keep the capacity.
    StdString().swap(str(s));
}

void orvo_string_move(OrvoString* v1, OrvoString* v2) {
    // v2 is freed after its content moves to v1, so the caller must not use v2 again.
    str(v1) = std::move(str(v2));
    orvo_string_free(v2);
}

size_t orvo_string_size(const OrvoString* s) {
    return str(s).size();
}

bool orvo_string_empty(const OrvoString* s) {
    return str(s).empty();
}

const char* orvo_string_get_cstr(const OrvoString* s) {
    return str(s).c_str();
}

char orvo_string_get_char(const OrvoString* s, size_t index) {
    // Index must be below size, so the terminating null is not reachable.
    ORVO_STRING_CONTRACT(index < str(s).size());
    return s->string[index];
}

size_t orvo_string_hash(const OrvoString* s) {
    // FNV-1a, then a final mix so that nearby keys spread over the buckets.
    uint32_t hash = 2166136261u;
    for (const char c : str(s)) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    // The result stays 32 bits wide whatever the width of size_t.
    hash ^= hash >> 16;
    hash *= 0x85EBCA6Bu;
    hash ^= hash >> 13;
    hash *= 0xC2B2AE35u;
    hash ^= hash >> 16;
    return hash;
}

int orvo_string_cmp(const OrvoString* s1, const OrvoString* s2) {
    return str(s1).compare(str(s2));
}

int orvo_string_cmp_str(const OrvoString* s, const char* cstr) {
    return str(s).compare(text(cstr));
}

bool orvo_string_equal(const OrvoString* s1, const OrvoString* s2) {
    return str(s1) == str(s2);
}

bool orvo_string_start_with(const OrvoString* v, const OrvoString* v2) {
    return str(v).starts_with(str(v2));
}

size_t orvo_string_search_char(const OrvoString* s, char c, size_t start) {
    ORVO_STRING_CONTRACT(start <= str(s).size());
    const size_t found = s->string.find(c, start);
    return found == StdString::npos ? ORVO_STRING_FAILURE : found;
}

size_t orvo_string_search_str(const OrvoString* s, const char* needle, size_t start) {
    ORVO_STRING_CONTRACT(start <= str(s).size());
    const size_t found = s->string.find(text(needle), start);
    return found == StdString::npos ? ORVO_STRING_FAILURE : found;
}

void orvo_string_set(OrvoString* s, OrvoString* source) {
    str(s) = str(source);
}

void orvo_string_set_str(OrvoString* s, const char* cstr) {
    str(s) = text(cstr);
}

void orvo_string_set_n(OrvoString* v, const OrvoString* ref, size_t offset, size_t length) {
    ORVO_STRING_CONTRACT(offset <= str(ref).size());
    // A length past the end of ref is clamped by assign, so offset 2 and length 100 on "hello"
    // give "llo".
    str(v).assign(ref->string, offset, length);
}

void orvo_string_push_back(OrvoString* s, char c) {
    str(s).push_back(c);
}

void orvo_string_cat(OrvoString* s, const OrvoString* other) {
    str(s).append(str(other));
}

void orvo_string_cat_str(OrvoString* s, const char* cstr) {
    str(s).append(text(cstr));
}

void orvo_string_left(OrvoString* s, size_t index) {
    // Keeps the first index characters, so "hello" with 2 gives "he"; an index at or past the size
    // leaves the string unchanged.
    if (index < str(s).size()) s->string.resize(index);
}

void orvo_string_right(OrvoString* s, size_t index) {
    StdString& string = str(s);
    // Drops the first index characters, clamped to the size, so "hello" with 2 gives "llo" and
    // with 9 gives "".
    string.erase(0, index < string.size() ? index : string.size());
}

void orvo_string_mid(OrvoString* s, size_t index, size_t size) {
    // Drops the first index characters, then keeps size of the rest, so "hello" with 1 and 3 gives
    // "ell".
    orvo_string_right(s, index);
    orvo_string_left(s, size);
}

void orvo_string_replace_at(OrvoString* s, size_t pos, size_t len, const char* str2) {
    // Both pos and the replaced span must lie inside the string.
    ORVO_STRING_CONTRACT(pos <= str(s).size() && len <= s->string.size() - pos);
    s->string.replace(pos, len, text(str2));
}

void orvo_string_trim(OrvoString* s, const char* charac) {
    StdString& string = str(s);
    const std::string_view set = text(charac);
    const size_t first = string.find_first_not_of(set);
    if (first == StdString::npos) {
        string.clear();
        return;
    }
    // The tail is cut before the head so that first stays a valid index: "  ab  " trimmed with " "
    // becomes "  ab" and then "ab". A string made only of characters from the set becomes empty
    // above.
    string.erase(string.find_last_not_of(set) + 1);
    string.erase(0, first);
}

int orvo_string_vprintf(OrvoString* s, const char* format_text, va_list args) {
    StdString& string = str(s);
    StdString formatted;
    const int length = format(formatted, format_text, args);
    // A negative length is a formatting failure; the string is cleared rather than left with
    // partial output.
    if (length < 0) {
        string.clear();
        return length;
    }
    string.swap(formatted);
    return length;
}

int orvo_string_printf(OrvoString* s, const char* format_text, ...) {
    va_list args;
    va_start(args, format_text);
    const int length = orvo_string_vprintf(s, format_text, args);
    va_end(args);
    return length;
}

int orvo_string_cat_vprintf(OrvoString* s, const char* format_text, va_list args) {
    StdString& string = str(s);
    StdString formatted;
    const int length = format(formatted, format_text, args);
    // On failure or empty output the string is left as it was.
    if (length > 0) string.append(formatted);
    return length;
}

int orvo_string_cat_printf(OrvoString* s, const char* format_text, ...) {
    va_list args;
    va_start(args, format_text);
    const int length = orvo_string_cat_vprintf(s, format_text, args);
    va_end(args);
    return length;
}

}  // extern "C"
