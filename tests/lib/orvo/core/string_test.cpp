// OrvoString: the edges of every operation, formatting, and the contract checks.
#include "kernel_fixture.h"
#include "orvo/core/string.h"

using test::KernelTest;
using ::testing::HasSubstr;

namespace {

// Builds from pointer plus size rather than from the terminator, so embedded zero bytes and the
// exact length take part in the comparison.
std::string text(const OrvoString* s) {
    return std::string(orvo_string_get_cstr(s), orvo_string_size(s));
}

}  // namespace

TEST_F(KernelTest, StringEdits) {
    run_before_scheduler([] {
        OrvoString* s = orvo_string_alloc_set_str("abcdef");
        // Keeps the bytes from position 6 on; with a size of 6 there are none.
        orvo_string_right(s, 6);
        EXPECT_EQ(text(s), "") << "right at the size empties";
        orvo_string_set_str(s, "abcdef");
        orvo_string_left(s, 6);
        EXPECT_EQ(text(s), "abcdef") << "left at the size keeps all";
        // From position 2 it asks for 10 bytes, but only 4 remain, so "cdef" with no error.
        orvo_string_mid(s, 2, 10);
        EXPECT_EQ(text(s), "cdef");
        // Positions 1 and 2 of "cdef" ("de") become "XYZ", giving "cXYZf".
        orvo_string_replace_at(s, 1, 2, "XYZ");
        EXPECT_EQ(text(s), "cXYZf");
        // Position 5 equals the size and the length is 0, so this replace is an append.
        orvo_string_replace_at(s, 5, 0, "!");
        EXPECT_EQ(text(s), "cXYZf!");

        orvo_string_set_str(s, "  ls -l \r\n");
        // Only leading and trailing characters from the set go; the inner space of "ls -l" stays.
        orvo_string_trim(s, "  \n\r\t");
        EXPECT_EQ(text(s), "ls -l");
        orvo_string_set_str(s, " \r\n\t ");
        orvo_string_trim(s, "  \n\r\t");
        EXPECT_TRUE(orvo_string_empty(s));

        OrvoString* ref = orvo_string_alloc_set_str("0123456789");
        // From offset 8 only "89" exists, so 2 bytes instead of 5; offset 10 equals the size and
        // is allowed, giving "".
        orvo_string_set_n(s, ref, 8, 5);
        EXPECT_EQ(text(s), "89") << "fewer bytes when the source ends first";
        orvo_string_set_n(s, ref, 10, 5);
        EXPECT_EQ(text(s), "");
        // Source and destination are the same object: "0123456789" from offset 2, 3 bytes, gives
        // "234".
        orvo_string_set_n(ref, ref, 2, 3);
        EXPECT_EQ(text(ref), "234") << "a string may be cut from itself";

        // Bytes are not interpreted: a zero byte is content.
        orvo_string_set_str(s, "a");
        // The zero byte is counted in the size, so "a", zero, "b" is 3 bytes and 'b' sits at index
        // 2.
        orvo_string_push_back(s, '\0');
        orvo_string_push_back(s, 'b');
        EXPECT_EQ(orvo_string_size(s), 3u);
        EXPECT_EQ(orvo_string_get_char(s, 2), 'b');
        EXPECT_EQ(orvo_string_search_char(s, 'b', 0), 2u);

        orvo_string_free(s);
        orvo_string_free(ref);
    });
    expect_clean_end();
}

TEST_F(KernelTest, StringSearchAndCompare) {
    run_before_scheduler([] {
        OrvoString* s = orvo_string_alloc_set_str("hello world");
        // The first 'o' is at 4; starting at 5 skips it and finds the 'o' of "world" at 7.
        EXPECT_EQ(orvo_string_search_char(s, 'o', 0), 4u);
        EXPECT_EQ(orvo_string_search_char(s, 'o', 5), 7u);
        // SIZE_MAX is the not-found result for both searches.
        EXPECT_EQ(orvo_string_search_char(s, 'z', 0), SIZE_MAX);
        EXPECT_EQ(orvo_string_search_str(s, "world", 0), 6u);
        // Start 11 equals the size, which the check start <= size admits.
        EXPECT_EQ(orvo_string_search_str(s, "", 11), 11u) << "at the size only the empty needle is found";
        EXPECT_EQ(orvo_string_search_str(s, "d", 11), SIZE_MAX);

        OrvoString* prefix = orvo_string_alloc_set_str("hello");
        EXPECT_TRUE(orvo_string_start_with(s, prefix));
        EXPECT_FALSE(orvo_string_start_with(prefix, s));
        // A proper prefix compares below the longer string.
        EXPECT_LT(orvo_string_cmp(prefix, s), 0);
        EXPECT_GT(orvo_string_cmp_str(s, "hello"), 0);
        EXPECT_EQ(orvo_string_cmp_str(prefix, "hello"), 0);
        // 0xff counts as 255, above 'o', so "hello" is less.
        EXPECT_LT(orvo_string_cmp_str(prefix, "hell\xff"), 0) << "bytes compare unsigned";
        EXPECT_FALSE(orvo_string_equal(s, prefix));

        OrvoString* copy = orvo_string_alloc_set(s);
        EXPECT_TRUE(orvo_string_equal(copy, s));
        EXPECT_EQ(orvo_string_hash(copy), orvo_string_hash(s));
        EXPECT_NE(orvo_string_hash(prefix), orvo_string_hash(s));

        // The content moves over and the source object is gone.
        orvo_string_move(prefix, copy);
        EXPECT_EQ(text(prefix), "hello world");
        // reset empties the content but keeps the object, which is freed on the next line.
        orvo_string_reset(prefix);
        EXPECT_TRUE(orvo_string_empty(prefix));
        orvo_string_free(prefix);
        orvo_string_free(s);
    });
    expect_clean_end();
}

