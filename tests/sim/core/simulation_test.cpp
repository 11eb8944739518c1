// The simulation kernel: event order, actors waiting on time and on conditions, jumps of the clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/simulation.h"

using ::testing::ElementsAre;

TEST(Simulation, EventsRunInTimeThenScheduleOrder) {
    sim::Simulation s;
    std::vector<std::string> order;
    // Two events at 5 ms run in the order they were scheduled.
    s.at(sim::ms(5), [&] { order.push_back("b@5"); });
    s.at(sim::ms(1), [&] { order.push_back("a@1"); });
    s.at(sim::ms(5), [&] { order.push_back("c@5"); });
    const auto cancelled = s.at(sim::ms(3), [&] { order.push_back("cancelled"); });
    // A cancelled event never runs.
    s.cancel(cancelled);
    EXPECT_EQ(s.run_until(sim::ms(10)), sim::StopReason::TimeLimit);
    EXPECT_THAT(order, ElementsAre("a@1", "b@5", "c@5"));
    // The clock ends at the limit, not at the last event at 5 ms.
    EXPECT_EQ(s.now(), sim::ms(10));
}

// A timer re-armed far ahead, again and again (as a timeout is on every byte), must not leave the queue
// holding every cancelled one; the events that stay still run once each, in order.
TEST(Simulation, ReArmingATimerKeepsTheQueueSmall) {
    sim::Simulation s;
    std::vector<std::string> order;
    // The first iteration cancels id 0, before any timer has been scheduled.
    sim::Simulation::EventId timer = 0;
    for (int i = 0; i < 100000; ++i) {
        s.cancel(timer);
        timer = s.at(sim::seconds(3600), [&order, i] { order.push_back("timer " + std::to_string(i)); });
        if (i % 25000 == 0)
            s.at(sim::ms(i / 1000), [&order, i] { order.push_back("near " + std::to_string(i)); });
    }
    // After 99999 cancellations the queue still holds fewer than 200 entries.
    EXPECT_LT(s.queue_entries(), 200u);
    EXPECT_EQ(s.run_until(sim::seconds(3601)), sim::StopReason::TimeLimit);
    // Only the last timer survives its re-arming.
    EXPECT_THAT(order, ElementsAre("near 0", "near 25000", "near 50000", "near 75000", "timer 99999"));
}

TEST(Simulation, ActorsWaitOnTimeAndConditions) {
    sim::Simulation s;
    std::vector<std::string> order;
    bool flag = false;
    s.spawn("setter", [&] {
        sim::wait(sim::ms(7));
        flag = true;
        order.push_back("set@" + std::to_string(sim::now() / sim::kMillisecond));
    });
    s.spawn("watcher", [&] {
        // The setter's "set@7" comes before "met" because the watcher wakes only after the flag is
        // set at 7 ms.
        const bool met = sim::wait_until([&] { return flag; }, sim::ms(100));
        order.push_back("met=" + std::to_string(met) + "@" + std::to_string(sim::now() / sim::kMillisecond));
        // A condition that never holds returns false after 3 ms, so the clock reads 10 ms.
        const bool again = sim::wait_until([] { return false; }, sim::ms(3));
        order.push_back("timeout=" + std::to_string(!again) + "@" +
                        std::to_string(sim::now() / sim::kMillisecond));
    });
    // run_actors returns ActorsDone once every spawned actor has finished.
    EXPECT_EQ(s.run_actors(), sim::StopReason::ActorsDone);
    EXPECT_THAT(order, ElementsAre("set@7", "met=1@7", "timeout=1@10"));
}

TEST(Simulation, NothingLeftToDoEndsTheRunAtOnce) {
    sim::Simulation s;
    s.at(sim::seconds(3600), [] {});
    // With no limit, the run ends as Idle once the queue is empty, and the clock is left at the
    // last event's time.
    EXPECT_EQ(s.run_until(sim::kForever), sim::StopReason::Idle);
    EXPECT_EQ(s.now(), sim::seconds(3600));
}

TEST(Simulation, DurationsParse) {
    EXPECT_EQ(sim::parse_duration("250ms"), sim::ms(250));
    // A bare number counts as seconds, and fractional seconds are allowed.
    EXPECT_EQ(sim::parse_duration("10"), sim::seconds(10));
    EXPECT_EQ(sim::parse_duration("1.5s"), sim::ms(1500));
    EXPECT_EQ(sim::parse_duration("2h"), sim::seconds(7200));
    // An unknown unit and empty text both give no duration.
    EXPECT_EQ(sim::parse_duration("12parsecs"), std::nullopt);
    EXPECT_EQ(sim::parse_duration(""), std::nullopt);
}
