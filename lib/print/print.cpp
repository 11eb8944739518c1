/*
 * Implements a printf-style formatter on top of a per-character output callback. print_vformat
 * walks the format, copies plain characters and parses each directive's flags, width, precision
 * and length into a Directive. It then fetches the argument and hands it to format_integer,
 * format_float, or builds a Field directly for %c and %s. Every converter fills a Field from stack
 * buffers and passes it to emit, which adds the width padding and writes through Writer. Writer
 * counts each character, so the returned total equals what the callback received.
 */
#include "print/print.h"

#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>

namespace {

// Bits of Directive::flags; kUpper is set by the conversion letter (X, F, E, G) or for %p, never
// by a format flag.
enum Flags : uint32_t {
    kLeft = 1u << 0,
    kPlus = 1u << 1,
    kSpace = 1u << 2,
    kAlternate = 1u << 3,
    kZero = 1u << 4,
    kUpper = 1u << 5,
    kPrecision = 1u << 6,  // a precision was given
};

// Selects the type va_arg reads: z and t map to Long and j to LongLong.
enum class Length { Default, Char, Short, Long, LongLong };

// A width of 0 means no padding; precision is read only when kPrecision is set.
struct Directive {
    uint32_t flags = 0;
    int width = 0;
    int precision = 0;
    Length length = Length::Default;
};

// Fraction digits are computed exactly up to this many; beyond it they are printed as zeros.
constexpr int kMaxFractionDigits = 9;
// Above this magnitude %f switches to the exponent form.
constexpr double kMaxFixed = 1e9;
// Indexed by a fraction digit count, so split's precision must stay within 0..kMaxFractionDigits.
constexpr uint64_t kPowersOf10[] = {1,      10,      100,      1000,      10000,
                                    100000, 1000000, 10000000, 100000000, 1000000000};

// Wraps the callback so every conversion shares one running character count.
class Writer {
  public:
    Writer(PrintOutput output, void* context) : output_(output), context_(context) {}
    void put(char c) {
        output_(c, context_);
        count_++;
    }
    void put(const char* text, size_t length) {
        for (size_t i = 0; i < length; i++)
            put(text[i]);
    }
    void repeat(char c, int count) {
        for (int i = 0; i < count; i++)
            put(c);
    }
    int count() const { return count_; }

