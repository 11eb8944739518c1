/*
 * Parses integers from text: leading whitespace, one optional sign, an optional 0x, 0b or
 * leading-zero prefix, then digits checked against separate limits for negative and positive
 * magnitudes. strint_to_uint64_internal returns the magnitude and sign. The typed wrappers pass
 * their type's bounds and combine the result. Unsigned wrappers pass a negative limit of 0, which
 * turns a '-' into StrintParseSignError.
 */
#include "toolbox/strint.h"

namespace {

bool is_space(char c) {
    // Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
    return c == ' ' || (c >= 9 && c <= 13);
}

bool starts_with_prefix(const char* s, char letter) {
    return s[0] == '0' && (s[1] == letter || s[1] == letter - 'a' + 'A');
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 99 exceeds any base up to 36, so the digit loop stops at the first non-digit.
    return 99;
}

template <typename T>
StrintParseError parse_typed(const char* str, char** end, T* out, uint8_t base, uint64_t max_abs_negative,
                             uint64_t max_positive) {
    uint64_t magnitude = 0;
    bool negative = false;
    const StrintParseError error =
        strint_to_uint64_internal(str, end, &magnitude, &negative, base, max_abs_negative, max_positive);
    if (error == StrintParseNoError && out)
        *out = negative ? static_cast<T>(-static_cast<int64_t>(magnitude)) : static_cast<T>(magnitude);
    return error;
}

}  // namespace

StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* abs_out, bool* negative_out,
                                           uint8_t base, uint64_t max_abs_negative, uint64_t max_positive) {
    const char* p = str;
    while (is_space(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
        if (*p == '+' || *p == '-') return StrintParseSignError;
        if (negative && max_abs_negative == 0) return StrintParseSignError;
    }
    // The prefix is skipped whatever the requested base: callers accept "0x10" where they read hex and
    // "0x1" where they read a small decimal number alike.
    uint8_t inferred = 10;
    // With base 10, "0x1F" skips "0x", reads 1 and stops at 'F'. "012" reads as 12, or as octal 10
    // when base is 0.
    if (starts_with_prefix(p, 'x')) {
        inferred = 16;
        p += 2;
    } else if (starts_with_prefix(p, 'b')) {
        inferred = 2;
        p += 2;
    } else if (*p == '0') {
        inferred = 8;
        ++p;
    }
    if (base == 0) base = inferred;
    const uint64_t limit = negative ? max_abs_negative : max_positive;
    // Checks value * base + digit against the limit without overflowing. Example: uint8 in base 10
    // has limit 255 and mul_limit 25. For "256", value 25 passes the first test, but 255 - 6 = 249
    // is less than 250, so it overflows.
    const uint64_t mul_limit = limit / base;
    uint64_t value = 0;
    bool any_digit = false;
    for (int digit; (digit = digit_value(*p)) < base; ++p) {
        if (value > mul_limit || limit - static_cast<uint64_t>(digit) < value * base)
            return StrintParseOverflowError;
        value = value * base + static_cast<uint64_t>(digit);
        any_digit = true;
    }
    // A lone leading zero is the number zero.
    if (!any_digit && inferred != 8) return StrintParseAbsentError;
    if (abs_out) *abs_out = value;
    if (negative_out) *negative_out = negative;
    if (end) *end = const_cast<char*>(p);
    return StrintParseNoError;
}

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    return parse_typed(str, end, out, base, 0, 0xFFFFFFFFu);
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    return parse_typed(str, end, out, base, 0x80000000u, 0x7FFFFFFFu);
}

StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base) {
    return parse_typed(str, end, out, base, 0, 0xFFFFu);
}

StrintParseError strint_to_uint8(const char* str, char** end, uint8_t* out, uint8_t base) {
    return parse_typed(str, end, out, base, 0, 255);
}

StrintParseError strint_to_int8(const char* str, char** end, int8_t* out, uint8_t base) {
    // The negative limit 128 allows -128, while the positive limit 127 keeps 128 out.
    return parse_typed(str, end, out, base, 128, 127);
}