TEST_F(KernelTest, StringFormatting) {
    run_before_scheduler([] {
        OrvoString* s = orvo_string_alloc();
        const std::string long_text(300, 'x');
        // The result is the length written: 300 x's, '-' and "42" make 303.
        EXPECT_EQ(orvo_string_printf(s, "%s-%d", long_text.c_str(), 42), 303);
        EXPECT_EQ(text(s), long_text + "-42");
        // The argument points into s while s is being rewritten; the result is the old 303 bytes
        // plus '!'.
        EXPECT_EQ(orvo_string_printf(s, "%s!", orvo_string_get_cstr(s)), 304)
            << "its own text as an argument";
        EXPECT_EQ(text(s), long_text + "-42!");
        // printf replaces the whole content, so the result is just "7" with length 1.
        EXPECT_EQ(orvo_string_printf(s, "%d", 7), 1);
        // cat_printf returns only the appended count: " and more" is 9 bytes.
        EXPECT_EQ(orvo_string_cat_printf(s, " and %s", "more"), 9);
        EXPECT_EQ(orvo_string_cat_printf(s, "%s", ""), 0);
        orvo_string_cat_str(s, ".");
        EXPECT_EQ(text(s), "7 and more.");
        orvo_string_free(s);
    });
    expect_clean_end();
}

// condition is the exact text of the failed check, expected both as the halt reason and in the log
// after "[main] ".
struct ContractCase {
    const char* name;
    void (*breach)();
    const char* condition;
};

void PrintTo(const ContractCase& c, std::ostream* os) {
    *os << c.name;
}

class StringContractTest : public KernelTest, public ::testing::WithParamInterface<ContractCase> {};

TEST_P(StringContractTest, CrashesWithTheCondition) {
    // Run before the scheduler starts, where the expected log line carries the "[main] " prefix.
    run_before_scheduler(GetParam().breach);
    EXPECT_FALSE(body_done);
    EXPECT_EQ(halt_reason(), GetParam().condition);
    EXPECT_THAT(log, HasSubstr(std::string("[main] ") + GetParam().condition));
}

// Each breach is one step past an edge: search start 3 on size 2, char index 2 on size 2, replace
// at 1 for 2 on size 2, set_n offset 3 on size 2, then a null text and a null string.
INSTANTIATE_TEST_SUITE_P(
    String, StringContractTest,
    ::testing::Values(
        ContractCase{"SearchBeyondTheSize",
                     [] { orvo_string_search_char(orvo_string_alloc_set_str("ab"), 'a', 3); },
                     "start <= str(s).size()"},
        ContractCase{"CharAtTheSize", [] { orvo_string_get_char(orvo_string_alloc_set_str("ab"), 2); },
                     "index < str(s).size()"},
        ContractCase{"ReplaceBeyondTheEnd",
                     [] { orvo_string_replace_at(orvo_string_alloc_set_str("ab"), 1, 2, "x"); },
                     "pos <= str(s).size() && len <= s->string.size() - pos"},
        ContractCase{"SetFromBeyondTheSource",
                     [] { orvo_string_set_n(orvo_string_alloc(), orvo_string_alloc_set_str("ab"), 3, 1); },
                     "offset <= str(ref).size()"},
        ContractCase{"NullText", [] { orvo_string_cat_str(orvo_string_alloc(), nullptr); },
                     "cstr != nullptr"},
        ContractCase{"NullString", [] { orvo_string_size(nullptr); }, "s != nullptr"}),
    [](const auto& info) { return std::string(info.param.name); });