  private:
    PrintOutput output_;
    void* context_;
    int count_ = 0;
};

// One converted field: prefix (sign, 0x), leading zeros, body, trailing zeros and suffix (exponent), padded
// to the width with spaces, or with zeros after the prefix when `zero_pad`.
struct Field {
    const char* prefix = "";
    size_t prefix_length = 0;
    int leading_zeros = 0;
    const char* body = "";
    size_t body_length = 0;
    int trailing_zeros = 0;
    const char* suffix = "";
    size_t suffix_length = 0;
};

// The length is summed as long long because it mixes size_t lengths with int zero counts. Example:
// "-" prefix and body "42" with width 8 and zero_pad gives padding 5 and "-0000042". Left
// alignment moves the padding after the suffix as spaces and overrides zero_pad.
void emit(Writer& out, const Directive& directive, const Field& field, bool zero_pad) {
    const long long length =
        static_cast<long long>(field.prefix_length + field.body_length + field.suffix_length) +
        field.leading_zeros + field.trailing_zeros;
    const int padding = directive.width > length ? static_cast<int>(directive.width - length) : 0;
    const bool left = directive.flags & kLeft;
    if (!left && !zero_pad) out.repeat(' ', padding);
    out.put(field.prefix, field.prefix_length);
    if (!left && zero_pad) out.repeat('0', padding);
    out.repeat('0', field.leading_zeros);
    out.put(field.body, field.body_length);
    out.repeat('0', field.trailing_zeros);
    out.put(field.suffix, field.suffix_length);
    if (left) out.repeat(' ', padding);
}

// Digits come out least significant first into `reversed` and are then copied in reading order.
// The do-while makes 0 yield "0". 64 slots cover a uint64_t in base 2. No terminator is written.
size_t digits_of(uint64_t value, unsigned base, bool upper, char* buffer) {
    char reversed[64];
    size_t count = 0;
    do {
        const unsigned digit = static_cast<unsigned>(value % base);
        reversed[count++] = static_cast<char>(digit < 10 ? '0' + digit : (upper ? 'A' : 'a') + digit - 10);
        value /= base;
    } while (value);
    for (size_t i = 0; i < count; i++)
        buffer[i] = reversed[count - 1 - i];
    return count;
}

// Builds sign or radix prefix, precision zeros and digits into one Field; `negative` is only
// passed true by %d and %i.
void format_integer(Writer& out, const Directive& directive, uint64_t magnitude, bool negative, unsigned base,
                    bool is_signed) {
    char digits[64];
    size_t count = 0;
    // C: a zero with precision 0 prints no digits.
    if (magnitude != 0 || !(directive.flags & kPrecision) || directive.precision != 0) {
        count = digits_of(magnitude, base, directive.flags & kUpper, digits);
    }
    Field field;
    field.body = digits;
    field.body_length = count;
    // Precision is a minimum digit count: %.5d of 42 gives three leading zeros, "00042".
    if (directive.flags & kPrecision && directive.precision > static_cast<int>(count)) {
        field.leading_zeros = directive.precision - static_cast<int>(count);
    }

    char prefix[3] = {};
    size_t prefix_length = 0;
    if (negative) {
        prefix[prefix_length++] = '-';
    } else if (is_signed && directive.flags & kPlus) {
        prefix[prefix_length++] = '+';
    } else if (is_signed && directive.flags & kSpace) {
        prefix[prefix_length++] = ' ';
    }
    if (directive.flags & kAlternate) {
        // # in octal adds a zero only when the output would not already start with one: 8 becomes
        // "010", and 0 at precision 0 becomes "0".
        if (base == 8 && field.leading_zeros == 0 && (count == 0 || digits[0] != '0'))
            field.leading_zeros = 1;
        // The 0x or 0b prefix is omitted for zero.
        if ((base == 16 || base == 2) && magnitude != 0) {
            prefix[prefix_length++] = '0';
            prefix[prefix_length++] = base == 2 ? 'b' : (directive.flags & kUpper ? 'X' : 'x');
        }
    }
    field.prefix = prefix;
    field.prefix_length = prefix_length;
    // A precision overrides the zero flag.
    emit(out, directive, field,
         directive.flags & kZero && !(directive.flags & kLeft) && !(directive.flags & kPrecision));
}

// Splits a non-negative value into its whole part and `precision` fraction digits, rounded half to even.
void split(double value, int precision, uint64_t* whole, uint64_t* fraction) {
    *whole = static_cast<uint64_t>(value);
    // Example at precision 0: 2.5 leaves whole 2 because rest is exactly 0.5 and 2 is even, while
    // 3.5 becomes 4. At precision 2, 1.999 gives fraction 99 with rest about 0.9, rounds to 100,
    // and carries into whole 2 with fraction 0.
    const double scaled = (value - static_cast<double>(*whole)) * static_cast<double>(kPowersOf10[precision]);
    *fraction = static_cast<uint64_t>(scaled);
    const double rest = scaled - static_cast<double>(*fraction);
    if (precision == 0) {
        if (rest > 0.5 || (rest == 0.5 && (*whole & 1))) ++*whole;
        return;
    }
    if (rest > 0.5 || (rest == 0.5 && (*fraction & 1))) ++*fraction;
    if (*fraction >= kPowersOf10[precision]) {
        *fraction = 0;
        ++*whole;
    }
}

// Writes "whole[.fraction]" into `buffer`; returns its length.
size_t fixed_text(uint64_t whole, uint64_t fraction, int precision, bool point, char* buffer) {
    size_t length = digits_of(whole, 10, false, buffer);
    if (precision > 0 || point) buffer[length++] = '.';
    // Fraction digits are written right to left so its leading zeros survive: fraction 5 at
    // precision 3 gives ".005".
    for (int i = precision - 1; i >= 0; i--) {
        buffer[length + static_cast<size_t>(i)] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    return length + static_cast<size_t>(precision);
}

// Removes trailing zeros of the fraction, and the point when nothing follows it.
size_t strip_zeros(const char* buffer, size_t length) {
    bool has_point = false;
    for (size_t i = 0; i < length; i++)
        has_point |= buffer[i] == '.';
    if (!has_point) return length;
    while (length > 0 && buffer[length - 1] == '0')
        length--;
    if (length > 0 && buffer[length - 1] == '.') length--;
    return length;
}

enum class FloatKind { Fixed, Exponent, General };

// value x 10^power, in steps that neither overflow nor underflow for any double.
double scale(double value, int power) {
    // A single pow(10, 320) would overflow to infinity for a tiny value near 1e-320; splitting off
    // 1e300 first keeps both factors finite.
    if (power > 300) {
        value *= 1e300;
        power -= 300;
    } else if (power < -300) {
        value *= 1e-300;
        power += 300;
    }
    return value * pow(10.0, power);
}

// The sign comes from signbit, so -0.0 prints as "-0.000000".
void format_float(Writer& out, const Directive& directive, double value, FloatKind kind) {
    const bool negative = signbit(value);
    const bool upper = directive.flags & kUpper;
    char sign[2] = {};
    size_t sign_length = 0;
    if (negative) {
        sign[sign_length++] = '-';
    } else if (directive.flags & kPlus) {
        sign[sign_length++] = '+';
    } else if (directive.flags & kSpace) {
        sign[sign_length++] = ' ';
    }

    Field field;
    if (isnan(value) || isinf(value)) {
        field.body = isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        field.body_length = 3;
        // Not a number carries no sign.
        if (!isnan(value)) {
            field.prefix = sign;
            field.prefix_length = sign_length;
        }
        emit(out, directive, field, false);
        return;
    }

    double magnitude = fabs(value);
    int precision = directive.flags & kPrecision ? directive.precision : 6;
    bool strip = false;
    bool exponent_form = kind == FloatKind::Exponent;
    if (kind == FloatKind::Fixed && magnitude > kMaxFixed) exponent_form = true;
    // For %g, precision counts significant digits. Example: 123.456 at 6 has exponent 2 and gets 3
    // fraction digits. 0.0001234 gets 9, "0.000123400", which stripping turns into "0.0001234".
    if (kind == FloatKind::General) {
        const int significant = precision == 0 ? 1 : precision;
        strip = !(directive.flags & kAlternate);
        if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e6)) {
            const int exponent = magnitude == 0.0 ? 0 : static_cast<int>(floor(log10(magnitude)));
            precision = significant - 1 - exponent;
            if (precision < 0) precision = 0;
        } else {
            // Outside [1e-4, 1e6) %g uses the exponent form, with one digit before the point.
            exponent_form = true;
            precision = significant - 1;
        }
    }

