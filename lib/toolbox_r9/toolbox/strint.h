// Strict string-to-integer parsing with typed range limits. Parsing stops at the first character that is
// not a digit of the base, without error; callers that need the whole text compare `end` with its end.
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

// Base 0 takes the base from the prefix ("0x" 16, "0b" 2, a leading 0 8, otherwise 10).
StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* abs_out, bool* negative_out,
                                           uint8_t base, uint64_t max_abs_negative, uint64_t max_positive);
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base);
StrintParseError strint_to_uint8(const char* str, char** end, uint8_t* out, uint8_t base);
StrintParseError strint_to_int8(const char* str, char** end, int8_t* out, uint8_t base);
