// Fatal checks: the crash report, from a thread and from an interrupt, and the messages of every way in.
#include "kernel_fixture.h"
#include "orvo/core/check.h"
#include "orvo/core/memmgr.h"

using test::KernelTest;
using ::testing::HasSubstr;

namespace {

// Volatile, so orvo_check(never) is evaluated at run time and fails there.
volatile bool never = false;

// r0..r11 and lr, each reported as 0 in this environment, one per line.
std::string registers() {
    std::string text;
    for (int i = 0; i < 12; i++)
        text += "\r\n\tr" + std::to_string(i) + " : 0";
    return text + "\r\n\tlr : 0";
}

// Read after the halt; equality holds only while the heap is unchanged since the crash.
std::string heap_lines() {
    return "\r\n\t     heap total: " + std::to_string(memmgr_get_total_heap()) +
           "\r\n\t      heap free: " + std::to_string(memmgr_get_free_heap()) +
           "\r\n\t heap watermark: " + std::to_string(memmgr_get_minimum_free_heap()) + "\r\n\n";
}

const std::string kEnd =
    "No additional crash handler defined.\r\n"
    "\r\nSystem halted. Connect debugger for more info\r\n"
    "\x1b[0m\r\n";

}  // namespace

TEST_F(KernelTest, ACrashInAThreadReportsItsNameRegistersStackAndHeap) {
    boot([] {
        orvo_log_puts("before");
        orvo_check(never);
    });
    ASSERT_TRUE(halted());
    EXPECT_EQ(halt_reason(), "orvo_check failed");

    // Text logged before the crash, then a red [CRASH] line tagged with the thread's name, Test.
    const std::string head =
        "before\r\n\x1b[0;31m[CRASH][Test] orvo_check failed" + registers() + "\r\n\tstack watermark: ";
    ASSERT_EQ(log.substr(0, head.size()), head);
    size_t digits = 0;
    // digits receives how many characters the watermark took, so the rest of the log can be
    // compared after it.
    const unsigned long watermark = std::stoul(log.substr(head.size()), &digits);
    EXPECT_GT(watermark, 0u);
    EXPECT_LE(watermark, 4096u) << "within the thread's 4096-byte stack";
    EXPECT_EQ(log.substr(head.size() + digits), heap_lines() + kEnd);
}

TEST_F(KernelTest, ACrashInAnInterruptNamesTheInterruptAndHasNoStackLine) {
    // IRQ 10 is reported as ISR 26: on Cortex-M an interrupt's exception number is its IRQ number
    // plus 16.
    boot([] { test::run_in_interrupt([] { orvo_crash("bad frame"); }, 10); });
    EXPECT_EQ(halt_reason(), "bad frame");
    // The register dump runs straight into the heap lines, with no stack watermark line.
    EXPECT_EQ(log, "\r\n\x1b[0;31m[CRASH][ISR 26] bad frame" + registers() + heap_lines() + kEnd);
}

TEST_F(KernelTest, ACrashInTheTickInterruptUsesTheExceptionsName) {
    boot([] {
        // The tick runs at the kernel's priority: raise it from inside a task by pending it.
        NVIC_SetVector(SysTick_IRQn, [] { orvo_crash("tick"); });
        // Waiting five ticks lets SysTick fire through the replaced vector.
        orvo_delay_tick(5);
    });
    EXPECT_EQ(halt_reason(), "tick");
    EXPECT_THAT(log, HasSubstr("[CRASH][ISR SysTick] tick"));
}

struct CrashCase {
    const char* name;
    void (*crash)();
    const char* message;
};

void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.name;
}

class CrashMessageTest : public KernelTest, public ::testing::WithParamInterface<CrashCase> {};

// Each way in halts with its message, logged from the thread Test and followed by the register
// dump.
TEST_P(CrashMessageTest, ReportsItsMessage) {
    boot(GetParam().crash);
    EXPECT_EQ(halt_reason(), GetParam().message);
    EXPECT_THAT(log, HasSubstr(std::string("[CRASH][Test] ") + GetParam().message + "\r\n\tr0 : 0"));
}

// A library assertion reports the failed expression's text as its message.
INSTANTIATE_TEST_SUITE_P(
    Check, CrashMessageTest,
    ::testing::Values(CrashCase{"Check", [] { orvo_check(never); }, "orvo_check failed"},
                      CrashCase{"Assert", [] { orvo_assert(never); }, "orvo_assert failed"},
                      CrashCase{"CrashWithoutText", [] { orvo_crash(); }, "Fatal Error"},
                      CrashCase{"CrashWithText", [] { orvo_crash("Service threads MUST NOT return"); },
                                "Service threads MUST NOT return"},
                      CrashCase{"Abort", [] { orvo_abort(); }, "AbortHandler"},
                      CrashCase{"LibraryAssertion",
                                [] { __assert_func("file.c", 12, "f", "list != ((void *)0)"); },
                                "list != ((void *)0)"}),
    [](const auto& info) { return std::string(info.param.name); });
