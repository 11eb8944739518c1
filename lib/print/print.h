// The formatted-output engine under printf, snprintf and OrvoString formatting.
//
// Conversions d i u x X o c s p f F e E g G % and b (unsigned, base 2); flags - + space # 0; width and
// precision as digits or '*'; length modifiers hh h l ll j z t. Any other conversion character (n included)
// is output as it is. %p prints at least eight upper-case hexadecimal digits; %f prints digits beyond the
// ninth after the point as zeros and switches to the exponent form above 1e9.
#pragma once

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PrintOutput)(char c, void* context);

// Hands every produced character to `output`; returns how many there were.
int print_vformat(PrintOutput output, void* context, const char* format, va_list args);

#ifdef __cplusplus
}
#endif