    int exponent = 0;
    // Normalises the mantissa into [1, 10): 12345 becomes 1.2345 with exponent 4.
    if (exponent_form && magnitude != 0.0) {
        exponent = static_cast<int>(floor(log10(magnitude)));
        magnitude = scale(magnitude, -exponent);
        // log10 may be off by one at the edges of a decade.
        if (magnitude >= 10.0) {
            magnitude /= 10.0;
            exponent++;
        } else if (magnitude < 1.0) {
            magnitude *= 10.0;
            exponent--;
        }
    }

    // Only up to nine fraction digits are computed; the rest of the precision is added as
    // trailing_zeros, so %.12f prints nine real digits and three zeros.
    const int exact = precision < kMaxFractionDigits ? precision : kMaxFractionDigits;
    uint64_t whole = 0;
    uint64_t fraction = 0;
    split(magnitude, exact, &whole, &fraction);
    if (exponent_form && whole >= 10) {
        // Rounding carried into a new digit: 9.99 -> 10.0 -> 1.00e+1.
        whole = 1;
        fraction = 0;
        exponent++;
    }

    char body[48];
    // The # flag forces the point even at precision 0: "%#.0f" of 3 prints "3.".
    size_t body_length = fixed_text(whole, fraction, exact, directive.flags & kAlternate, body);
    int trailing_zeros = precision - exact;
    if (strip) {
        body_length = strip_zeros(body, body_length);
        trailing_zeros = 0;
    }

