// The formatted-output engine: conversions, flags, widths, precisions, floats and buffer truncation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include "print/print.h"

// The firmware's snprintf family, under the names the firmware archives are bound to.
extern "C" int orvo_snprintf(char* buffer, size_t size, const char* format, ...);
extern "C" int orvo_vsnprintf(char* buffer, size_t size, const char* format, va_list args);

namespace {

// Formats through the engine alone, keeping every produced character (zero bytes included).
std::string format(const char* format_text, ...) {
    // The engine hands over one character per call, so zero bytes produced by %c are kept in the
    // string too.
    std::string out;
    va_list args;
    va_start(args, format_text);
    const int count =
        print_vformat([](char c, void* context) { static_cast<std::string*>(context)->push_back(c); }, &out,
                      format_text, args);
    va_end(args);
    // The returned count must match the delivered characters, zero bytes included.
    EXPECT_EQ(count, static_cast<int>(out.size()));
    return out;
}

struct Case {
    std::string produced;
    std::string expected;
};

void check(const std::vector<Case>& cases) {
    for (size_t i = 0; i < cases.size(); i++) {
        // The case index in the message locates the failing entry in the list.
        EXPECT_EQ(cases[i].produced, cases[i].expected) << "case " << i;
    }
}

}  // namespace

TEST(Print, Integers) {
    // Notable cases: "%.0d" prints nothing for 0; a negative "*" width left-justifies; the hh and
    // h lengths truncate, so 257 gives 1, 511 gives 255 and 65537 gives 1.
    check({
        {format("%d|%i|%u", -42, 7, 42u), "-42|7|42"},
        {format("%d|%d", INT32_MIN, INT32_MAX), "-2147483648|2147483647"},
        {format("%u", static_cast<unsigned>(-1)), "4294967295"},
        {format("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
        {format("%+d|% d|%+d", 5, 5, -5), "+5| 5|-5"},
        {format("%.3d|%.0d|%5.0d|", 7, 0, 0), "007||     |"},
        {format("%05.3d", 7), "  007"},  // a precision overrides the zero flag
        {format("%-05d|", 7), "7    |"},
        {format("%x|%X|%o", 255u, 255u, 8u), "ff|FF|10"},
        {format("%#x|%#X|%#o|%#x|%#o", 255u, 255u, 8u, 0u, 0u), "0xff|0XFF|010|0|0"},
        {format("%#06x|%-#6x|", 255u, 255u), "0x00ff|0xff  |"},
        {format("%b|%5b|%#b|%b", 5u, 5u, 5u, 0u), "101|  101|0b101|0"},
        {format("%hhd|%hhu|%hd|%hu", 257, 511, 65537, 65535 + 2), "1|255|1|1"},
        {format("%ld|%lu", -1234567890123L, 1234567890123UL), "-1234567890123|1234567890123"},
        {format("%lld|%llx", INT64_MIN, UINT64_MAX), "-9223372036854775808|ffffffffffffffff"},
        {format("%jd|%zu|%td", INT64_MAX, SIZE_MAX, static_cast<ptrdiff_t>(-3)),
         "9223372036854775807|" + std::to_string(SIZE_MAX) + "|-3"},
        {format("%*d|%*d|", 5, 42, -5, 42), "   42|42   |"},
        {format("%.*d|%.*d", 4, 7, -1, 7), "0007|7"},  // a negative precision counts as 0
    });
}

TEST(Print, TextPointersAndUnknownConversions) {
    // %p prints uppercase hex padded to at least 8 digits and grows to 10 digits for a 40-bit
    // value; an unknown conversion prints its letter, %n included; a trailing lone % is dropped.
    check({
        {format("%c|%3c|%-3c|", 'a', 'b', 'c'), "a|  b|c  |"},
        {format("%s|%.2s|%5s|%-5s|", "abc", "abc", "abc", "abc"), "abc|ab|  abc|abc  |"},
        {format("%s", static_cast<const char*>(nullptr)), "(null)"},
        {format("%p", reinterpret_cast<void*>(0x1A2B)), "00001A2B"},
        {format("%p|%12p|%-12p|", static_cast<void*>(nullptr), reinterpret_cast<void*>(0xABCDEF),
                reinterpret_cast<void*>(0xABCDEF)),
         "00000000|    00ABCDEF|00ABCDEF    |"},
        {format("%p", reinterpret_cast<void*>(uintptr_t{0x123456789A})), "123456789A"},
        {format("100%%"), "100%"},
        {format("%y|%n|%k", 1), "y|n|k"},
        {format("end%"), "end"},
        {format("a%cb", 0), std::string("a\0b", 3)},
    });
    // A precision bounds the read: the text need not be terminated.
    const char unterminated[3] = {'x', 'y', 'z'};
    EXPECT_EQ(format("%.3s", unterminated), "xyz");
}

TEST(Print, FixedPointFloats) {
    // The cases show exact halves rounding to the even digit (2.5 to 2, 3.5 to 4, 2.25 to 2.2);
    // 1.0005 rounds down because its binary value lies below the half; the zero flag pads inf with
    // spaces, not zeros.
    check({
        {format("%f|%F", 1.5, 2.25), "1.500000|2.250000"},
        {format("%.2f|%.0f|%.0f|%.0f", 3.14159, 2.5, 3.5, 0.4), "3.14|2|4|0"},
        {format("%.1f|%.3f", 2.25, 1.0005), "2.2|1.000"},
        {format("%#.0f", 3.0), "3."},
        {format("%.2f|%.2f", 9.999, -0.001), "10.00|-0.00"},
        {format("%10.3f|%-10.3f|%010.3f", 3.14159, 3.14159, -3.14159), "     3.142|3.142     |-00003.142"},
        {format("%+f|% f|%f", 1.0, 1.0, -0.0), "+1.000000| 1.000000|-0.000000"},
        // Digits beyond the ninth after the point are zeros.
        {format("%.12f", 1.0 / 3.0), "0.333333333000"},
        {format("%.9f", 1.0 / 3.0), "0.333333333"},
        // Above 1e9 the fixed form turns into the exponent form.
        {format("%f|%f", 1e9, 1e10), "1000000000.000000|1.000000e+10"},
        {format("%f|%f|%f|%+f|%F", NAN, INFINITY, -INFINITY, INFINITY, INFINITY), "nan|inf|-inf|+inf|INF"},
        {format("%5f|%-5f|%05f", INFINITY, INFINITY, INFINITY), "  inf|inf  |  inf"},
    });
}

TEST(Print, ExponentAndGeneralFloats) {
    // %g keeps 100000 in fixed form but prints 1e6 in exponent form at the default precision of 6;
    // the subnormal 5e-324 prints as 4.941e-324.
    check({
        {format("%e|%E", 12345.678, 12345.678), "1.234568e+04|1.234568E+04"},
        {format("%.2e|%.0e|%#.0e", 0.000123, 12345.0, 12345.0), "1.23e-04|1e+04|1.e+04"},
        {format("%e|%e", 0.0, 9.9999999), "0.000000e+00|1.000000e+01"},
        {format("%e|%e", 1e300, 1e-300), "1.000000e+300|1.000000e-300"},
        {format("%.3e", 5e-324), "4.941e-324"},
        {format("%12.3e|%-12.3e|%012.3e", 1234.5, 1234.5, -1234.5), "   1.234e+03|1.234e+03   |-001.234e+03"},
        {format("%g|%g|%g|%g", 100000.0, 1e6, 0.0001, 0.00001), "100000|1e+06|0.0001|1e-05"},
        {format("%g|%g|%g|%G", 3.14159, 0.0, 1234567.0, 1e-10), "3.14159|0|1.23457e+06|1E-10"},
        {format("%.3g|%#g|%#.3g", 3.14159, 1.0, 2.0), "3.14|1.00000|2.00"},
        {format("%g|%g", 0.000123456, 123.456), "0.000123456|123.456"},
        {format("%g|%G", NAN, -INFINITY), "nan|-INF"},
    });
}

TEST(Print, SnprintfTruncatesAndReportsTheFullLength) {
    char buffer[8];
    memset(buffer, '#', sizeof buffer);
    // The return is the full length 5, while only size minus 1 characters plus a terminator are
    // stored.
    EXPECT_EQ(orvo_snprintf(buffer, 4, "%d", 12345), 5);
    EXPECT_STREQ(buffer, "123");
    // The '#' at index 4 shows that nothing was written past the terminator at index 3.
    EXPECT_EQ(buffer[4], '#') << "nothing written past the size";

    // A null buffer of size 0 only counts: "this and that" is 13 characters.
    EXPECT_EQ(orvo_snprintf(nullptr, 0, "%s and %s", "this", "that"), 13);
    // Size 1 leaves room for the terminator alone.
    EXPECT_EQ(orvo_snprintf(buffer, 1, "abc"), 3);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(orvo_snprintf(buffer, sizeof buffer, "%s", "1234567"), 7);
    EXPECT_STREQ(buffer, "1234567");
    // Eight characters into an 8-byte buffer lose the last one to the terminator.
    EXPECT_EQ(orvo_snprintf(buffer, sizeof buffer, "%s", "12345678"), 8);
    EXPECT_STREQ(buffer, "1234567");
}
