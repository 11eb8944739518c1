// The event loop: level and edge subscriptions, once-only delivery, removal inside callbacks, pending
// callbacks, custom events, stopping; its timers; publish/subscribe.
#include "kernel_fixture.h"
#include "orvo/core/event_loop.h"
#include "orvo/core/event_loop_timer.h"
#include "orvo/core/message_queue.h"
#include "orvo/core/pubsub.h"
#include "orvo/core/semaphore.h"
#include "sim/rtos.h"

using test::KernelTest;
using ::testing::ElementsAre;

namespace {

// Points at the running fixture's events list; the EventLoopTest constructor sets it, so the
// captureless callbacks below can record without a capture, and note() must only run once such a
// fixture exists.
std::vector<std::string>* events_of_test = nullptr;
void note(const std::string& event) {
    events_of_test->push_back(event);
}

// Runs the loop for `ticks`, then stops it.
void run_loop(OrvoEventLoop* loop, uint32_t ticks) {
    // The stopper is a once timer whose context is the loop itself, so its callback can stop that
    // loop after `ticks`. Run then returns and the timer is freed, leaving the loop free of timers
    // for the next call.
    OrvoEventLoopTimer* stopper = orvo_event_loop_timer_alloc(
        loop, [](void* l) { orvo_event_loop_stop(static_cast<OrvoEventLoop*>(l)); },
        OrvoEventLoopTimerTypeOnce, loop);
    orvo_event_loop_timer_start(stopper, ticks);
    // Blocks until the stopper fires; everything ready in the meantime is served in this run.
    orvo_event_loop_run(loop);
    orvo_event_loop_timer_free(stopper);
}

void put(OrvoMessageQueue* queue, uint32_t value) {
    // Waits 0 ticks and ignores the result, so callers keep the number of queued items under the
    // queue's capacity.
    orvo_message_queue_put(queue, &value, 0);
}

uint32_t take(OrvoMessageQueue* queue) {
    // Starts at 0 and the get waits 0 ticks with its result unchecked, so callers only take when a
    // message is known to be queued.
    uint32_t value = 0;
    orvo_message_queue_get(queue, &value, 0);
    return value;
}

class EventLoopTest : public KernelTest {
  protected:
    // Each test gets a fresh fixture, so its notes land in its own list and never in an earlier
    // test's list.
    EventLoopTest() { events_of_test = &events; }
};

}  // namespace

TEST_F(EventLoopTest, LevelSubscriptionsServeOnePerPassEdgeOnesOncePerNotification) {
    boot([] {
        OrvoEventLoop* loop = orvo_event_loop_alloc();
        // Capacity 4 is enough: the level queue holds two messages and the edge queue at most
        // three (10, 11, 12).
        OrvoMessageQueue* level = orvo_message_queue_alloc(4, sizeof(uint32_t));
        OrvoMessageQueue* edge = orvo_message_queue_alloc(4, sizeof(uint32_t));
        put(level, 1);
        put(level, 2);
        put(edge, 10);
        // Present before the subscription: a level subscription sees it, an edge one waits for news.
        orvo_event_loop_subscribe_message_queue(
            loop, level, OrvoEventLoopEventIn,
            [](OrvoEventLoopObject* q, void*) {
                // Takes one message per call, so the queue stays ready until it is empty: the two
                // queued messages give two calls, and the pending callback is served in between.
                note("level " + std::to_string(take(static_cast<OrvoMessageQueue*>(q))));
            },
            nullptr);
        orvo_event_loop_subscribe_message_queue(
            loop, edge, static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventIn | OrvoEventLoopEventFlagEdge),
            [](OrvoEventLoopObject* q, void*) {
                // Never takes a message, so the count grows: 10 and 11 give "2 queued", then 12
                // gives "3 queued". Message 10 alone, present before subscribing, gives no call.
                note("edge, " +
                     std::to_string(orvo_message_queue_get_count(static_cast<OrvoMessageQueue*>(q))) +
                     " queued");
            },
            nullptr);
        // A pending callback runs between the two level deliveries: every ready thing gets its turn.
        orvo_event_loop_pend_callback(
            loop, [](void*) { note("pending"); }, nullptr);
        run_loop(loop, 5);
        // One call per notification, however many messages wait.
        put(edge, 11);
        run_loop(loop, 5);
        put(edge, 12);
        run_loop(loop, 5);
        // Both are unsubscribed before the free, because freeing a loop that still has a
        // subscription is a fatal check.
        orvo_event_loop_unsubscribe(loop, level);
        orvo_event_loop_unsubscribe(loop, edge);
        orvo_event_loop_free(loop);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("level 1", "pending", "level 2", "edge, 2 queued", "edge, 3 queued"));
}