    char suffix[8];
    size_t suffix_length = 0;
    // The exponent has at least two digits: 5 gives "e+05", -12 "e-12" and 300 "e+300".
    if (exponent_form) {
        suffix[suffix_length++] = upper ? 'E' : 'e';
        suffix[suffix_length++] = exponent < 0 ? '-' : '+';
        const unsigned exponent_magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
        if (exponent_magnitude < 10) suffix[suffix_length++] = '0';
        suffix_length += digits_of(exponent_magnitude, 10, false, suffix + suffix_length);
    }

    field.prefix = sign;
    field.prefix_length = sign_length;
    field.body = body;
    field.body_length = body_length;
    field.trailing_zeros = trailing_zeros;
    field.suffix = suffix;
    field.suffix_length = suffix_length;
    // Zeros pad after the sign; NaN and infinity returned earlier with space padding only.
    emit(out, directive, field, directive.flags & kZero && !(directive.flags & kLeft));
}

// Char and short arguments arrive promoted to int, so they are read as int and narrowed: 200 under
// hh becomes -56.
int64_t signed_argument(va_list* args, Length length) {
    switch (length) {
        case Length::Char:
            return static_cast<signed char>(va_arg(*args, int));
        case Length::Short:
            return static_cast<short>(va_arg(*args, int));
        case Length::Long:
            return va_arg(*args, long);
        case Length::LongLong:
            return va_arg(*args, long long);
        case Length::Default:
            break;
    }
    return va_arg(*args, int);
}

// The unsigned counterpart narrows the same way: 300 under hh becomes 44.
uint64_t unsigned_argument(va_list* args, Length length) {
    switch (length) {
        case Length::Char:
            return static_cast<unsigned char>(va_arg(*args, unsigned int));
        case Length::Short:
            return static_cast<unsigned short>(va_arg(*args, unsigned int));
        case Length::Long:
            return va_arg(*args, unsigned long);
        case Length::LongLong:
            return va_arg(*args, unsigned long long);
        case Length::Default:
            break;
    }
    return va_arg(*args, unsigned int);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Once the value reaches 100000000, further digits are consumed but ignored, so the result stays
// at most 999999999 and fits an int.
int parse_number(const char** format) {
    int value = 0;
    while (is_digit(**format)) {
        // Saturate rather than overflow on absurd widths.
        if (value < 100000000) value = value * 10 + (**format - '0');
        (*format)++;
    }
    return value;
}

}  // namespace

