// Threads: lifecycle and state callbacks, the reclaim loop, configuration rules, application ids, thread
// flags, and standard input and output.
#include <algorithm>
#include <cstring>

#include "kernel_fixture.h"
#include "orvo/core/kernel.h"
#include "timers.h"

using test::KernelTest;
using ::testing::ElementsAre;

namespace {

// Points at the fixture's event list for the current test, so that the plain-function callbacks
// below, which cannot capture, can still record into it.
std::vector<std::string>* trace;

// Names the FreeRTOS task that is running, so each recorded event shows which task it happened on.
std::string current_task_name() {
    return pcTaskGetName(xTaskGetCurrentTaskHandle());
}

// Relies on the state values being 0 to 3 in the order Stopped, Stopping, Starting, Running,
// because the value indexes the name table directly.
void trace_state(OrvoThread*, OrvoThreadState state, void*) {
    static const char* const names[] = {"Stopped", "Stopping", "Starting", "Running"};
    trace->push_back(std::string(names[state]) + "@" + current_task_name());
}

// 1 when the running thread's application id is `expected`.
int32_t appid_is(void* expected) {
    // Used as a thread body, so the comparison result reaches the starter as the thread's return
    // code.
    return std::string(orvo_thread_get_appid(orvo_thread_get_current_id())) ==
           static_cast<const char*>(expected);
}

// All threads here get a 2048-byte stack and a null context unless told otherwise.
OrvoThread* worker(const char* name, OrvoThreadCallback body, void* context = nullptr,
                   uint32_t stack = 2048) {
    return orvo_thread_alloc_ex(name, stack, body, context);
}

}  // namespace