TEST_F(EventLoopTest, ACallbackMayUnsubscribeAndFreeItsOwnObject) {
    boot([] {
        // Static so that the captureless callback can reach the loop.
        static OrvoEventLoop* loop;
        loop = orvo_event_loop_alloc();
        OrvoMessageQueue* queue = orvo_message_queue_alloc(4, sizeof(uint32_t));
        put(queue, 1);
        put(queue, 2);
        orvo_event_loop_subscribe_message_queue(
            loop, queue, OrvoEventLoopEventIn,
            [](OrvoEventLoopObject* q, void*) {
                auto* mq = static_cast<OrvoMessageQueue*>(q);
                note("got " + std::to_string(take(mq)));
                // Unsubscribes before the free. Message 2 is still queued, yet the events show
                // only "got 1", so the loop makes no further delivery for this queue.
                orvo_event_loop_unsubscribe(loop, mq);
                orvo_message_queue_reset(mq);
                orvo_message_queue_free(mq);  // the loop must not touch it after the callback
            },
            nullptr);
        run_loop(loop, 5);
        // Asks about the queue after its memory was freed; the expected answer is "gone".
        note(orvo_event_loop_is_subscribed(loop, queue) ? "still subscribed" : "gone");
        orvo_event_loop_free(loop);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("got 1", "gone"));
}

TEST_F(EventLoopTest, OnceOnlyIsUsedUpOnlyByARealDelivery) {
    boot([] {
        OrvoEventLoop* loop = orvo_event_loop_alloc();
        OrvoSemaphore* semaphore = orvo_semaphore_alloc(5, 0);
        // In plus Once: the subscription ends after its first real delivery.
        const auto once = static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventIn | OrvoEventLoopEventFlagOnce);
        orvo_event_loop_subscribe_semaphore(
            loop, semaphore, once, [](OrvoEventLoopObject*, void*) { note("delivered"); }, nullptr);
        // Notified while not ready (a token came and went): not consumed.
        orvo_semaphore_release(semaphore);
        // The token is taken back at once, so the loop sees a notification while the semaphore is
        // not ready; the expected "kept" shows that this does not use up the once-only
        // subscription.
        orvo_semaphore_acquire(semaphore, 0);
        run_loop(loop, 3);
        note(orvo_event_loop_is_subscribed(loop, semaphore) ? "kept" : "consumed");
        orvo_semaphore_release(semaphore);
        // Two tokens but only one "delivered": the once-only subscription ends after the first
        // delivery.
        orvo_semaphore_release(semaphore);
        run_loop(loop, 3);
        note(orvo_event_loop_is_subscribed(loop, semaphore) ? "kept" : "consumed");
        // Free again: it may be subscribed anew.
        orvo_event_loop_subscribe_semaphore(
            loop, semaphore, once, [](OrvoEventLoopObject*, void*) { note("again"); }, nullptr);
        run_loop(loop, 3);
        orvo_event_loop_free(loop);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("kept", "delivered", "consumed", "again"));
}

TEST_F(EventLoopTest, AnObjectThatStaysReadyDoesNotStarveTimers) {
    boot([] {
        static int served;
        static uint32_t start;
        served = 0;
        start = orvo_get_tick();
        OrvoEventLoop* loop = orvo_event_loop_alloc();
        // Always ready: the callback never takes the token.
        OrvoSemaphore* always = orvo_semaphore_alloc(1, 1);
        orvo_event_loop_subscribe_semaphore(
            loop, always, OrvoEventLoopEventIn,
            [](OrvoEventLoopObject*, void*) {
                ++served;
                // Each delivery spans a tick. Deliveries start at ticks 0 through 10, so the timer
                // due at 10 runs at 11, after 11 deliveries, and is late by that one delivery
                // only.
                orvo_delay_tick(1);  // each delivery takes a tick of work
            },
            nullptr);
        OrvoEventLoopTimer* timer = orvo_event_loop_timer_alloc(
            loop,
            [](void*) {
                // Ticks since start and deliveries so far, which match: one delivery per tick.
                note("timer@" + std::to_string(orvo_get_tick() - start) + " after " + std::to_string(served));
            },
            OrvoEventLoopTimerTypePeriodic, nullptr);
        orvo_event_loop_timer_start(timer, 10);
        // The stopper fires at 35, so only the timer expiries at 10, 20 and 30 fall inside; the
        // one due at 40 never runs.
        run_loop(loop, 35);
        orvo_event_loop_unsubscribe(loop, always);
        orvo_event_loop_timer_free(timer);
        orvo_event_loop_free(loop);
    });
    expect_clean_end();
    // One delivery per pass, then the due timer: it is late by at most the one delivery in progress.
    EXPECT_THAT(events, ElementsAre("timer@11 after 11", "timer@21 after 21", "timer@31 after 31"));
}

TEST_F(EventLoopTest, CustomEventsMergeAndWaitForTheirCallback) {
    boot([] {
        static OrvoEventLoop* loop;
        loop = orvo_event_loop_alloc();
        // The bits 1, 2 and 4 are set from a thread, an interrupt and a thread again. They are
        // ORed, so one callback later gets 1|2|4 = 7.
        orvo_event_loop_set_custom_event(loop, 1);
        test::run_in_interrupt([] { orvo_event_loop_set_custom_event(loop, 2); });
        orvo_event_loop_set_custom_event(loop, 4);
        // With no callback set, the run delivers nothing and the bits are kept for the next run.
        run_loop(loop, 3);  // no callback yet: the bits stay
        orvo_event_loop_set_custom_event_callback(
            loop, [](uint32_t events, void*) { note("custom " + std::to_string(events)); }, nullptr);
        // A single call with the merged value 7, not one call per set.
        run_loop(loop, 3);
        orvo_event_loop_free(loop);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("custom 7"));
}

TEST_F(EventLoopTest, StopWinsOverItsWakeUpAndNothingQueuedIsLost) {
    boot([] {
        OrvoEventLoop* loop = orvo_event_loop_alloc();
        OrvoMessageQueue* queue = orvo_message_queue_alloc(4, sizeof(uint32_t));
        orvo_event_loop_subscribe_message_queue(
            loop, queue, OrvoEventLoopEventIn,
            [](OrvoEventLoopObject* q, void*) {
                note("message " + std::to_string(take(static_cast<OrvoMessageQueue*>(q))));
            },
            nullptr);
        orvo_event_loop_set_custom_event_callback(
            loop, [](uint32_t events, void*) { note("custom " + std::to_string(events)); }, nullptr);
        OrvoEventLoopTimer* timer = orvo_event_loop_timer_alloc(
            loop, [](void*) { note("timer"); }, OrvoEventLoopTimerTypeOnce, nullptr);
        // Everything arrives in the same wake-up as the stop.
        put(queue, 5);
        // Four kinds of work are made ready before the loop runs: a message, a custom bit, a
        // pending callback and a timer due in one tick.
        orvo_event_loop_set_custom_event(loop, 8);
        orvo_event_loop_pend_callback(
            loop, [](void*) { note("pending"); }, nullptr);
        orvo_event_loop_timer_start(timer, 1);
        // Stop is requested before run starts, so the following run returns at once and "stopped"
        // is noted before any delivery.
        orvo_event_loop_stop(loop);
        orvo_event_loop_run(loop);
        note("stopped");
        // Nothing was dropped by the stop: this run serves the message, the pending callback, the
        // custom event and the timer, in that order.
        run_loop(loop, 5);
        orvo_event_loop_unsubscribe(loop, queue);
        orvo_event_loop_timer_free(timer);
        orvo_event_loop_free(loop);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("stopped", "message 5", "pending", "custom 8", "timer"));
}

// Every firmware boot needs a process of its own (the firmware's state is global): one case per test.
struct MisuseCase {
    // Turned into the test name, with every character that is not alphanumeric changed to '_'.
    const char* name;
    // Runs inside a booted firmware and must end on a fatal check before it returns.
    void (*misuse)();
};

const MisuseCase kMisuses[] = {
    {"free with a subscription",
     [] {
         OrvoEventLoop* loop = orvo_event_loop_alloc();
         // The semaphore stays subscribed, so the free that follows is the misuse.
         orvo_event_loop_subscribe_semaphore(
             loop, orvo_semaphore_alloc(1, 0), OrvoEventLoopEventIn, [](OrvoEventLoopObject*, void*) {},
             nullptr);
         orvo_event_loop_free(loop);
     }},
    {"free with a scheduled timer",
     [] {
         OrvoEventLoop* loop = orvo_event_loop_alloc();
         OrvoEventLoopTimer* t = orvo_event_loop_timer_alloc(
             loop, [](void*) {}, OrvoEventLoopTimerTypeOnce, nullptr);
         // Still 100 ticks from expiry when the loop is freed.
         orvo_event_loop_timer_start(t, 100);
         orvo_event_loop_free(loop);
     }},
    {"second loop for the same direction",
     [] {
         OrvoSemaphore* s = orvo_semaphore_alloc(1, 0);
         orvo_event_loop_subscribe_semaphore(
             orvo_event_loop_alloc(), s, OrvoEventLoopEventIn, [](OrvoEventLoopObject*, void*) {}, nullptr);
         // The same semaphore and the same event In, subscribed on a second loop: this second
         // subscribe is the misuse.
         orvo_event_loop_subscribe_semaphore(
             orvo_event_loop_alloc(), s, OrvoEventLoopEventIn, [](OrvoEventLoopObject*, void*) {}, nullptr);
     }},
    {"periodic timer of no length",
     [] {
         OrvoEventLoop* loop = orvo_event_loop_alloc();
         // A period of 0 ticks for a periodic timer is the misuse.
         orvo_event_loop_timer_start(orvo_event_loop_timer_alloc(
                                         loop, [](void*) {}, OrvoEventLoopTimerTypePeriodic, nullptr),
                                     0);
     }},
    {"start after free",
     [] {
         OrvoEventLoop* loop = orvo_event_loop_alloc();
         OrvoEventLoopTimer* t = orvo_event_loop_timer_alloc(
             loop, [](void*) {}, OrvoEventLoopTimerTypeOnce, nullptr);
         orvo_event_loop_timer_free(t);
         // Starting a timer after it was freed is the misuse.
         orvo_event_loop_timer_start(t, 1);
     }},
};

class EventLoopMisuse : public KernelTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(EventLoopMisuse, IsAFatalCheck) {
    boot(GetParam().misuse);
    // Halted, the body never finished, and the log shows the check that failed.
    EXPECT_TRUE(halted());
    EXPECT_FALSE(body_done);
    EXPECT_THAT(log, ::testing::HasSubstr("orvo_check failed"));
}

INSTANTIATE_TEST_SUITE_P(EventLoop, EventLoopMisuse, ::testing::ValuesIn(kMisuses), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

TEST_F(EventLoopTest, TimersFireInOrderOfExpiryThenOfStart) {
    boot([] {
        OrvoEventLoop* loop = orvo_event_loop_alloc();
        static uint32_t start;
        start = orvo_get_tick();
        // Captures only the loop. The inner callback is captureless and gets its name through the
        // context, which is cast back to const char* and only read.
        auto make = [loop](const char* name) {
            return orvo_event_loop_timer_alloc(
                loop,
                [](void* n) {
                    note(std::string(static_cast<const char*>(n)) + "@" +
                         std::to_string(orvo_get_tick() - start));
                },
                OrvoEventLoopTimerTypeOnce, const_cast<char*>(name));
        };
        // Two timers share the expiry 50; b50 is started before c50.
        OrvoEventLoopTimer* timers[] = {make("a100"), make("b50"), make("c50"), make("d-stopped")};
        orvo_event_loop_timer_start(timers[0], 100);
        orvo_event_loop_timer_start(timers[1], 50);
        orvo_event_loop_timer_start(timers[2], 50);
        orvo_event_loop_timer_start(timers[3], 10);
        // Stopped before the loop ran, so d-stopped never fires.
        orvo_event_loop_timer_stop(timers[3]);  // before the loop ever ran
        // The expected "no" shows that a timer that was just started does not report running until
        // the loop has run.
        note(std::string("running right after start: ") +
             (orvo_event_loop_timer_is_running(timers[1]) ? "yes" : "no"));
        // 150 ticks covers the last expiry at 100; b50 fires before c50 because equal expiries run
        // in the order they were started.
        run_loop(loop, 150);
        for (OrvoEventLoopTimer* t : timers)
            orvo_event_loop_timer_free(t);
        orvo_event_loop_free(loop);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("running right after start: no", "b50@50", "c50@50", "a100@100"));
}

TEST_F(EventLoopTest, APeriodicTimerKeepsItsPhaseWhenTheLoopIsLate) {
    boot([] {
        OrvoEventLoop* loop = orvo_event_loop_alloc();
        static uint32_t start;
        static int fired;
        start = orvo_get_tick();
        fired = 0;
        OrvoEventLoopTimer* periodic = orvo_event_loop_timer_alloc(
            loop,
            [](void*) {
                note("tick@" + std::to_string(orvo_get_tick() - start));
                // The first tick at 100 holds the loop until 350. The expiries at 200 and 300 pass
                // unserved and give one late tick at 350. The next tick keeps the phase and comes
                // at 400, not at 450.
                if (++fired == 1) orvo_delay_tick(250);  // the loop is busy past two more periods
            },
            OrvoEventLoopTimerTypePeriodic, nullptr);
        orvo_event_loop_timer_start(periodic, 100);
        run_loop(loop, 450);
        orvo_event_loop_timer_free(periodic);
        orvo_event_loop_free(loop);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("tick@100", "tick@350", "tick@400"));
}

TEST_F(EventLoopTest, ATimerStoppedAfterExpiryDoesNotFireAndOneRestartedInItsCallbackFiresAgain) {
    boot([] {
        static OrvoEventLoop* loop;
        static OrvoEventLoopTimer *victim, *restarter;
        static uint32_t start;
        loop = orvo_event_loop_alloc();
        start = orvo_get_tick();
        victim = orvo_event_loop_timer_alloc(
            loop, [](void*) { note("victim fired"); }, OrvoEventLoopTimerTypeOnce, nullptr);
        restarter = orvo_event_loop_timer_alloc(
            loop,
            [](void*) {
                note("restarter@" + std::to_string(orvo_get_tick() - start));
                // Restarts only on the first call (at 20), giving a second firing at 40; at 40 the
                // elapsed time is not under 30, so the timer stays stopped.
                if (orvo_get_tick() - start < 30) orvo_event_loop_timer_start(restarter, 20);
            },
            OrvoEventLoopTimerTypeOnce, nullptr);
        OrvoEventLoopTimer* blocker = orvo_event_loop_timer_alloc(
            loop,
            [](void*) {
                // Busy from tick 5 to 15, so the victim's expiry at 8 comes while this callback
                // runs; the stop that follows still prevents "victim fired".
                orvo_delay_tick(10);  // the victim expires meanwhile
                orvo_event_loop_timer_stop(victim);
            },
            OrvoEventLoopTimerTypeOnce, nullptr);
        orvo_event_loop_timer_start(blocker, 5);
        orvo_event_loop_timer_start(victim, 8);
        orvo_event_loop_timer_start(restarter, 20);
        run_loop(loop, 80);
        for (OrvoEventLoopTimer* t : {victim, restarter, blocker})
            orvo_event_loop_timer_free(t);
        orvo_event_loop_free(loop);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("restarter@20", "restarter@40"));
}

TEST_F(EventLoopTest, TimersSurviveTheTickWrap) {
    // The tick starts 64 below the wrap, so the first expiry at +40 is before the wrap and the
    // later ones are after it.
    sim::rtos::set_initial_tick(0xFFFFFFC0u);
    boot([] {
        OrvoEventLoop* loop = orvo_event_loop_alloc();
        static uint32_t start;
        start = orvo_get_tick();
        OrvoEventLoopTimer* periodic = orvo_event_loop_timer_alloc(
            loop,
            [](void*) {
                // The elapsed value is an unsigned subtraction, so across the wrap it stays
                // correct: raw 16 minus start 4294967232 wraps to 80, and 4294967232 + 80 is
                // 4294967312, which is 16 after the wrap.
                note("tick@" + std::to_string(orvo_get_tick() - start) + " raw " +
                     std::to_string(orvo_get_tick()));
            },
            OrvoEventLoopTimerTypePeriodic, nullptr);
        orvo_event_loop_timer_start(periodic, 40);
        run_loop(loop, 130);
        orvo_event_loop_timer_free(periodic);
        orvo_event_loop_free(loop);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("tick@40 raw 4294967272", "tick@80 raw 16", "tick@120 raw 56"));
}

TEST_F(EventLoopTest, PublishReachesNewestSubscriberFirst) {
    boot([] {
        OrvoPubSub* hub = orvo_pubsub_alloc();
        auto listener = [](const void* message, void* name) {
            note(std::string(static_cast<const char*>(name)) + " got " + static_cast<const char*>(message));
        };
        // No subscriber yet, so this message reaches nobody and nothing is noted.
        orvo_pubsub_publish(hub, const_cast<char*>("nobody"));
        OrvoPubSubSubscription* a = orvo_pubsub_subscribe(hub, listener, const_cast<char*>("A"));
        orvo_pubsub_subscribe(hub, listener, const_cast<char*>("B"));
        // B subscribed last and is called first.
        orvo_pubsub_publish(hub, const_cast<char*>("one"));
        orvo_pubsub_unsubscribe(hub, a);
        orvo_pubsub_publish(hub, const_cast<char*>("two"));
        // A second unsubscribe of the same subscription halts, so "not reached" is never noted and
        // the list ends with "B got two".
        orvo_pubsub_unsubscribe(hub, a);  // twice: fatal
        note("not reached");
    });
    EXPECT_TRUE(halted());
    EXPECT_THAT(events, ElementsAre("B got one", "A got one", "B got two"));
}
