// The logger: the line format byte for byte, filtering, handlers, and output from interrupts.
#include "kernel_fixture.h"
#include "orvo/core/kernel.h"
#include "orvo/core/memmgr.h"
#include "orvo/core/mutex.h"

using test::KernelTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST_F(KernelTest, ALogLineIsTickColourLevelTagMessageAndCrLf) {
    boot(
        [] {
            // Every line begins with the tick, 1234 here, and a space.
            orvo_delay_tick(1234);
            orvo_log_print_format(OrvoLogLevelWarn, "IntercomSrv", "frame %d of %s", 7, "ten");
            orvo_log_print_format(OrvoLogLevelError, "E", "e");
            orvo_log_print_format(OrvoLogLevelInfo, "I", "i");
            orvo_log_print_format(OrvoLogLevelDebug, "D", "d");
            // Absent from the expected log, so the default level drops Trace lines. The None line
            // passes with "[ ]" and no colour.
            orvo_log_print_format(OrvoLogLevelTrace, "T", "t");
            orvo_log_print_format(OrvoLogLevelNone, "N", "n");
        },
        sim::seconds(2));
    expect_clean_end();
    EXPECT_EQ(log,
              "1234 \x1b[0;33m[W][IntercomSrv] \x1b[0mframe 7 of ten\r\n"
              "1234 \x1b[0;31m[E][E] \x1b[0me\r\n"
              "1234 \x1b[0;32m[I][I] \x1b[0mi\r\n"
              "1234 \x1b[0;34m[D][D] \x1b[0md\r\n"
              "1234 \x1b[0m[ ][N] \x1b[0mn\r\n");
}

TEST_F(KernelTest, LinesAboveTheLevelAreDroppedWithoutAllocating) {
    boot([] {
        orvo_log_set_level(OrvoLogLevelInfo);
        const size_t free_before = memmgr_get_free_heap();
        const size_t low_before = memmgr_get_minimum_free_heap();
        // Dropped with neither the free heap nor its watermark changed, so not even a temporary
        // buffer was taken.
        orvo_log_print_format(OrvoLogLevelDebug, "T", "hidden %s", "debug");
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
        EXPECT_EQ(memmgr_get_minimum_free_heap(), low_before);
        orvo_log_print_format(OrvoLogLevelInfo, "T", "shown");

        // None silences every level, but lines of level Default and None still pass.
        orvo_log_set_level(OrvoLogLevelNone);
        orvo_log_print_format(OrvoLogLevelError, "T", "hidden error");
        // Level Default passes under None; "hidden error" does not.
        orvo_log_print_format(OrvoLogLevelDefault, "T", "always");

        orvo_log_set_level(OrvoLogLevelDefault);
        // Setting Default reads back as Info.
        EXPECT_EQ(orvo_log_get_level(), OrvoLogLevelInfo);
    });
    expect_clean_end();
    EXPECT_THAT(log, HasSubstr("shown"));
    EXPECT_THAT(log, HasSubstr("always"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("hidden")));
}

TEST_F(KernelTest, LevelsConvertToAndFromTheirExactNames) {
    run_before_scheduler([] {
        OrvoLogLevel level = OrvoLogLevelTrace;
        EXPECT_TRUE(orvo_log_level_from_string("warn", &level));
        EXPECT_EQ(level, OrvoLogLevelWarn);
        // Only the exact lowercase name matches; on failure the level is left untouched.
        EXPECT_FALSE(orvo_log_level_from_string("WARN", &level));
        EXPECT_EQ(level, OrvoLogLevelWarn) << "untouched without a match";
        const char* name = nullptr;
        EXPECT_TRUE(orvo_log_level_to_string(OrvoLogLevelDebug, &name));
        EXPECT_STREQ(name, "debug");
        // 7 has no name, so the call fails and the name pointer keeps "debug".
        EXPECT_FALSE(orvo_log_level_to_string(static_cast<OrvoLogLevel>(7), &name));
        EXPECT_STREQ(name, "debug");
    });
    expect_clean_end();
}