// The trace shows where each state is reported: Starting on the task that calls start, Running and
// Stopping on the worker itself, and Stopped on "Init", the task that reclaims ended threads.
TEST_F(KernelTest, StatesChangeOnTheStarterTheThreadAndTheReclaimLoop) {
    // Must be set before boot, because the state callback and the body record through this
    // pointer.
    trace = &events;
    boot([] {
        OrvoThread* thread = worker("Worker", [](void*) -> int32_t {
            trace->push_back("body@" + current_task_name());
            return 42;
        });
        orvo_thread_set_state_callback(thread, trace_state);
        orvo_thread_start(thread);
        EXPECT_TRUE(orvo_thread_join(thread));
        // join returned only after "Init" reported Stopped, as the first half of the expected
        // trace shows.
        EXPECT_EQ(orvo_thread_get_state(thread), OrvoThreadStateStopped);
        EXPECT_EQ(orvo_thread_get_return_code(thread), 42);

        // A stopped thread can be started again; a higher priority runs it before start returns.
        orvo_thread_set_priority(thread, OrvoThreadPriorityHigh);
        orvo_thread_start(thread);
        // This lands after Stopping@Worker but before Stopped@Init: the raised priority let the
        // body run to its end inside start, yet reclaiming still waits until "Test" blocks in
        // join.
        trace->push_back("started");
        orvo_thread_join(thread);
        // Freeing is done only after join; freeing a started thread halts the kernel (see
        // FreeAfterStart).
        orvo_thread_free(thread);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("Starting@Test", "Running@Worker", "body@Worker", "Stopping@Worker",
                                    "Stopped@Init",  //
                                    "Starting@Test", "Running@Worker", "body@Worker", "Stopping@Worker",
                                    "started", "Stopped@Init"));
}

TEST_F(KernelTest, MoreEndingThreadsThanTheReclaimQueueHoldsAllGetReclaimed) {
    boot([] {
        // Twelve threads that outrank the reclaim loop end at once: the ninth waits until "Init" catches up.
        std::vector<OrvoThread*> threads;
        // Highest priority lets every one of them run to its end before the reclaim loop on "Init"
        // gets a turn.
        for (int i = 0; i < 12; i++) {
            OrvoThread* thread = worker("Short", [](void*) -> int32_t { return 0; });
            orvo_thread_set_priority(thread, OrvoThreadPriorityHighest);
            threads.push_back(thread);
        }
        // All twelve are started before any join, so they all end while the reclaim loop is still
        // starved.
        for (OrvoThread* thread : threads)
            orvo_thread_start(thread);
        for (OrvoThread* thread : threads) {
            orvo_thread_join(thread);
            orvo_thread_free(thread);
        }
        // Each "Short" task must have been deleted, not merely stopped, for the count to drop back
        // to the four standing tasks.
        EXPECT_EQ(uxTaskGetNumberOfTasks(), 4u) << "idle, timer, Init and Test are left";
    });
    expect_clean_end();
}

TEST_F(KernelTest, ThreadsInheritTheApplicationIdOfTheirCreator) {
    // Static because the timer-task callback below is a captureless lambda and can only reach it
    // this way.
    static OrvoThread* made_by_timer_task;
    boot([this] {
        OrvoThread* wifi = worker("Wifi", [](void*) -> int32_t {
            // The child is created inside the "Wifi" thread and is told to expect "wifi"; it
            // returns 1 only if it inherited that id.
            OrvoThread* child = worker("Child", appid_is, const_cast<char*>("wifi"));
            orvo_thread_start(child);
            orvo_thread_join(child);
            const int32_t inherited = orvo_thread_get_return_code(child);
            orvo_thread_free(child);
            return inherited;
        });
        // The id is set before start, so it is in force by the time the body allocates its child.
        orvo_thread_set_appid(wifi, "wifi");
        orvo_thread_start(wifi);
        orvo_thread_join(wifi);
        EXPECT_EQ(orvo_thread_get_return_code(wifi), 1) << "a thread made by \"wifi\" is \"wifi\"";
        orvo_thread_free(wifi);

        // The timer task is no Kernel thread: what it creates has no application to inherit.
        xTimerPendFunctionCall([](void*, uint32_t) { made_by_timer_task = orvo_thread_alloc(); }, nullptr, 0,
                               0);
        // Relies on the timer task having run the pended call before this thread resumes.
        ASSERT_NE(made_by_timer_task, nullptr);
        // orvo_thread_alloc leaves the stack size and callback unset, and starting without a
        // callback is fatal, so both are set here.
        orvo_thread_set_stack_size(made_by_timer_task, 1024);
        orvo_thread_set_callback(made_by_timer_task, appid_is);
        // "unknown" is the id expected for a thread whose creator had no application.
        orvo_thread_set_context(made_by_timer_task, const_cast<char*>("unknown"));
        orvo_thread_start(made_by_timer_task);
        orvo_thread_join(made_by_timer_task);
        EXPECT_EQ(orvo_thread_get_return_code(made_by_timer_task), 1)
            << "made by the timer task: \"unknown\"";

        EXPECT_STREQ(orvo_thread_get_appid(orvo_thread_get_current_id()), "driver")
            << "made before the start";
        // A null id and the idle task both report "system".
        EXPECT_STREQ(orvo_thread_get_appid(nullptr), "system");
        EXPECT_STREQ(orvo_thread_get_appid(xTaskGetIdleTaskHandle()), "system");
        // In an interrupt the current id also maps to "system", which is the only event this test
        // records.
        test::run_in_interrupt([this] { record(orvo_thread_get_appid(orvo_thread_get_current_id())); });
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("system"));
}

TEST_F(KernelTest, StackSpaceIsReportedInBytesWithinTheStack) {
    boot([this] {
        // The space is queried for the running "Test" thread; it must be positive and no larger
        // than 4096 bytes.
        const uint32_t space = orvo_thread_get_stack_space(orvo_thread_get_current_id());
        EXPECT_GT(space, 0u);
        EXPECT_LE(space, 4096u);
        // A null id reports no space rather than failing.
        EXPECT_EQ(orvo_thread_get_stack_space(nullptr), 0u);
        // Queried from an interrupt for the idle task, the space is reported as 0, which is what
        // the recorded "0" checks.
        test::run_in_interrupt(
            [this] { record(std::to_string(orvo_thread_get_stack_space(xTaskGetIdleTaskHandle()))); });
        // The name function accepts FreeRTOS task states and answers "?" for any value outside
        // them, such as 9.
        EXPECT_STREQ(orvo_thread_state_name(eBlocked), "Blocked");
        EXPECT_STREQ(orvo_thread_state_name(static_cast<eTaskState>(9)), "?");
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("0"));
}

// The name labels the generated test, the misuse body is run as the boot function, and the message
// is the halt reason it must produce.
struct MisuseCase {
    const char* name;
    void (*misuse)();
    const char* message;
};

// Lets gtest print a case by its name instead of dumping its raw bytes.
void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class ThreadMisuseTest : public KernelTest, public ::testing::WithParamInterface<MisuseCase> {};

// body_done staying false shows that the halt happened inside the misuse body, before it could
// return.
TEST_P(ThreadMisuseTest, IsFatal) {
    boot(GetParam().misuse);
    EXPECT_FALSE(body_done);
    EXPECT_EQ(halt_reason(), GetParam().message);
}

// The stack cases bracket the limits: 262140 is accepted (next test), 262144 is refused, and 1026
// is refused for not being a multiple of 4.
INSTANTIATE_TEST_SUITE_P(
    Thread, ThreadMisuseTest,
    ::testing::Values(
        MisuseCase{"StackSizeZero", [] { orvo_thread_set_stack_size(orvo_thread_alloc(), 0); },
                   "orvo_check failed"},
        MisuseCase{"StackSizeAboveTheSchedulersCount",
                   [] { orvo_thread_set_stack_size(orvo_thread_alloc(), 262144); }, "orvo_check failed"},
        MisuseCase{"StackSizeNotWords", [] { orvo_thread_set_stack_size(orvo_thread_alloc(), 1026); },
                   "orvo_check failed"},
        MisuseCase{"ConfigureAfterStart",
                   [] {
                       // The body sleeps for 100 ticks, so the thread is still running when the
                       // rename is tried.
                       OrvoThread* thread = worker("Sleeper", [](void*) -> int32_t {
                           orvo_delay_tick(100);
                           return 0;
                       });
                       orvo_thread_start(thread);
                       // Any configuration call on a started thread halts the kernel.
                       orvo_thread_set_name(thread, "Renamed");
                   },
                   "orvo_check failed"},
        MisuseCase{"FreeAfterStart",
                   [] {
                       // The body sleeps for 100 ticks, so the thread is still running when it is
                       // freed.
                       OrvoThread* thread = worker("Sleeper", [](void*) -> int32_t {
                           orvo_delay_tick(100);
                           return 0;
                       });
                       orvo_thread_start(thread);
                       orvo_thread_free(thread);
                   },
                   "orvo_check failed"},
        MisuseCase{"JoinSelf", [] { orvo_thread_join(orvo_thread_get_current()); }, "orvo_check failed"},
        MisuseCase{"PriorityAbove31",
                   [] { orvo_thread_set_priority(orvo_thread_alloc(), OrvoThreadPriority{32}); },
                   "orvo_check failed"},
        MisuseCase{"StartWithoutCallback",
                   [] {
                       // A stack size but no callback, so start has no body to run.
                       OrvoThread* thread = orvo_thread_alloc();
                       orvo_thread_set_stack_size(thread, 1024);
                       orvo_thread_start(thread);
                   },
                   "orvo_check failed"},
        MisuseCase{"ServiceThreadReturns",
                   [] {
                       // A service thread that returns halts the kernel with its own message
                       // rather than the generic check failure.
                       orvo_thread_start(orvo_thread_alloc_service(
                           "Svc", 1024, [](void*) -> int32_t { return 0; }, nullptr));
                       // The delay gives the service thread the chance to run and return.
                       orvo_delay_tick(10);
                   },
                   "Service threads MUST NOT return"},
        MisuseCase{"StdoutOutsideAKernelThread",
                   [] {
                       // The timer task is no kernel thread, so a standard-output write from it is
                       // refused.
                       xTimerPendFunctionCall([](void*, uint32_t) { orvo_thread_stdout_write("x", 1); },
                                              nullptr, 0, 0);
                       orvo_delay_tick(10);
                   },
                   "orvo_check failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelTest, TheLargestStackSizeIsAccepted) {
    boot([] {
        OrvoThread* thread = orvo_thread_alloc();
        // 262140 is a multiple of 4 and lies just under the refused 262144.
        orvo_thread_set_stack_size(thread, 262140);
        orvo_thread_free(thread);
    });
    expect_clean_end();
}

// --- Thread flags ---

TEST_F(KernelTest, AnUnsatisfiedWaitForAllKeepsThePartialFlags) {
    boot([] {
        OrvoThreadId self = orvo_thread_get_current_id();
        // set returns the thread's flags after the change.
        EXPECT_EQ(orvo_thread_flags_set(self, 0x1), 0x1u);
        // With a zero timeout, an unmet wait fails at once with Resource; with a nonzero timeout
        // it fails with Timeout.
        EXPECT_EQ(orvo_thread_flags_wait(0x3, OrvoFlagWaitAll, 0), OrvoFlagErrorResource);
        EXPECT_EQ(orvo_thread_flags_wait(0x3, OrvoFlagWaitAll, 20), OrvoFlagErrorTimeout);
        // 0x1 survived both failed waits.
        EXPECT_EQ(orvo_thread_flags_set(self, 0x2), 0x3u);
        // A successful wait returns the flags as they were before it cleared the requested ones.
        EXPECT_EQ(orvo_thread_flags_wait(0x3, OrvoFlagWaitAll, 0), 0x3u);
        // Both were cleared by the successful wait.
        EXPECT_EQ(orvo_thread_flags_wait(0x3, OrvoFlagWaitAny, 0), OrvoFlagErrorResource);
    });
    expect_clean_end();
}

TEST_F(KernelTest, AFlagsWaitEndsAtItsTimeoutWhateverElseArrives) {
    // Static so the captureless thread bodies can address the waiter.
    static OrvoThreadId waiter;
    boot([this] {
        waiter = orvo_thread_get_current_id();
        // Unrelated flags arrive during the wait; each wakes the waiter, none may shorten its time.
        OrvoThread* noise = worker("Noise", [](void*) -> int32_t {
            for (int i = 0; i < 3; i++) {
                orvo_delay_tick(30);
                orvo_thread_flags_set(waiter, 0x100);
            }
            return 0;
        });
        orvo_thread_start(noise);
        const uint32_t start = orvo_get_tick();
        // Expected to end at exactly tick 100 with Timeout, despite three early wakes.
        const uint32_t result = orvo_thread_flags_wait(0x1, OrvoFlagWaitAny, 100);
        record(std::to_string(result == OrvoFlagErrorTimeout) + " after " +
               std::to_string(orvo_get_tick() - start));

        // A forever wait stays forever across unrelated flags, and returns when its flag comes.
        OrvoThread* late = worker("Late", [](void*) -> int32_t {
            orvo_delay_tick(500);
            orvo_thread_flags_set(waiter, 0x1);
            return 0;
        });
        orvo_thread_start(late);
        const uint32_t flags = orvo_thread_flags_wait(0x1, OrvoFlagWaitAny, OrvoWaitForever);
        // Masked with 0x1 so that the unrelated 0x100 bits, if they are reported as well, do not
        // change the record.
        record("forever " + std::to_string(flags & 0x1) + " at " + std::to_string(orvo_get_tick() - start));
        orvo_thread_join(noise);
        orvo_thread_join(late);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("1 after 100", "forever 1 at 600"));
}

TEST_F(KernelTest, FlagsSetFromAnInterruptWakeTheWaiter) {
    boot([this] {
        // Static so the interrupt lambda can read it; it is assigned again on every run.
        static OrvoThreadId self;
        self = orvo_thread_get_current_id();
        OrvoThread* trigger = worker("Trigger", [](void*) -> int32_t {
            orvo_delay_tick(7);
            // 0x6 sets the awaited 0x2 and also 0x4, which the following waits use.
            test::run_in_interrupt([] { orvo_thread_flags_set(self, 0x6); });
            return 0;
        });
        orvo_thread_start(trigger);
        const uint32_t start = orvo_get_tick();
        // NoClear returns the flags and leaves them all set, so 0x6 is still set afterwards.
        const uint32_t flags = orvo_thread_flags_wait(0x2, OrvoFlagWaitAny | OrvoFlagNoClear, 50);
        record(std::to_string(flags) + " at " + std::to_string(orvo_get_tick() - start));
        // NoClear left both bits; a clearing wait takes only the requested one.
        EXPECT_EQ(orvo_thread_flags_wait(0x4, OrvoFlagWaitAny, 0), 0x6u);
        // Fails because 0x4 is gone, and does not consume the remaining 0x2.
        EXPECT_EQ(orvo_thread_flags_wait(0x6, OrvoFlagWaitAll, 0), OrvoFlagErrorResource);
        EXPECT_EQ(orvo_thread_flags_wait(0x2, OrvoFlagWaitAll, 0), 0x2u);
        // A flags wait from an interrupt returns the ISR error instead of blocking.
        test::run_in_interrupt([this] { record(std::to_string(orvo_thread_flags_wait(0x1, 0, 0))); });
        orvo_thread_join(trigger);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("6 at 7", std::to_string(OrvoFlagErrorISR)));
}

TEST_F(KernelTest, TheErrorBitIsNoFlag) {
    boot([] {
        OrvoThreadId self = orvo_thread_get_current_id();
        // Bit 31 is refused in set, as is a null thread; the wait mask refuses it too, even when
        // combined with a valid bit.
        EXPECT_EQ(orvo_thread_flags_set(self, 0x80000000u), OrvoFlagErrorParameter);
        EXPECT_EQ(orvo_thread_flags_set(nullptr, 0x1), OrvoFlagErrorParameter);
        EXPECT_EQ(orvo_thread_flags_wait(0x80000001u, OrvoFlagWaitAny, 0), OrvoFlagErrorParameter);
        // Setting 0 changes nothing and returns the current flags, which shows that the refused
        // calls left no bits behind.
        EXPECT_EQ(orvo_thread_flags_set(self, 0x0), 0x0u) << "nothing was set by the refused calls";
    });
    expect_clean_end();
}

// --- Standard output and input ---

namespace {

std::vector<std::string>* writes;

// Each delivery becomes one string, so the recorded events show where the buffer was flushed.
void collect_write(const char* data, size_t size, void*) {
    writes->emplace_back(data, size);
}

}  // namespace

TEST_F(KernelTest, StandardOutputIsLineBuffered) {
    writes = &events;
    boot([] {
        orvo_thread_set_stdout_callback(collect_write, nullptr);
        // With no newline, "abc" stays buffered.
        orvo_thread_stdout_write("abc", 3);
        // A write containing a newline first delivers what is buffered, then its own text through
        // the newline.
        orvo_thread_stdout_write("def\n", 4);
        writes->push_back("|");
        // Delivers "a\n" and keeps "b" buffered.
        orvo_thread_stdout_write("a\nb", 3);
        writes->push_back("|");
        // The trace shows "hi 5" and "\n" arriving as separate writes: "hi 5" joins the buffered
        // "b", and the "\n" then flushes "bhi 5".
        orvo_printf("hi %d\n", 5);
        writes->push_back("|");
        orvo_puts("put");
        orvo_putchar('!');
        // An explicit flush delivers the unterminated "!".
        orvo_fflush(stdout);
        writes->push_back("|");
        // Installing another destination first flushes what is buffered to the old one.
        orvo_thread_stdout_write("tail", 4);
        orvo_thread_set_stdout_callback(nullptr, nullptr);
        // With no callback installed, output goes to the fixture's log instead.
        orvo_thread_stdout_write("to the log\n", 11);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("abc", "def\n", "|", "a\n", "|", "bhi 5", "\n", "|", "put", "\n", "!",
                                    "|", "tail"));
    EXPECT_EQ(log, "to the log\n");
}

TEST_F(KernelTest, AThreadsOutputIsFlushedWhenItEnds) {
    boot([] {
        OrvoThread* thread = worker("Printer", [](void*) -> int32_t {
            // No newline is written, so the text stays buffered until the thread ends, and then
            // reaches the log because no callback is installed.
            orvo_printf("no line end");
            return 0;
        });
        orvo_thread_start(thread);
        orvo_thread_join(thread);
        orvo_thread_free(thread);
    });
    expect_clean_end();
    EXPECT_EQ(log, "no line end");
}

TEST_F(KernelTest, StandardInputComesFromTheThreadsReadCallback) {
    boot([this] {
        // Static so the captureless read callback can consume it across calls.
        static std::string input = "xyz";
        EXPECT_EQ(orvo_getchar(), -1) << "nothing to read without a callback";
        orvo_thread_set_stdin_callback(
            [](char* buffer, size_t size, uint32_t timeout, void*) -> size_t {
                // getchar blocks without limit, so the callback receives OrvoWaitForever.
                EXPECT_EQ(timeout, OrvoWaitForever);
                // Copies at most the requested size, so once "xyz" is used up the callback returns
                // 0 bytes.
                const size_t n = std::min(size, input.size());
                memcpy(buffer, input.data(), n);
                input.erase(0, n);
                return n;
            },
            nullptr);
        std::string read;
        // The four reads give 120, 121 and 122 for x, y and z, then -1 once the callback returns
        // nothing.
        for (int i = 0; i < 4; i++)
            read += std::to_string(orvo_getchar()) + " ";
        record(read);
        EXPECT_EQ(orvo_fgetc(stdout), -1) << "only the standard input is read";
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("120 121 122 -1 "));
}