extern "C" int print_vformat(PrintOutput output, void* context, const char* format, va_list arguments) {
    Writer out(output, context);
    va_list args;
    va_copy(args, arguments);

    while (*format) {
        if (*format != '%') {
            out.put(*format++);
            continue;
        }
        format++;

        Directive directive;
        // Flags may repeat and come in any order until the first other character.
        for (bool more = true; more;) {
            switch (*format) {
                case '-':
                    directive.flags |= kLeft;
                    format++;
                    break;
                case '+':
                    directive.flags |= kPlus;
                    format++;
                    break;
                case ' ':
                    directive.flags |= kSpace;
                    format++;
                    break;
                case '#':
                    directive.flags |= kAlternate;
                    format++;
                    break;
                case '0':
                    directive.flags |= kZero;
                    format++;
                    break;
                default:
                    more = false;
                    break;
            }
        }

        // A '*' width takes its int argument before any '*' precision and before the converted
        // value, in C's order.
        if (*format == '*') {
            const int width = va_arg(args, int);
            // A negative width means left alignment.
            if (width < 0) {
                directive.flags |= kLeft;
                // Negating INT_MIN would overflow, so it is clamped to INT_MAX.
                directive.width = width == INT_MIN ? INT_MAX : -width;
            } else {
                directive.width = width;
            }
            format++;
        } else {
            directive.width = parse_number(&format);
        }

        if (*format == '.') {
            directive.flags |= kPrecision;
            format++;
            if (*format == '*') {
                const int precision = va_arg(args, int);
                directive.precision = precision < 0 ? 0 : precision;
                format++;
            } else {
                directive.precision = parse_number(&format);
            }
        }

        switch (*format) {
            case 'h':
                format++;
                directive.length = Length::Short;
                if (*format == 'h') {
                    format++;
                    directive.length = Length::Char;
                }
                break;
            case 'l':
                format++;
                directive.length = Length::Long;
                if (*format == 'l') {
                    format++;
                    directive.length = Length::LongLong;
                }
                break;
            case 'j':
                format++;
                directive.length = Length::LongLong;
                break;
            case 'z':
            case 't':
                format++;
                directive.length = Length::Long;
                break;
            default:
                break;
        }

        const char conversion = *format;
        // A format ending after '%' or a length modifier ends output without consuming an
        // argument.
        if (conversion == '\0') break;
        format++;

        switch (conversion) {
            case 'd':
            case 'i': {
                const int64_t value = signed_argument(&args, directive.length);
                // The magnitude is negated in unsigned arithmetic so INT64_MIN gives
                // 9223372036854775808 without overflow.
                const uint64_t magnitude =
                    value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
                format_integer(out, directive, magnitude, value < 0, 10, true);
                break;
            }
            case 'u':
                format_integer(out, directive, unsigned_argument(&args, directive.length), false, 10, false);
                break;
            case 'X':
                directive.flags |= kUpper;
                [[fallthrough]];
            case 'x':
                format_integer(out, directive, unsigned_argument(&args, directive.length), false, 16, false);
                break;
            case 'o':
                format_integer(out, directive, unsigned_argument(&args, directive.length), false, 8, false);
                break;
            case 'b':
                format_integer(out, directive, unsigned_argument(&args, directive.length), false, 2, false);
                break;
            case 'p': {
                Directive pointer;
                // Only the left-alignment flag is kept, so there is no 0x prefix. Precision 8 pads
                // to eight upper-case digits: 0x1234 prints "00001234".
                pointer.flags = kUpper | kPrecision | (directive.flags & kLeft);
                pointer.width = directive.width;
                pointer.precision = 8;
                format_integer(out, pointer, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, 16,
                               false);
                break;
            }
            case 'c': {
                const char c = static_cast<char>(va_arg(args, int));
                Field field;
                // The field points at the local `c`, which lives until emit returns.
                field.body = &c;
                field.body_length = 1;
                emit(out, directive, field, false);
                break;
            }
            case 's': {
                const char* text = va_arg(args, const char*);
                // A null string prints as "(null)", truncated by precision like any other text.
                if (!text) text = "(null)";
                size_t length = 0;
                // With a precision, never read past it: the text need not be terminated.
                while (
                    (!(directive.flags & kPrecision) || length < static_cast<size_t>(directive.precision)) &&
                    text[length]) {
                    length++;
                }
                Field field;
                field.body = text;
                field.body_length = length;
                emit(out, directive, field, false);
                break;
            }
            case 'F':
                directive.flags |= kUpper;
                [[fallthrough]];
            case 'f':
                format_float(out, directive, va_arg(args, double), FloatKind::Fixed);
                break;
            case 'E':
                directive.flags |= kUpper;
                [[fallthrough]];
            case 'e':
                format_float(out, directive, va_arg(args, double), FloatKind::Exponent);
                break;
            case 'G':
                directive.flags |= kUpper;
                [[fallthrough]];
            case 'g':
                format_float(out, directive, va_arg(args, double), FloatKind::General);
                break;
            default:
                // '%', and conversions this engine does not have (n among them): the character itself.
                out.put(conversion);
                break;
        }
    }

    va_end(args);
    return out.count();
}
