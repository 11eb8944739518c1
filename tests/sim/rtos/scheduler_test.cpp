// Scheduling semantics: preemption, time slicing, interrupts and masking, the tick, determinism, speed.
#include <chrono>
#include <map>
#include <string>

#include "chip_core.h"
#include "mmio.h"
#include "event_groups.h"
#include "queue.h"
#include "rtos_fixture.h"
#include "semphr.h"

using namespace std::chrono;
using test::RtosTest;
using ::testing::ElementsAre;

namespace {

// Every test that uses `sem` creates it again inside boot, some from their own static buffer,
// before any task takes it.
StaticSemaphore_t sem_buffer;
SemaphoreHandle_t sem;
// Exception numbers on this core are 16 plus the IRQ number, so a handler on this line reads IPSR
// 23 and one on kTestIrq + 1 reads 24.
constexpr IRQn_Type kTestIrq = 7;
// test_irq_handler is the vector the tests register, and it only forwards to irq_body. Each test
// assigns irq_body before run_for; an interrupt taken while it is empty would throw
// std::bad_function_call.
std::function<void()> irq_body;
void test_irq_handler() {
    irq_body();
}

}  // namespace

// The priority-10 task runs first and blocks on the empty semaphore. When the priority-5 task
// gives, the waiter becomes ready above the giver and runs inside the give call, so "high runs" is
// logged before the giver's next line.
TEST_F(RtosTest, GivingToAHigherPriorityTaskPreemptsAtTheCall) {
    boot([&] {
        sem = xSemaphoreCreateBinaryStatic(&sem_buffer);
        spawn("high", 10, [&] {
            log("high waits");
            xSemaphoreTake(sem, portMAX_DELAY);
            log("high runs");
        });
        spawn("low", 5, [&] {
            log("low gives");
            xSemaphoreGive(sem);
            log("low after give");
        });
    });
    run_for(sim::ms(5));
    EXPECT_THAT(events, ElementsAre("high waits", "low gives", "high runs", "low after give"));
}

// With the 1 ms tick the stamps imply: a logs at tick 0 and is busy until 1.5 ms, but the tick at
// 1 ms hands over, so b logs at 1. The tick at 2 returns to a, which finishes its last 0.5 ms and
// logs a@2. The pattern repeats until there are six alternating entries.
TEST_F(RtosTest, EqualPrioritiesTakeTurnsAtTickBoundaries) {
    boot([&] {
        for (const char* name : {"a", "b"}) {
            spawn(name, 5, [this, name] {
                for (int i = 0; i < 3; ++i) {
                    log_at(name);
                    // Busy for 1.5 ms: the tick in between hands the core to the other task.
                    cpu().charge(sim::us(1500));
                }
            });
        }
    });
    run_for(sim::ms(20));
    EXPECT_THAT(events, ElementsAre("a@0", "b@1", "a@2", "b@3", "a@4", "b@5"));
}