namespace {

std::vector<std::string>* handler_calls;

void handler_a(const uint8_t* data, size_t size, void* context) {
    // Records the context name and the bytes, which are not terminated, so their size is used.
    handler_calls->push_back(std::string(static_cast<const char*>(context)) + ":" +
                             std::string(reinterpret_cast<const char*>(data), size));
}

}  // namespace

TEST_F(KernelTest, HandlersAreCalledNewestFirstAndOnlyOnceEach) {
    static std::vector<std::string> calls;
    handler_calls = &calls;
    static char first[] = "first";
    static char second[] = "second";
    run_before_scheduler([] {
        EXPECT_TRUE(orvo_log_add_handler({handler_a, first}));
        // A handler is identified by its callback and context together, so an equal pair is
        // rejected.
        EXPECT_FALSE(orvo_log_add_handler({handler_a, first})) << "same callback and context";
        EXPECT_TRUE(orvo_log_add_handler({handler_a, second})) << "another context is another handler";
        // Newest first: second, then first.
        orvo_log_puts("x");
        EXPECT_TRUE(orvo_log_remove_handler({handler_a, first}));
        EXPECT_FALSE(orvo_log_remove_handler({handler_a, first}));
        // Written as lowercase hex with no prefix and no padding: "beef".
        orvo_log_puthex32(0xBEEF);
        // The largest 32-bit value, written in full as decimal.
        orvo_log_putu32(4294967295u);
    });
    expect_clean_end();
    EXPECT_THAT(calls, ElementsAre("second:x", "first:x", "second:beef", "second:4294967295"));
}

TEST_F(KernelTest, InterruptsWriteRawOutputButNoLinesAndNothingWhileAThreadHoldsTheLogger) {
    boot([] {
        test::run_in_interrupt([] {
            orvo_log_puts("<raw from isr>");
            // Absent from the expected log: from an interrupt, formatted lines are dropped and
            // only raw output passes.
            orvo_log_print_format(OrvoLogLevelError, "Isr", "formatted from isr");
        });
        // A thread in the middle of output holds the logger: the interrupt's bytes are dropped, not mixed in.
        static auto mid_line = [](const uint8_t* data, size_t size, void*) {
            if (std::string(reinterpret_cast<const char*>(data), size) == "[half") {
                test::run_in_interrupt([] { orvo_log_puts("<dropped>"); });
            }
        };
        orvo_log_add_handler({mid_line, nullptr});
        orvo_log_puts("[half");
        orvo_log_puts(" line]");
    });
    expect_clean_end();
    // "<dropped>" is missing, so the interrupt wrote nothing while the thread held the logger, and
    // the line stays whole.
    EXPECT_EQ(log, "<raw from isr>[half line]");
}

struct LogMisuse {
    const char* name;
    void (*misuse)();
};

void PrintTo(const LogMisuse& c, std::ostream* os) {
    *os << c.name;
}

class LogMisuseTest : public KernelTest, public ::testing::WithParamInterface<LogMisuse> {};

TEST_P(LogMisuseTest, IsAFatalCheck) {
    run_before_scheduler(GetParam().misuse);
    // Each misuse halts on a check before anything is written or stored.
    EXPECT_EQ(halt_reason(), "orvo_check failed");
}

INSTANTIATE_TEST_SUITE_P(
    Log, LogMisuseTest,
    ::testing::Values(LogMisuse{"NullString", [] { orvo_log_puts(nullptr); }},
                      LogMisuse{"NullHandler",
                                [] {
                                    // A handler with a null callback is rejected by a fatal check
                                    // and is never added.
                                    orvo_log_add_handler({nullptr, nullptr});
                                }},
                      LogMisuse{"LevelAboveTrace", [] { orvo_log_set_level(static_cast<OrvoLogLevel>(7)); }}),
    [](const auto& info) { return std::string(info.param.name); });
