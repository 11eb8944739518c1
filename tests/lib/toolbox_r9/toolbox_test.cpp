// Toolbox: integer parsing, CRC-32, colour conversion, hex digits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel_fixture.h"
#include "toolbox/property.h"

#include "toolbox/color.h"
#include "toolbox/crc32.h"
#include "toolbox/hex.h"
#include "toolbox/strint.h"

using test::KernelTest;

namespace {

// Runs one typed parser and reports (error, value, rest).
template <typename T, typename Parser>
std::tuple<StrintParseError, int64_t, std::string> parse(Parser parser, const char* text, uint8_t base) {
    // out starts at 0, so a parser that stores nothing on error yields 0 here.
    T out = 0;
    char* end = nullptr;
    const StrintParseError error = parser(text, &end, &out, base);
    // The rest is taken only on success, since end is not set on error.
    return {error, static_cast<int64_t>(out), error == StrintParseNoError ? std::string(end) : std::string()};
}

}  // namespace

TEST(Strint, TypedParsersHonourPrefixesSignsAndLimits) {
    using E = std::tuple<StrintParseError, int64_t, std::string>;
    // Base 0 detects the prefix: 0x is hex, a leading 0 is octal ("010" is 8), and 0b or 0B is
    // binary; leading spaces are skipped, and the parse stops at the first non-digit.
    EXPECT_EQ((parse<uint32_t>(strint_to_uint32, "0x1F", 0)), E(StrintParseNoError, 31, ""));
    EXPECT_EQ((parse<uint32_t>(strint_to_uint32, "  42abc", 0)), E(StrintParseNoError, 42, "abc"));
    EXPECT_EQ((parse<uint32_t>(strint_to_uint32, "4294967295", 10)), E(StrintParseNoError, 4294967295, ""));
    EXPECT_EQ((parse<uint32_t>(strint_to_uint32, "4294967296", 10)), E(StrintParseOverflowError, 0, ""));
    EXPECT_EQ((parse<uint8_t>(strint_to_uint8, "255", 10)), E(StrintParseNoError, 255, ""));
    EXPECT_EQ((parse<uint8_t>(strint_to_uint8, "256", 10)), E(StrintParseOverflowError, 0, ""));
    // A sign that the type cannot take, or a doubled sign, is a SignError; empty text or text with
    // no digit is an AbsentError.
    EXPECT_EQ((parse<uint8_t>(strint_to_uint8, "-1", 10)), E(StrintParseSignError, 0, ""));
    EXPECT_EQ((parse<int8_t>(strint_to_int8, "-128", 10)), E(StrintParseNoError, -128, ""));
    EXPECT_EQ((parse<int8_t>(strint_to_int8, "-129", 10)), E(StrintParseOverflowError, 0, ""));
    EXPECT_EQ((parse<int8_t>(strint_to_int8, "--1", 10)), E(StrintParseSignError, 0, ""));
    EXPECT_EQ((parse<int32_t>(strint_to_int32, "-2147483648", 0)), E(StrintParseNoError, INT32_MIN, ""));
    EXPECT_EQ((parse<int32_t>(strint_to_int32, "", 0)), E(StrintParseAbsentError, 0, ""));
    EXPECT_EQ((parse<int32_t>(strint_to_int32, "x", 0)), E(StrintParseAbsentError, 0, ""));
    EXPECT_EQ((parse<int32_t>(strint_to_int32, "0", 0)), E(StrintParseNoError, 0, ""));
    EXPECT_EQ((parse<int32_t>(strint_to_int32, "010", 0)), E(StrintParseNoError, 8, ""));
    EXPECT_EQ((parse<uint16_t>(strint_to_uint16, "0b101", 0)), E(StrintParseNoError, 5, ""));
    EXPECT_EQ((parse<uint16_t>(strint_to_uint16, "0B101", 2)), E(StrintParseNoError, 5, ""));
    EXPECT_EQ((parse<uint16_t>(strint_to_uint16, "0xff", 16)), E(StrintParseNoError, 255, ""));
    EXPECT_EQ((parse<uint16_t>(strint_to_uint16, "ff", 16)), E(StrintParseNoError, 255, ""));
}

TEST(Strint, APrefixIsSkippedWhateverTheBase) {
    using E = std::tuple<StrintParseError, int64_t, std::string>;
    // The digits after the prefix are read in the requested base.
    EXPECT_EQ((parse<uint16_t>(strint_to_uint16, "0b101", 10)), E(StrintParseNoError, 101, ""));
    // The prefix is skipped, then 1 is read in base 10, and the parse stops at F.
    EXPECT_EQ((parse<uint32_t>(strint_to_uint32, "0x1F", 10)), E(StrintParseNoError, 1, "F"));
    EXPECT_EQ((parse<uint32_t>(strint_to_uint32, "0x10", 16)), E(StrintParseNoError, 16, ""));
    // In base 16 "0b1" is the prefix "0b" and the digit 1, not 0xB1.
    EXPECT_EQ((parse<uint32_t>(strint_to_uint32, "0b1", 16)), E(StrintParseNoError, 1, ""));
    // A prefix with no digit after it is no number.
    EXPECT_EQ((parse<uint32_t>(strint_to_uint32, "0x", 16)), E(StrintParseAbsentError, 0, ""));
}