TEST_F(RtosTest, InterruptsPreemptTasksAndAreHeldOffByMasks) {
    struct Case {
        const char* mask;
        std::function<void()> raise, lower;
        bool held_off;
    };
    // Each case wraps the pend in a different mask. With no mask the interrupt is taken at
    // NVIC_SetPendingIRQ; otherwise it waits until lower() and lands between "still in section"
    // and "after section".
    const Case cases[] = {
        {"none", [] {}, [] {}, false},
        {"basepri 0x14", [] { __set_BASEPRI(0x14); }, [] { __set_BASEPRI(0); }, true},
        {"primask", [] { __disable_irq(); }, [] { __enable_irq(); }, true},
        {"critical section", [] { taskENTER_CRITICAL(); }, [] { taskEXIT_CRITICAL(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        // The fixture's log survives across boots, and boot runs again for each case, so the
        // previous case's entries must go first.
        events.clear();
        boot([&] {
            NVIC_SetVector(kTestIrq, test_irq_handler);
            NVIC_SetPriority(kTestIrq, 5);  // may call the scheduler: held off by BASEPRI 0x14
            NVIC_EnableIRQ(kTestIrq);
            spawn("task", 5, [&] {
                c.raise();
                log("masked section");
                NVIC_SetPendingIRQ(kTestIrq);
                log("still in section");
                c.lower();
                log("after section");
            });
        });
        // Assigned after boot but before run_for, so the handler is in place before the task can
        // pend the line.
        irq_body = [this] { log("irq ipsr=" + std::to_string(__get_IPSR())); };
        run_for(sim::ms(2));
        // 16 + 7, the exception number IPSR reports for kTestIrq.
        const std::string irq = "irq ipsr=" + std::to_string(16 + kTestIrq);
        if (c.held_off) {
            EXPECT_THAT(events, ElementsAre("masked section", "still in section", irq, "after section"));
        } else {
            EXPECT_THAT(events, ElementsAre("masked section", irq, "still in section", "after section"));
        }
    }
}

// Priority 4 is not held off by the critical section, unlike priority 5 earlier, so the interrupt
// runs as soon as it is pended and logs before the task's next line.
TEST_F(RtosTest, UrgentInterruptsRunInsideCriticalSections) {
    boot([&] {
        NVIC_SetVector(kTestIrq, test_irq_handler);
        NVIC_SetPriority(kTestIrq, 4);  // above the mask: must not call the scheduler
        NVIC_EnableIRQ(kTestIrq);
        spawn("task", 5, [&] {
            taskENTER_CRITICAL();
            NVIC_SetPendingIRQ(kTestIrq);
            log("in section");
            taskEXIT_CRITICAL();
        });
    });
    irq_body = [this] { log("irq"); };
    run_for(sim::ms(2));
    EXPECT_THAT(events, ElementsAre("irq", "in section"));
}

// At 2.5 ms, while the priority-1 task spins, the priority-10 line is raised. Its handler pends
// the priority-6 line, which preempts it at once (IPSR 24, outer line still active). The give then
// wakes the priority-20 waiter and sets woken, and portYIELD_FROM_ISR switches to the waiter on
// return, still within tick 2.
TEST_F(RtosTest, InterruptsNestByPriorityAndWakingATaskSwitchesOnExit) {
    // Static so the captureless vector lambda at kTestIrq + 1 can call urgent_body.
    static StaticSemaphore_t buffer;
    static std::function<void()> urgent_body;
    boot([&] {
        sem = xSemaphoreCreateBinaryStatic(&buffer);
        NVIC_SetVector(kTestIrq, test_irq_handler);
        NVIC_SetPriority(kTestIrq, 10);
        NVIC_EnableIRQ(kTestIrq);
        NVIC_SetVector(kTestIrq + 1, [] { urgent_body(); });
        NVIC_SetPriority(kTestIrq + 1, 6);
        NVIC_EnableIRQ(kTestIrq + 1);
        spawn("waiter", 20, [&] {
            xSemaphoreTake(sem, portMAX_DELAY);
            log_at("waiter woken");
        });
        spawn("busy", 1, [&] {
            for (;;)
                cpu().charge(sim::us(100));
        });
    });
    irq_body = [this] {
        log("low enter");
        NVIC_SetPendingIRQ(kTestIrq + 1);  // more urgent: runs at once, inside this handler
        BaseType_t woken = pdFALSE;
        xSemaphoreGiveFromISR(sem, &woken);
        log(std::string("low exit, woken=") + (woken ? "yes" : "no"));
        portYIELD_FROM_ISR(woken);
    };
    urgent_body = [this] {
        log("urgent ipsr=" + std::to_string(__get_IPSR()) +
            " low active=" + std::to_string(NVIC_GetActive(kTestIrq)));
    };
    // Raised from the simulation's own timeline rather than from a task, so it lands in the middle
    // of the busy loop.
    sim().at(sim::us(2500), [this] { cpu().set_pending(sim::soc::kFirstIrq + kTestIrq); });
    run_for(sim::ms(5));
    EXPECT_THAT(events, ElementsAre("low enter", "urgent ipsr=24 low active=1", "low exit, woken=yes",
                                    "waiter woken@2"));
}

// The two priority-8 tasks run first and block in spawn order, then the two priority-3 tasks, and
// the priority-1 giver runs last. Each give readies the best waiter, which preempts the giver and
// logs before the next give: priority first, then blocking order.
TEST_F(RtosTest, WaitersWakeByPriorityThenArrival) {
    static StaticSemaphore_t buffer;
    boot([&] {
        // Maximum 10, initial count 0, so every take blocks until the giver runs.
        sem = xSemaphoreCreateCountingStatic(10, 0, &buffer);
        const std::pair<const char*, UBaseType_t> waiters[] = {
            {"low1", 3}, {"high1", 8}, {"low2", 3}, {"high2", 8}};
        for (const auto& [name, priority] : waiters) {
            spawn(name, priority, [this, name = name] {
                xSemaphoreTake(sem, portMAX_DELAY);
                log(name);
            });
        }
        spawn("giver", 1, [] {
            for (int i = 0; i < 4; ++i)
                xSemaphoreGive(sem);
        });
    });
    run_for(sim::ms(5));
    EXPECT_THAT(events, ElementsAre("high1", "high2", "low1", "low2"));
}

// The tick starts 16 below the 32-bit wrap: 0xFFFFFFF0 is 4294967280, and a 40-tick delay ends at
// 4294967280 + 40 - 2^32 = 24.
TEST_F(RtosTest, TickWrapsAndDelaysAcrossIt) {
    sim::Simulation::Options options;
    boot(
        [&] {
            sim::rtos::set_initial_tick(0xFFFFFFF0u);
            spawn("sleeper", 5, [&] {
                log_at("start");
                TimeOut_t timeout;
                vTaskSetTimeOutState(&timeout);
                vTaskDelay(40);
                log_at("woke");
                TickType_t left = 100;
                // Forty of the 100 ticks have passed across the wrap, so the timeout is not
                // expired and left becomes 60. A non-expired check refreshes the timeout state,
                // which is why the overflow count then reads 1.
                const bool expired = xTaskCheckForTimeOut(&timeout, &left);
                log("overflow=" + std::to_string(timeout.xOverflowCount) +
                    " expired=" + std::to_string(expired) + " left=" + std::to_string(left));
            });
        },
        options);
    run_for(sim::ms(100));
    EXPECT_THAT(events, ElementsAre("start@4294967280", "woke@24", "overflow=1 expired=0 left=60"));
}

// Inside low's suspended region, the give does not switch to high, and 3.5 ms of work leaves the
// tick count at 0 with ticks only pending. xTaskResumeAll replays three ticks and switches to
// high, which logs at 3 before low continues.
TEST_F(RtosTest, SuspendAllDefersSwitchesAndTicks) {
    static StaticSemaphore_t buffer;
    boot([&] {
        sem = xSemaphoreCreateBinaryStatic(&buffer);
        vTaskSuspendAll();  // before the start: allowed, and nestable
        vTaskSuspendAll();
        xTaskResumeAll();
        xTaskResumeAll();
        spawn("high", 10, [&] {
            xSemaphoreTake(sem, portMAX_DELAY);
            log_at("high");
        });
        spawn("low", 5, [&] {
            vTaskSuspendAll();
            // 0 is taskSCHEDULER_SUSPENDED.
            log("state=" + std::to_string(xTaskGetSchedulerState()));
            xSemaphoreGive(sem);
            cpu().charge(sim::us(3500));  // ticks pend meanwhile
            log_at("low still running");
            xTaskResumeAll();
            log_at("low resumed");
        });
    });
    run_for(sim::ms(10));
    EXPECT_THAT(events, ElementsAre("state=0", "low still running@0", "high@3", "low resumed@3"));
}

// In both locked states, a take with a zero timeout returns at once. A take that would wait stops
// the simulation, with a halt reason naming a blocking call.
TEST_F(RtosTest, BlockingWithTheSchedulerLockedHaltsTheChip) {
    static StaticSemaphore_t buffer;
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"suspended", [] { vTaskSuspendAll(); }},
        {"critical section", [] { taskENTER_CRITICAL(); }},
    };
    for (const auto& [name, lock] : cases) {
        SCOPED_TRACE(name);
        boot([&] {
            sem = xSemaphoreCreateBinaryStatic(&buffer);
            spawn("task", 5, [&] {
                lock();
                xSemaphoreTake(sem, 0);  // not blocking: fine
                xSemaphoreTake(sem, 10);
            });
        });
        // run_for reports the halt instead of running out the 5 ms.
        EXPECT_EQ(run_for(sim::ms(5)), sim::StopReason::Halted);
        EXPECT_THAT(sim().halt_reason(), ::testing::HasSubstr("blocking call"));
    }
}

// With MemManage faults enabled through SHCSR, the store to 0x10 enters the handler with IPSR 4
// (the MemManage exception number), MMFAR 16 and MMARVALID set. The simulation then halts with
// reason MemManage.
TEST_F(RtosTest, AFaultInATaskReachesTheFaultHandler) {
    // Static so the captureless vector lambda can call it.
    static std::function<void()> fault_log;
    boot([&] {
        NVIC_SetVector(MemoryManagement_IRQn, [] { fault_log(); });
        mmio_write32(CHIP_SCB_SHCSR, CHIP_SHCSR_MEMFAULTENA);
        spawn("task", 5, [] {
            // Just past address zero, as a field of a null structure would be.
            auto* field = reinterpret_cast<volatile int*>(0x10);
            *field = 1;
        });
    });
    fault_log = [this] {
        log("memmanage ipsr=" + std::to_string(__get_IPSR()) +
            " mmfar=" + std::to_string(mmio_read32(CHIP_SCB_MMFAR)) +
            " valid=" + std::to_string((mmio_read32(CHIP_SCB_CFSR) & CHIP_CFSR_MMARVALID) != 0));
    };
    EXPECT_EQ(run_for(sim::ms(5)), sim::StopReason::Halted);
    EXPECT_EQ(sim().halt_reason(), "MemManage");
    EXPECT_THAT(events, ElementsAre("memmanage ipsr=4 mmfar=16 valid=1"));
}

// Runs the same traced scenario twice and requires identical trace lines. The minimum of 100 lines
// keeps a near-empty trace from passing trivially.
TEST_F(RtosTest, SameSeedGivesTheSameTrace) {
    auto scenario = [this] {
        sim::Simulation::Options options;
        options.trace = true;
        // Static, like q, so irq_body's captureless lambda can reach the queue.
        static StaticQueue_t qbuf;
        static uint8_t storage[4 * sizeof(uint32_t)];
        static QueueHandle_t q;
        boot(
            [&] {
                q = xQueueCreateStatic(4, sizeof(uint32_t), storage, &qbuf);
                NVIC_SetVector(kTestIrq, test_irq_handler);
                NVIC_SetPriority(kTestIrq, 8);
                NVIC_EnableIRQ(kTestIrq);
                for (int i = 0; i < 3; ++i) {
                    // Priorities 5, 6 and 7, spending 300, 600 and 900 µs on each received item.
                    spawn(("worker" + std::to_string(i)).c_str(), 5 + i, [this, i] {
                        for (;;) {
                            uint32_t v;
                            xQueueReceive(q, &v, portMAX_DELAY);
                            cpu().charge(sim::us(300 * (i + 1)));
                        }
                    });
                }
            },
            options);
        irq_body = [] {
            uint32_t v = 1;
            BaseType_t woken = pdFALSE;
            xQueueSendToBackFromISR(q, &v, &woken);
            portYIELD_FROM_ISR(woken);
        };
        // An actor (the world) raises the interrupt at pseudo-random times drawn from the seed.
        sim().spawn("world", [this] {
            for (int i = 0; i < 50; ++i) {
                // Gaps of 100 to 2099 µs drawn from the simulation's generator; fifty of them
                // total at most about 105 ms, inside the 200 ms run.
                sim::wait(sim::us(100 + sim().rng()() % 2000));
                cpu().set_pending(sim::soc::kFirstIrq + kTestIrq);
            }
        });
        run_for(sim::ms(200));
        return sim().trace_lines();
    };
    const auto first = scenario();
    const auto second = scenario();
    EXPECT_GT(first.size(), 100u);
    EXPECT_EQ(first, second);
}

// vTaskDelay(86,400,000) is one day at the 1 ms tick the expected stamp shows. The run lasts one
// second longer, and the whole simulated day must pass in under 500 ms of wall time.
TEST_F(RtosTest, ADaySleepPassesInWellUnderASecond) {
    boot([&] {
        spawn("sleeper", 5, [&] {
            vTaskDelay(24 * 3600 * 1000);
            log_at("woke");
        });
    });
    const auto start = steady_clock::now();
    run_for(sim::seconds(24 * 3600 + 1));
    const auto wall = steady_clock::now() - start;
    EXPECT_THAT(events, ElementsAre("woke@86400000"));
    EXPECT_LT(duration_cast<milliseconds>(wall).count(), 500);
}

// In real mode, a 200-tick delay must end at least 199 ms and less than 260 ms of host time after
// run_for starts.
TEST_F(RtosTest, RealModeFollowsTheWallClock) {
    sim::Simulation::Options options;
    options.mode = sim::TimeMode::Real;
    steady_clock::time_point woke;
    boot(
        [&] {
            spawn("sleeper", 5, [&] {
                vTaskDelay(200);
                woke = steady_clock::now();
            });
        },
        options);
    const auto start = steady_clock::now();
    run_for(sim::ms(250));
    const auto at = duration_cast<microseconds>(woke - start).count();
    // Never early; late only by what a loaded machine adds to a sleep.
    EXPECT_GE(at, 199'000);
    EXPECT_LT(at, 260'000);
}

// deep fills a 1500-byte buffer, so its measured host stack use is at least that and above
// shallow's.
TEST_F(RtosTest, StackUseIsMeasuredOnTheHostStack) {
    TaskHandle_t deep = nullptr;
    boot([&] {
        deep = spawn("deep", 5, [] {
            volatile uint8_t buffer[1500];
            for (auto& byte : buffer)
                byte = 1;
        });
        spawn("shallow", 5, [] {});
    });
    run_for(sim::ms(5));

    std::map<std::string, sim::rtos::HostStackUsage> usage;
    for (const auto& task : sim::rtos::host_stack_usage())
        usage[task.name] = task;
    ASSERT_TRUE(usage.count("deep") && usage.count("shallow"));
    const auto& used = usage["deep"];
    EXPECT_EQ(used.requested, 1024u * sizeof(StackType_t));
    EXPECT_GE(used.used, 1500u);
    EXPECT_LT(usage["shallow"].used, used.used);
    // The scheduler's high-water mark is what the requested stack would have left after that use.
    const size_t left = used.requested > used.used ? used.requested - used.used : 0;
    EXPECT_EQ(uxTaskGetStackHighWaterMark(deep), left / sizeof(StackType_t));
}
