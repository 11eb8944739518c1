// The platform manager, system layer, clock and log sink on the booted Kernel in virtual time.
#include <vector>

#include "ConfigurationManagerImpl.h"
#include "SystemLayerImplOrvo.h"
#include "lib/support/logging/CHIPLogging.h"
#include "matter_fixture.h"
#include "platform/ConfigurationManager.h"
#include "platform/PlatformManager.h"
#include "system/SystemClock.h"

namespace {

using chip::ChipError;
using chip::DeviceLayer::PlatformMgr;
using chip::DeviceLayer::SystemLayer;
using chip::System::Layer;
using ::testing::HasSubstr;
using ::testing::Not;
namespace Clock = chip::System::Clock;

// Each fired timer: its argument and the tick it ran at.
struct Fired {
    // The timer's argument turned back into an integer, so nullptr records as 0 and the small
    // integers passed as void* come back as themselves.
    intptr_t arg;
    // Tick at which the callback ran; the bounds below treat one tick as one millisecond,
    // comparing a 50 ms timeout with start + 50.
    uint32_t tick;
};
// Global because the timer callbacks are plain function pointers; SetUp empties it so each test
// starts with no entries.
std::vector<Fired> fired;

// Has the callback signature SystemLayer timers take, and appends in call order, so index order is
// firing order.
void record_fired(Layer*, void* arg) {
    fired.push_back({reinterpret_cast<intptr_t>(arg), orvo_get_tick()});
}

class PlatformManagerTest : public test::MatterTest {
  protected:
    // The base fixture's SetUp runs first, then the shared recorder is cleared, because a global
    // outlives each test.
    void SetUp() override {
        MatterTest::SetUp();
        fired.clear();
    }
};

// A timer started from the test thread, under the lock rather than on the Matter thread, must fire
// 50 or 51 ticks after it was started.
TEST_F(PlatformManagerTest, ATimerStartedFromAnotherThreadFiresOnTime) {
    boot([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        orvo_delay_ms(100);  // the loop waits for its hourly timer
        // The start tick is read before the lock is taken, so the check allows one tick of slack
        // above the 50 ms timeout.
        const uint32_t start = orvo_get_tick();
        // locked hands back what its lambda returns, so StartTimer's error code is checked here.
        ASSERT_EQ(locked([] { return SystemLayer().StartTimer(Clock::Timeout(50), record_fired, nullptr); }),
                  CHIP_NO_ERROR);
        // 100 ms waits well past the 50 ms deadline; a count of exactly 1 also shows that the
        // timer ran only once.
        orvo_delay_ms(100);
        ASSERT_EQ(fired.size(), 1u);
        EXPECT_GE(fired[0].tick, start + 50);
        EXPECT_LE(fired[0].tick, start + 51);
    });
    expect_clean_end();
}

// A timer is keyed by callback and argument. Here (record_fired, nullptr) is started for 100 ms
// and then for 200 ms, and (record_fired, 7) for 100 ms, so at 150 ms only arg 7 has fired. At 250
// ms the nullptr timer has fired once, at start + 200.
TEST_F(PlatformManagerTest, StartingTheSameTimerAgainKeepsOnlyTheSecond) {
    boot([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        const uint32_t start = orvo_get_tick();
        // The first two results are not checked; the assertions below show that the second call
        // replaced the first deadline.
        locked([] { return SystemLayer().StartTimer(Clock::Timeout(100), record_fired, nullptr); });
        locked([] { return SystemLayer().StartTimer(Clock::Timeout(200), record_fired, nullptr); });
        // Another argument is another timer.
        locked([] {
            return SystemLayer().StartTimer(Clock::Timeout(100), record_fired, reinterpret_cast<void*>(7));
        });
        orvo_delay_ms(150);
        ASSERT_EQ(fired.size(), 1u);
        EXPECT_EQ(fired[0].arg, 7);
        // The nullptr timer is still pending at 150 ms, past its first 100 ms deadline, because
        // restarting it moved that deadline to 200 ms.
        EXPECT_TRUE(locked([] { return SystemLayer().IsTimerActive(record_fired, nullptr); }));
        orvo_delay_ms(100);
        ASSERT_EQ(fired.size(), 2u);
        EXPECT_EQ(fired[1].arg, 0);
        EXPECT_GE(fired[1].tick, start + 200);
        EXPECT_LE(fired[1].tick, start + 201);
        // After it fires, a one-shot timer no longer counts as active.
        EXPECT_FALSE(locked([] { return SystemLayer().IsTimerActive(record_fired, nullptr); }));
    });
    expect_clean_end();
}

// The pool has 32 nodes: the hourly timer holds one, args 1..31 take the rest, and arg 32 is
// refused. ScheduleWork is refused too, so it draws on the same pool. Cancelling arg 5 frees a
// node, and arg 32 then fits, so 31 timers fire: 1..4 and 6..32.
TEST_F(PlatformManagerTest, TheThirtyThirdTimerIsRefusedAndCancellingFreesANode) {
    boot(
        [] {
            ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
            // The hourly operational-hours timer holds one node of the 32.
            locked([] {
                // All starts, refusals and the cancel happen under one hold of the lock.
                for (intptr_t i = 1; i <= 31; ++i)
                    EXPECT_EQ(SystemLayer().StartTimer(Clock::Timeout(1000), record_fired,
                                                       reinterpret_cast<void*>(i)),
                              CHIP_NO_ERROR);
                EXPECT_EQ(
                    SystemLayer().StartTimer(Clock::Timeout(1000), record_fired, reinterpret_cast<void*>(32)),
                    CHIP_ERROR_NO_MEMORY);
                // Work with no delay fails with the same NO_MEMORY, so it needs a node just as a
                // timer does.
                EXPECT_EQ(SystemLayer().ScheduleWork(record_fired, nullptr), CHIP_ERROR_NO_MEMORY);
                SystemLayer().CancelTimer(record_fired, reinterpret_cast<void*>(5));
                EXPECT_EQ(
                    SystemLayer().StartTimer(Clock::Timeout(1000), record_fired, reinterpret_cast<void*>(32)),
                    CHIP_NO_ERROR);
                return 0;
            });
            orvo_delay_ms(1100);
            // 31, not 32: arg 5 was cancelled and the hourly timer is not yet due.
            EXPECT_EQ(fired.size(), 31u);
        },
        sim::seconds(3));
    expect_clean_end();
}

// A callback's new timer waits for the next pass, even when it is already due.
void start_follow_up(Layer* layer, void* arg) {
    // Records first, so the follow-up's entry always comes after its parent's.
    record_fired(layer, arg);
    // Only the timer with arg 1 starts a follow-up, so exactly one extra entry, arg 100, is
    // expected.
    if (arg == reinterpret_cast<void*>(1))
        layer->StartTimer(Clock::kZero, record_fired, reinterpret_cast<void*>(100));
}

// All 32 timers fall due at the same tick and run in start order in one pass. The zero-delay timer
// started by the first callback runs after all 32, in the same tick.
TEST_F(PlatformManagerTest, ThirtyTwoDueTimersRunInOnePassAndTimersTheyStartInTheNext) {
    boot([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        locked([] {
            // Frees the node the hourly timer holds; without this, the 32nd StartTimer would be
            // refused as in the previous test.
            SystemLayer().CancelTimer(chip::DeviceLayer::PlatformManagerImpl::UpdateOperationalHours,
                                      nullptr);
            for (intptr_t i = 1; i <= 32; ++i)
                EXPECT_EQ(
                    SystemLayer().StartTimer(Clock::Timeout(20), start_follow_up, reinterpret_cast<void*>(i)),
                    CHIP_NO_ERROR);
            return 0;
        });
        orvo_delay_ms(50);
        // 33 entries: the 32 started timers plus the one follow-up.
        ASSERT_EQ(fired.size(), 33u);
        // Equal deadlines fire in the order they were started: entry i carries arg i + 1.
        for (intptr_t i = 0; i < 32; ++i)
            EXPECT_EQ(fired[i].arg, i + 1);
        EXPECT_EQ(fired[32].arg, 100);
        EXPECT_EQ(fired[32].tick, fired[0].tick);  // the next pass follows at once
    });
    expect_clean_end();
}

TEST_F(PlatformManagerTest, ScheduledWorkRunsOnTheMatterThreadWithTheLockHeld) {
    // Statics, because a lambda with no captures is needed to convert to the work function
    // pointer, and it can still reach statics.
    static OrvoThread* ran_on = nullptr;
    static bool held = false;
    boot([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        ASSERT_EQ(locked([] {
                      return SystemLayer().ScheduleWork(
                          [](Layer*, void*) {
                              ran_on = orvo_thread_get_current();
                              held = PlatformMgr().IsChipStackLockedByCurrentThread();
                          },
                          nullptr);
                  }),
                  CHIP_NO_ERROR);
        // 5 ms gives the Matter thread time to pick up and run the work.
        orvo_delay_ms(5);
        ASSERT_NE(ran_on, nullptr);
        // The work ran on the stack's own thread, not on the test thread that scheduled it.
        EXPECT_STREQ(orvo_thread_get_name(ran_on), "Matter");
        EXPECT_TRUE(held);
        // Once locked returned, the test thread no longer holds the stack lock.
        EXPECT_FALSE(PlatformMgr().IsChipStackLockedByCurrentThread());
    });
    expect_clean_end();
}

// Each handler call as (event type, handler argument), in call order; global so the capture-free
// handler can reach it.
std::vector<std::pair<uint16_t, intptr_t>> handled;

TEST_F(PlatformManagerTest, PublicEventsReachTheHandlersInOrderAndInternalOnesDoNot) {
    handled.clear();
    boot([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        // Captures nothing, so it converts to the handler function pointer AddEventHandler takes.
        auto handler = [](const chip::DeviceLayer::ChipDeviceEvent* event, intptr_t arg) {
            handled.push_back({event->Type, arg});
        };
        locked([&] {
            // Handlers are called in registration order, so arg 1 comes before arg 2 in the
            // expected list.
            EXPECT_EQ(PlatformMgr().AddEventHandler(handler, 1), CHIP_NO_ERROR);
            EXPECT_EQ(PlatformMgr().AddEventHandler(handler, 2), CHIP_NO_ERROR);
            EXPECT_EQ(PlatformMgr().AddEventHandler(handler, 1), CHIP_NO_ERROR);  // already there
            return 0;
        });
        chip::DeviceLayer::ChipDeviceEvent event{};
        event.Type = chip::DeviceLayer::DeviceEventType::kCommissioningComplete;
        // Posted from the test thread without taking the stack lock.
        EXPECT_EQ(PlatformMgr().PostEvent(&event), CHIP_NO_ERROR);
        // Posted second, but absent from the expected list: this event type reaches none of the
        // added handlers.
        event.Type = chip::DeviceLayer::DeviceEventType::kCHIPoBLESubscribe;
        EXPECT_EQ(PlatformMgr().PostEvent(&event), CHIP_NO_ERROR);
        orvo_delay_ms(5);
        // Exactly two calls: the repeated registration of (handler, 1) added no third one.
        const std::vector<std::pair<uint16_t, intptr_t>> expected = {
            {chip::DeviceLayer::DeviceEventType::kCommissioningComplete, 1},
            {chip::DeviceLayer::DeviceEventType::kCommissioningComplete, 2}};
        EXPECT_EQ(handled, expected);
    });
    expect_clean_end();
}

// With nothing draining the queue, 64 posts succeed and the 65th fails at once with an error in
// the OS range. ScheduleWork, which goes through the same queue, returns that same error, and both
// failures are logged.
TEST_F(PlatformManagerTest, AFullQueueRefusesTheEventWithAnOsError) {
    boot([] {
        start_nvm();
        // The stack started on this thread, whose loop never runs: nothing takes the events.
        ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        chip::DeviceLayer::ChipDeviceEvent event{};
        event.Type = chip::DeviceLayer::DeviceEventType::kServerReady;
        // Each of the 64 posts is asserted, and the streamed index names the one that fails first.
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(PlatformMgr().PostEvent(&event), CHIP_NO_ERROR) << i;
        const uint32_t start = orvo_get_tick();
        const CHIP_ERROR err = PlatformMgr().PostEvent(&event);
        EXPECT_EQ(err.GetRange(), ChipError::Range::kOS);
        EXPECT_NE(err, CHIP_NO_ERROR);
        // At most two ticks: the full queue refuses the post instead of blocking until space
        // frees, which would never happen here.
        EXPECT_LE(orvo_get_tick() - start, 2u);
        // The error object is compared whole, so ScheduleWork must return exactly the error
        // PostEvent returned.
        EXPECT_EQ(PlatformMgr().ScheduleWork([](intptr_t) {}), err);
    });
    expect_clean_end();
    EXPECT_THAT(log, HasSubstr("Failed to post event to CHIP Platform event queue"));
    EXPECT_THAT(log, HasSubstr("Failed to schedule work: 1"));
}

TEST_F(PlatformManagerTest, ASecondEventLoopIsRefusedAtOnce) {
    boot([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        // Gives the Matter thread 5 ms to enter its own loop before the second call.
        orvo_delay_ms(5);
        const uint32_t start = orvo_get_tick();
        PlatformMgr().RunEventLoop();
        // An equal tick shows the second call returned without waiting at all.
        EXPECT_EQ(orvo_get_tick(), start);
    });
    expect_clean_end();
    EXPECT_THAT(log, HasSubstr("Error trying to run the event loop while it is already running"));
}

// Before any set, real time is the Matter epoch plus uptime. After a set, it advances with ticks
// from the set value. Setting a value below the epoch leaves reads refused as not synced.
TEST_F(PlatformManagerTest, RealTimeCountsFromTheMatterEpochUntilSet) {
    boot(
        [] {
            ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
            orvo_delay_ms(1500);
            Clock::Milliseconds64 now{0};
            ASSERT_EQ(chip::System::SystemClock().GetClock_RealTimeMS(now), CHIP_NO_ERROR);
            const uint64_t uptime_ms = chip::System::SystemClock().GetMonotonicMilliseconds64().count();
            // 946684800000 is the Matter epoch in Unix milliseconds; equality needs the clock and
            // the uptime to be read in the same tick.
            EXPECT_EQ(now.count(), 946684800000ull + uptime_ms);
            Clock::Microseconds64 us{0};
            // Only the millisecond getter serves real time here; the microsecond one is refused as
            // unsupported.
            EXPECT_EQ(chip::System::SystemClock().GetClock_RealTime(us), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);

            const uint64_t set_us = 1700000000000000ull;  // 2023-11-14T22:13:20Z
            EXPECT_EQ(chip::System::SystemClock().SetClock_RealTime(Clock::Microseconds64(set_us)),
                      CHIP_NO_ERROR);
            orvo_delay_ms(2500);
            ASSERT_EQ(chip::System::SystemClock().GetClock_RealTimeMS(now), CHIP_NO_ERROR);
            // The set value converted from microseconds to milliseconds, plus the 2500 ms waited,
            // with one tick of slack.
            EXPECT_GE(now.count(), set_us / 1000 + 2500);
            EXPECT_LE(now.count(), set_us / 1000 + 2501);

            // A time before boot is no time at all.
            EXPECT_EQ(chip::System::SystemClock().SetClock_RealTime(Clock::Microseconds64(1000)),
                      CHIP_NO_ERROR);
            // The set call succeeded, yet the read refuses it.
            EXPECT_EQ(chip::System::SystemClock().GetClock_RealTimeMS(now), CHIP_ERROR_REAL_TIME_NOT_SYNCED);
        },
        sim::seconds(6));
    expect_clean_end();
}

// Samples total operational hours one second before and after the first two hour marks; the
// expected values 0, 1, 1, 2 show the count rises exactly at each full hour of uptime.
TEST_F(PlatformManagerTest, OperationalHoursRiseByOneEveryFullHour) {
    static std::vector<uint32_t> hours;
    boot(
        [] {
            ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
            for (uint32_t at : {3599u, 3601u, 7199u, 7201u}) {
                while (orvo_get_tick() < at * 1000)
                    orvo_delay_ms(std::min<uint32_t>(at * 1000 - orvo_get_tick(), 60000));
                // 99 lies outside the expected 0..2, so a getter that left value unwritten would
                // show up.
                uint32_t value = 99;
                locked([&] { return chip::DeviceLayer::ConfigurationMgr().GetTotalOperationalHours(value); });
                hours.push_back(value);
            }
        },
        sim::seconds(7300));
    expect_clean_end();
    EXPECT_EQ(hours, (std::vector<uint32_t>{0, 1, 1, 2}));
}

struct LogCase {
    uint8_t category;
    const char* level;
};

// gtest prints the parameter through this, so failures name the category number.
void PrintTo(const LogCase& c, std::ostream* out) {
    *out << "category " << int(c.category);
}

class LogSinkTest : public test::KernelTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(LogSinkTest, TheCategoryMapsToTheLevelUnderTheTagMatter) {
    // The lambda captures nothing, so it reaches the parameter through the static
    // LogSinkTest::GetParam().
    boot([] { chip::Logging::Log("Inet", LogSinkTest::GetParam().category, "value %d", 42); });
    expect_clean_end();
    EXPECT_THAT(log, HasSubstr(std::string("[") + GetParam().level + "][Matter]"));
    // The expected line has a backspace character before the module tag, then the formatted text.
    EXPECT_THAT(log, HasSubstr("\b[Inet] value 42"));
}

// Automation maps to the same level letter as Progress.
INSTANTIATE_TEST_SUITE_P(Categories, LogSinkTest,
                         ::testing::Values(LogCase{chip::Logging::kLogCategory_Error, "E"},
                                           LogCase{chip::Logging::kLogCategory_Progress, "I"},
                                           LogCase{chip::Logging::kLogCategory_Detail, "D"},
                                           LogCase{chip::Logging::kLogCategory_Automation, "I"}));

}  // namespace
