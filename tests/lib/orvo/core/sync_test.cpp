// Synchronisation primitives, kernel time and the critical section: the status mapping, the interrupt rules
// and the scheduler lock.
#include "kernel_fixture.h"
#include "orvo/core/event_flag.h"
#include "orvo/core/kernel.h"
#include "orvo/core/message_queue.h"
#include "orvo/core/mutex.h"
#include "orvo/core/semaphore.h"
#include "orvo/core/stream_buffer.h"

using test::KernelTest;
using ::testing::ElementsAre;

TEST_F(KernelTest, NormalMutexesRefuseTheirOwnerAndRecursiveOnesCount) {
    boot([this] {
        OrvoMutex* normal = orvo_mutex_alloc(OrvoMutexTypeNormal);
        EXPECT_EQ(orvo_mutex_acquire(normal, 0), OrvoStatusOk);
        EXPECT_EQ(orvo_mutex_get_owner(normal), orvo_thread_get_current_id());
        // A normal mutex never admits its owner twice: with no timeout the result is
        // ErrorResource, with a timeout the owner waits the 5 ticks and gets ErrorTimeout.
        EXPECT_EQ(orvo_mutex_acquire(normal, 0), OrvoStatusErrorResource);
        EXPECT_EQ(orvo_mutex_acquire(normal, 5), OrvoStatusErrorTimeout);
        EXPECT_EQ(orvo_mutex_release(normal), OrvoStatusOk);
        // Nobody owns the mutex after the first release, so a second release is refused.
        EXPECT_EQ(orvo_mutex_release(normal), OrvoStatusErrorResource) << "not the owner any more";
        EXPECT_EQ(orvo_mutex_get_owner(normal), nullptr);

        OrvoMutex* recursive = orvo_mutex_alloc(OrvoMutexTypeRecursive);
        EXPECT_EQ(orvo_mutex_acquire(recursive, 0), OrvoStatusOk);
        // Each acquisition of the recursive mutex needs its own release; ownership ends only with
        // the second.
        EXPECT_EQ(orvo_mutex_acquire(recursive, 0), OrvoStatusOk);
        EXPECT_EQ(orvo_mutex_release(recursive), OrvoStatusOk);
        EXPECT_NE(orvo_mutex_get_owner(recursive), nullptr) << "one acquisition is left";
        EXPECT_EQ(orvo_mutex_release(recursive), OrvoStatusOk);
        EXPECT_EQ(orvo_mutex_get_owner(recursive), nullptr);

        // Interrupts cannot take part, but may ask who holds a mutex.
        EXPECT_EQ(orvo_mutex_acquire(normal, 0), OrvoStatusOk);
        // Acquire and release from the interrupt are both refused with the same status, recorded
        // as -6, while the owner query still works.
        test::run_in_interrupt([this, normal] {
            record(std::to_string(orvo_mutex_acquire(normal, 0)));
            record(std::to_string(orvo_mutex_release(normal)));
            // Inside the interrupt the current task handle is still the interrupted Test task,
            // which is the owner.
            record(orvo_mutex_get_owner(normal) == xTaskGetCurrentTaskHandle() ? "held by Test"
                                                                               : "other owner");
        });
        orvo_mutex_release(normal);
        orvo_mutex_free(normal);
        orvo_mutex_free(recursive);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("-6", "-6", "held by Test"));
}

TEST_F(KernelTest, AnUnknownMutexTypeIsAFatalError) {
    // 2 is neither of the two mutex types, and that ends in a fatal error rather than a failed
    // check.
    boot([] { orvo_mutex_alloc(static_cast<OrvoMutexType>(2)); });
    EXPECT_EQ(halt_reason(), "Fatal Error");
}

TEST_F(KernelTest, SemaphoresCountAndMapTheirResults) {
    boot([this] {
        // Each row gives max and initial, then the expected count and space; in every row space is
        // max minus count.
        struct Shape {
            uint32_t max, initial, count, space;
        };
        for (const Shape shape :
             {Shape{1, 1, 1, 0}, Shape{1, 0, 0, 1}, Shape{3, 0, 0, 3}, Shape{3, 2, 2, 1}}) {
            OrvoSemaphore* semaphore = orvo_semaphore_alloc(shape.max, shape.initial);
            EXPECT_EQ(orvo_semaphore_get_count(semaphore), shape.count) << shape.max << "/" << shape.initial;
            EXPECT_EQ(orvo_semaphore_get_space(semaphore), shape.space) << shape.max << "/" << shape.initial;
            orvo_semaphore_free(semaphore);
        }

        OrvoSemaphore* semaphore = orvo_semaphore_alloc(2, 1);
        EXPECT_EQ(orvo_semaphore_acquire(semaphore, 0), OrvoStatusOk);
        // The count is now 0: no timeout gives ErrorResource, a timeout of 10 waits exactly 10
        // ticks and gives ErrorTimeout.
        EXPECT_EQ(orvo_semaphore_acquire(semaphore, 0), OrvoStatusErrorResource);
        const uint32_t start = orvo_get_tick();
        EXPECT_EQ(orvo_semaphore_acquire(semaphore, 10), OrvoStatusErrorTimeout);
        EXPECT_EQ(orvo_get_tick() - start, 10u);
        EXPECT_EQ(orvo_semaphore_release(semaphore), OrvoStatusOk);
        EXPECT_EQ(orvo_semaphore_release(semaphore), OrvoStatusOk);
        // Two releases take the count from 0 to the maximum 2, so a third is refused.
        EXPECT_EQ(orvo_semaphore_release(semaphore), OrvoStatusErrorResource) << "beyond the maximum";

        test::run_in_interrupt([this, semaphore] {
            // With count 2: a timed acquire is refused (-4), an immediate one succeeds (count 1,
            // space 1), and the release brings it back to 2.
            record(std::to_string(orvo_semaphore_acquire(semaphore, 5)));  // an interrupt cannot wait
            record(std::to_string(orvo_semaphore_acquire(semaphore, 0)));
            record(std::to_string(orvo_semaphore_get_count(semaphore)));
            record(std::to_string(orvo_semaphore_get_space(semaphore)));
            record(std::to_string(orvo_semaphore_release(semaphore)));
        });
        EXPECT_EQ(orvo_semaphore_get_count(semaphore), 2u);
        orvo_semaphore_free(semaphore);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("-4", "0", "1", "1", "0"));
}

TEST_F(KernelTest, AnInitialCountAboveTheMaximumIsAFatalCheck) {
    boot([] { orvo_semaphore_alloc(1, 2); });
    EXPECT_EQ(halt_reason(), "orvo_check failed");
}

TEST_F(KernelTest, SemaphoreReleaseWakesAWaitingThread) {
    // Static so that the capture-less thread and interrupt lambdas can reach it.
    static OrvoSemaphore* semaphore;
    boot([this] {
        semaphore = orvo_semaphore_alloc(1, 0);
        OrvoThread* releaser = orvo_thread_alloc_ex(
            "Releaser", 1024,
            [](void*) -> int32_t {
                orvo_delay_tick(15);
                // Released from interrupt context after 15 ticks; the waiting thread wakes then,
                // hence "acquired after 15".
                test::run_in_interrupt([] { orvo_semaphore_release(semaphore); });
                return 0;
            },
            nullptr);
        orvo_thread_start(releaser);
        const uint32_t start = orvo_get_tick();
        EXPECT_EQ(orvo_semaphore_acquire(semaphore, OrvoWaitForever), OrvoStatusOk);
        record("acquired after " + std::to_string(orvo_get_tick() - start));
        orvo_thread_join(releaser);
        orvo_thread_free(releaser);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("acquired after 15"));
}

TEST_F(KernelTest, MessageQueuesCopyInOrderAndMapFullAndEmpty) {
    boot([this] {
        // Two slots of four bytes, one uint32_t each, as the counts and the reset below show.
        OrvoMessageQueue* queue = orvo_message_queue_alloc(2, 4);
        const uint32_t one = 1, two = 2, three = 3;
        EXPECT_EQ(orvo_message_queue_put(queue, &one, 0), OrvoStatusOk);
        EXPECT_EQ(orvo_message_queue_put(queue, &two, 0), OrvoStatusOk);
        // With both slots full, no timeout gives ErrorResource, a timeout waits the full 10 ticks
        // and gives ErrorTimeout.
        EXPECT_EQ(orvo_message_queue_put(queue, &three, 0), OrvoStatusErrorResource);
        uint32_t start = orvo_get_tick();
        EXPECT_EQ(orvo_message_queue_put(queue, &three, 10), OrvoStatusErrorTimeout);
        EXPECT_EQ(orvo_get_tick() - start, 10u);
        EXPECT_EQ(orvo_message_queue_get_count(queue), 2u);
        EXPECT_EQ(orvo_message_queue_get_space(queue), 0u);
        // A null message is a parameter error even on a full queue, so the parameter check comes
        // before the full check.
        EXPECT_EQ(orvo_message_queue_put(queue, nullptr, 0), OrvoStatusErrorParameter);

        uint32_t out = 0;
        // Messages leave in order: 1 comes out first.
        EXPECT_EQ(orvo_message_queue_get(queue, &out, 0), OrvoStatusOk);
        EXPECT_EQ(out, 1u);
        EXPECT_EQ(orvo_message_queue_get(queue, nullptr, 0), OrvoStatusErrorParameter);

        // With 2 still queued: a timed put and a null put are both refused (-4), a plain put of 4
        // fills the queue, the get takes 2 and a reset from the interrupt is refused.
        test::run_in_interrupt([this, queue] {
            const uint32_t four = 4;
            uint32_t got = 0;
            record(std::to_string(orvo_message_queue_put(queue, &four, 5)));    // a timeout: refused
            record(std::to_string(orvo_message_queue_put(queue, nullptr, 0)));  // no message: refused
            record(std::to_string(orvo_message_queue_put(queue, &four, 0)));
            record(std::to_string(orvo_message_queue_get_space(queue)));
            const OrvoStatus status = orvo_message_queue_get(queue, &got, 0);
            record(std::to_string(status) + ":" + std::to_string(got));
            record(std::to_string(orvo_message_queue_reset(queue)));
        });
        EXPECT_EQ(orvo_message_queue_get(queue, &out, 0), OrvoStatusOk);
        EXPECT_EQ(out, 4u) << "the interrupt's message, behind the one it took";
        // Empty now: no timeout gives ErrorResource, a timeout of 7 waits exactly 7 ticks.
        EXPECT_EQ(orvo_message_queue_get(queue, &out, 0), OrvoStatusErrorResource);
        start = orvo_get_tick();
        EXPECT_EQ(orvo_message_queue_get(queue, &out, 7), OrvoStatusErrorTimeout);
        EXPECT_EQ(orvo_get_tick() - start, 7u);

        orvo_message_queue_put(queue, &one, 0);
        // From a thread, reset succeeds and frees both slots.
        EXPECT_EQ(orvo_message_queue_reset(queue), OrvoStatusOk);
        EXPECT_EQ(orvo_message_queue_get_count(queue), 0u);
        EXPECT_EQ(orvo_message_queue_get_space(queue), 2u);
        orvo_message_queue_free(queue);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("-4", "-4", "0", "0", "0:2", "-6"));
}

TEST_F(KernelTest, WithInterruptsMaskedAQueueBehavesAsInAnInterrupt) {
    boot([this] {
        OrvoMessageQueue* queue = orvo_message_queue_alloc(1, 1);
        const uint8_t byte = 9;
        const __OrvoCriticalInfo critical = __orvo_critical_enter();
        // With interrupts masked, the timed put is refused as in an interrupt (-4) instead of
        // waiting, and the plain put still fills the one slot.
        const OrvoStatus with_timeout = orvo_message_queue_put(queue, &byte, 10);
        const OrvoStatus without = orvo_message_queue_put(queue, &byte, 0);
        const uint32_t space = orvo_message_queue_get_space(queue);
        __orvo_critical_exit(critical);
        // Recorded only after the section ends.
        record(std::to_string(with_timeout) + " " + std::to_string(without) + " " + std::to_string(space));
        orvo_message_queue_free(queue);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("-4 0 0"));
}

TEST_F(KernelTest, EventFlagsWaitForAnyOrAllAndMapTheirResults) {
    static OrvoEventFlag* flag;
    boot([this] {
        flag = orvo_event_flag_alloc();
        // set returns the flags after setting.
        EXPECT_EQ(orvo_event_flag_set(flag, 0x800000), 0x800000u) << "bit 23 is the last usable one";
        EXPECT_EQ(orvo_event_flag_set(flag, 0x1), 0x800001u);
        // Only bit 0 of 0x3 is set, so WaitAll fails without and with a timeout.
        EXPECT_EQ(orvo_event_flag_wait(flag, 0x3, OrvoFlagWaitAll, 0), OrvoFlagErrorResource);
        EXPECT_EQ(orvo_event_flag_wait(flag, 0x3, OrvoFlagWaitAll, 5), OrvoFlagErrorTimeout);
        // NoClear leaves the flags as they are; the next WaitAny returns the same value and clears
        // bit 0.
        EXPECT_EQ(orvo_event_flag_wait(flag, 0x3, OrvoFlagWaitAny | OrvoFlagNoClear, 0), 0x800001u);
        EXPECT_EQ(orvo_event_flag_wait(flag, 0x1, OrvoFlagWaitAny, 0), 0x800001u);
        // Bit 0 is already gone, so the value before this clear is 0x800000, and all flags are
        // zero afterwards.
        EXPECT_EQ(orvo_event_flag_clear(flag, 0x800001), 0x800000u) << "the value before clearing";

        // From an interrupt the set is deferred to the timer task, which wakes the waiter.
        OrvoThread* setter = orvo_thread_alloc_ex(
            "Setter", 1024,
            [](void*) -> int32_t {
                orvo_delay_tick(3);
                // The set from the interrupt after 3 ticks satisfies WaitAll 0x6, so the wait
                // returns 6 at 3.
                test::run_in_interrupt([] { orvo_event_flag_set(flag, 0x6); });
                return 0;
            },
            nullptr);
        orvo_thread_start(setter);
        const uint32_t start = orvo_get_tick();
        const uint32_t value = orvo_event_flag_wait(flag, 0x6, OrvoFlagWaitAll, 100);
        record(std::to_string(value) + " at " + std::to_string(orvo_get_tick() - start));
        orvo_thread_join(setter);
        orvo_thread_free(setter);

        // A clear from an interrupt reports the value before it and takes effect on the timer task.
        orvo_event_flag_set(flag, 0x30);
        // Records 48, which is 0x30, the value before the clear.
        test::run_in_interrupt([this] { record(std::to_string(orvo_event_flag_clear(flag, 0x10))); });
        // One tick gives the timer task time to apply the deferred clear, leaving only 0x20.
        orvo_delay_tick(1);
        EXPECT_EQ(orvo_event_flag_wait(flag, 0x30, OrvoFlagWaitAny | OrvoFlagNoClear, 0), 0x20u);
        orvo_event_flag_free(flag);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("6 at 3", "48"));
}

TEST_F(KernelTest, EventFlagsBeyondBit23AreAFatalCheck) {
    // 0x1000000 is bit 24, one past the usable bits.
    boot([] { orvo_event_flag_set(orvo_event_flag_alloc(), 0x1000000); });
    EXPECT_EQ(halt_reason(), "orvo_check failed");
}

TEST_F(KernelTest, StreamBuffersCarryBytesAndReportTheirLevels) {
    boot([this] {
        // 16 bytes of room, a trigger level of 4.
        OrvoStreamBuffer* stream = orvo_stream_buffer_alloc(16, 4);
        const OrvoEventLoopContract& contract = orvo_stream_buffer_event_loop_contract;
        // Empty: the In level is low and the Out level high.
        EXPECT_FALSE(contract.get_level(stream, OrvoEventLoopEventIn));
        EXPECT_TRUE(contract.get_level(stream, OrvoEventLoopEventOut));
        EXPECT_EQ(orvo_stream_buffer_send(stream, "abc", 3, 0), 3u);
        // Below the trigger level a reader is not woken, but the level already shows data.
        EXPECT_TRUE(contract.get_level(stream, OrvoEventLoopEventIn));
        // After 3 bytes, 13 of the 18 fit, filling all 16.
        EXPECT_EQ(orvo_stream_buffer_send(stream, "defghijklmnopqrstu", 18, 0), 13u) << "only the room left";
        EXPECT_FALSE(contract.get_level(stream, OrvoEventLoopEventOut));
        EXPECT_EQ(orvo_stream_buffer_spaces_available(stream), 0u);

        char out[20] = {};
        // 5 bytes leave, 11 stay.
        EXPECT_EQ(orvo_stream_buffer_receive(stream, out, 5, 0), 5u);
        EXPECT_STREQ(out, "abcde");
        test::run_in_interrupt([this, stream] {
            char in_isr[4] = {};
            // From the interrupt nothing waits: 3 bytes "fgh" come out and both bytes of "XY" go
            // in, leaving 11 - 3 + 2 = 10.
            const size_t n = orvo_stream_buffer_receive(stream, in_isr, 3, 100);
            record(std::string(in_isr, n) + " " +
                   std::to_string(orvo_stream_buffer_send(stream, "XY", 2, 100)));
        });
        EXPECT_EQ(orvo_stream_buffer_bytes_available(stream), 10u);
        orvo_stream_buffer_free(stream);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("fgh 2"));
}

TEST_F(KernelTest, QueueAndSemaphoreContractsReportTheirLevels) {
    boot([] {
        OrvoMessageQueue* queue = orvo_message_queue_alloc(1, 1);
        const OrvoEventLoopContract& q = orvo_message_queue_event_loop_contract;
        EXPECT_FALSE(q.get_level(queue, OrvoEventLoopEventIn));
        EXPECT_TRUE(q.get_level(queue, OrvoEventLoopEventOut));
        const uint8_t byte = 1;
        orvo_message_queue_put(queue, &byte, 0);
        // The edge flag is ignored when asking for the level.
        EXPECT_TRUE(q.get_level(
            queue, static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventIn | OrvoEventLoopEventFlagEdge)));
        EXPECT_FALSE(q.get_level(queue, OrvoEventLoopEventOut));

        OrvoSemaphore* semaphore = orvo_semaphore_alloc(1, 1);
        const OrvoEventLoopContract& s = orvo_semaphore_event_loop_contract;
        // A semaphore at its maximum count of 1 shows In high and Out low, since it has no space.
        EXPECT_TRUE(s.get_level(semaphore, OrvoEventLoopEventIn));
        EXPECT_FALSE(s.get_level(semaphore, OrvoEventLoopEventOut));
        // Neither or both directions is no event at all.
        s.get_level(semaphore, OrvoEventLoopEventMask);
    });
    EXPECT_FALSE(body_done);
    EXPECT_EQ(halt_reason(), "Fatal Error");
}

TEST_F(KernelTest, DelaysLastAtLeastTheirTimeAndSpinWhereTheyCannotBlock) {
    boot([this] {
        uint32_t start = orvo_get_tick();
        // At 1000 Hz, 1 ms becomes 2 ticks, so a full tick is always waited; zero delays return at
        // once.
        orvo_delay_ms(1);
        EXPECT_EQ(orvo_get_tick() - start, 2u) << "one tick more than asked";
        start = orvo_get_tick();
        orvo_delay_ms(0);
        orvo_delay_tick(0);
        EXPECT_EQ(orvo_get_tick(), start);

        const sim::Time before = sim::Simulation::current().now();
        // An interrupt cannot block, so delay_ms spins in simulated time: at least 1 ms, less than
        // 10 us over.
        test::run_in_interrupt([] { orvo_delay_ms(1); });
        const sim::Time spun = sim::Simulation::current().now() - before;
        record(spun >= sim::ms(1) && spun < sim::ms(1) + sim::us(10) ? "spun 1 ms"
                                                                     : "spun " + std::to_string(spun));
        EXPECT_EQ(orvo_kernel_get_tick_frequency(), 1000u);
        EXPECT_EQ(orvo_ms_to_ticks(250), 250u);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("spun 1 ms"));
}

TEST_F(KernelTest, DelayingInAnInterruptIsAFatalCheck) {
    // delay_tick does not spin in an interrupt the way delay_ms does: it fails the check.
    boot([] { test::run_in_interrupt([] { orvo_delay_tick(1); }); });
    EXPECT_EQ(halt_reason(), "orvo_check failed");
}

TEST_F(KernelTest, TheSchedulerLockNestsAndANestedPairLeavesItRunning) {
    // Static so that the capture-less thread lambda can reach the fixture's events.
    static std::vector<std::string>* seen;
    seen = &events;
    boot([] {
        EXPECT_TRUE(orvo_kernel_is_running());
        // lock returns the previous lock state: 0 for the outer call, 1 for the nested one.
        const int32_t outer = orvo_kernel_lock();
        const int32_t inner = orvo_kernel_lock();
        EXPECT_EQ(outer, 0);
        EXPECT_EQ(inner, 1);
        EXPECT_FALSE(orvo_kernel_is_running());
        // While locked, a more urgent thread that becomes ready does not run.
        OrvoThread* urgent = orvo_thread_alloc_ex(
            "Urgent", 1024,
            [](void*) -> int32_t {
                seen->push_back("urgent ran");
                return 0;
            },
            nullptr);
        orvo_thread_set_priority(urgent, OrvoThreadPriorityHighest);
        // The highest-priority thread becomes ready but cannot run while the lock is held.
        orvo_thread_start(urgent);
        seen->push_back("still locked");
        // Restoring the inner state keeps the scheduler locked.
        EXPECT_EQ(orvo_kernel_restore_lock(inner), 1);
        EXPECT_FALSE(orvo_kernel_is_running());
        // Unlocking lets Urgent run at once, so "urgent ran" comes before "unlocked".
        EXPECT_EQ(orvo_kernel_restore_lock(outer), 0);
        seen->push_back("unlocked");
        EXPECT_TRUE(orvo_kernel_is_running());
        // 7 is not a lock state this call accepts, so it returns OrvoStatusError.
        EXPECT_EQ(orvo_kernel_restore_lock(7), OrvoStatusError);
        orvo_thread_join(urgent);
        orvo_thread_free(urgent);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("still locked", "urgent ran", "unlocked"));
}

TEST_F(KernelTest, BeforeTheStartTheLockIsRefusedAndCriticalSectionsNest) {
    run_before_scheduler([] {
        // Before the scheduler starts there is no lock to take or restore.
        EXPECT_EQ(orvo_kernel_lock(), OrvoStatusError);
        EXPECT_EQ(orvo_kernel_restore_lock(0), OrvoStatusError);
        EXPECT_FALSE(orvo_kernel_is_irq_or_masked()) << "masking before the start does not count";
        const __OrvoCriticalInfo outer = __orvo_critical_enter();
        const __OrvoCriticalInfo inner = __orvo_critical_enter();
        __orvo_critical_exit(inner);
        // Leaving the inner section does not unmask; only the outer exit brings PRIMASK back to 0.
        EXPECT_EQ(__get_PRIMASK(), 1u) << "still inside the outer section";
        __orvo_critical_exit(outer);
        EXPECT_EQ(__get_PRIMASK(), 0u);
    });
    expect_clean_end();
}

TEST_F(KernelTest, CriticalSectionsHoldOffKernelInterruptsAndNest) {
    boot([this] {
        EXPECT_FALSE(orvo_kernel_is_irq_or_masked());
        const __OrvoCriticalInfo outer = __orvo_critical_enter();
        EXPECT_TRUE(orvo_kernel_is_irq_or_masked());
        const __OrvoCriticalInfo inner = __orvo_critical_enter();
        // Pended now, taken only once the outermost section ends.
        test::run_in_interrupt([this] { record("interrupt"); });
        __orvo_critical_exit(inner);
        record("inner exit");
        __orvo_critical_exit(outer);
        record("outer exit");
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("inner exit", "interrupt", "outer exit"));
}