TEST(Strint, NothingIsStoredOnError) {
    uint8_t out = 7;
    char* end = nullptr;
    // On overflow both outputs are left untouched: out keeps 7 and end stays null.
    EXPECT_EQ(strint_to_uint8("300", &end, &out, 10), StrintParseOverflowError);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(strint_to_uint8("12", nullptr, nullptr, 10), StrintParseNoError);  // outputs are optional
}

TEST(Crc32, CheckValueAndChaining) {
    const char* digits = "123456789";
    // 0xCBF43926 is the well-known CRC-32 check value for "123456789".
    EXPECT_EQ(crc32_calc_buffer(0, digits, 9), 0xCBF43926u);
    const uint32_t first = crc32_calc_buffer(0, digits, 4);
    // Passing a previous result as the seed continues the CRC, so two chunks give the same value
    // as one pass.
    EXPECT_EQ(crc32_calc_buffer(first, digits + 4, 5), 0xCBF43926u);
    // A zero length returns the seed unchanged.
    EXPECT_EQ(crc32_calc_buffer(0x12345678u, digits, 0), 0x12345678u);
}

TEST(Color, HsvToRgb) {
    struct Case {
        ColorHsv hsv;
        Color rgb;
    };
    const Case cases[] = {
        // Integer steps of 43 land just short of the pure secondary hues.
        {{0, 255, 255}, {255, 0, 0}},   {{43, 255, 255}, {254, 255, 0}},  {{85, 255, 255}, {3, 255, 0}},
        {{171, 255, 255}, {0, 3, 255}}, {{200, 0, 128}, {128, 128, 128}}, {{0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Color rgb = color_hsv_to_rgb(c.hsv);
        EXPECT_EQ(std::make_tuple(rgb.r, rgb.g, rgb.b), std::make_tuple(c.rgb.r, c.rgb.g, c.rgb.b))
            << "h=" << int(c.hsv.h) << " s=" << int(c.hsv.s) << " v=" << int(c.hsv.v);
    }
}

TEST(Hex, DigitsOfBothCases) {
    uint8_t nibble = 0x55;
    for (auto [c, v] : {std::pair{'0', 0}, {'9', 9}, {'A', 10}, {'f', 15}}) {
        // Both letter cases are accepted.
        EXPECT_TRUE(hex_char_to_hex_nibble(c, &nibble));
        EXPECT_EQ(nibble, v);
    }
    nibble = 0x55;
    // The refused characters sit just outside the digit and letter ranges: '/' before '0', ':'
    // after '9', '@' before 'A', and 'g' and 'G' after the hex letters.
    for (char c : {'g', 'G', ' ', '/', ':', '@'})
        EXPECT_FALSE(hex_char_to_hex_nibble(c, &nibble)) << c;
    // A refused character leaves the nibble as it was.
    EXPECT_EQ(nibble, 0x55);
}

TEST_F(KernelTest, PropertiesJoinTheirKeyPartsAndFormatTheirValue) {
    struct Seen {
        std::vector<std::string> lines;
    };
    // Static so the captureless line callback can append to it.
    static Seen seen;
    run_before_scheduler([] {
        PropertyValueContext ctx{
            orvo_string_alloc(),
            orvo_string_alloc(),
            [](const char* key, const char* value, bool last, void*) {
                seen.lines.push_back(std::string(key) + "=" + value + (last ? " (last)" : ""));
            },
            '.',
            false,
            nullptr};
        // The count 3 says how many key parts follow, joined with sep; the remaining arguments, 1
        // and 2, fill the format.
        property_value_out(&ctx, "%d.%d", 3, "firmware", "version", "major", 1, 2);
        // With a null format, the argument after the key parts is used as the value text as it
        // stands.
        property_value_out(&ctx, nullptr, 1, "origin", "Official");
        // The separator and last flag are read on each call, so changes apply to the next line
        // only.
        ctx.sep = '_';
        ctx.last = true;
        property_value_out(&ctx, "%s", 2, "radio", "mac", "00:11");
        orvo_string_free(ctx.key);
        orvo_string_free(ctx.value);
    });
    expect_clean_end();
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"firmware.version.major=1.2", "origin=Official",
                                                    "radio_mac=00:11 (last)"}));
}
