// Power lost at every flash operation of a scripted life of the store: after each restart, every call that
// completed is there exactly, the call that was cut short left the store as it was before it, and the store
// goes on working.
#include <gmock/gmock.h>

#include <iostream>
#include <map>
#include <optional>

#include "nvm3_fixture.h"

namespace {

using sim::nvm3::Engine;
using sim::nvm3::PowerLost;
using test::Nvm3Test;
using test::pattern;
using test::read_all;

struct State {
    std::map<uint32_t, std::vector<uint8_t>> data;
    std::map<uint32_t, uint32_t> counters;
};

enum class Call { Write, Delete, WriteCounter, Increment, EraseAll, Restart };

struct Step {
    Call call;
    uint32_t key = 0;
    std::vector<uint8_t> value = {};
    uint32_t count = 0;
};

// Writes, overwrites, deletes, counters, enough 1 KiB overwrites for several repacks, a restart and an
// erase of everything.
std::vector<Step> script() {
    std::vector<Step> steps = {
        {Call::Write, 0x10, pattern(32, 1)},
        {Call::Write, 0x11, pattern(200, 2)},
        {Call::Write, 0x10, pattern(32, 3)},
        {Call::WriteCounter, 0x20, {}, 5},
        {Call::Increment, 0x20},
        {Call::Increment, 0x21},
        {Call::Delete, 0x11},
        {Call::Write, 0x12, {}},
    };
    for (uint32_t i = 0; i < 64; ++i) {
        steps.push_back({Call::Write, 0x30 + i % 3, pattern(1000 + i, 10 + i)});
        if (i % 5 == 0) steps.push_back({Call::Increment, 0x20});
        if (i == 10) steps.push_back({Call::Delete, 0x31});
        if (i == 14) steps.push_back({Call::Write, 0x11, pattern(64, 4)});
        if (i == 30) steps.push_back({Call::Restart});
        if (i == 45) steps.push_back({Call::Delete, 0x10});
    }
    steps.push_back({Call::EraseAll});
    steps.push_back({Call::Write, 0x40, pattern(100, 5)});
    steps.push_back({Call::Increment, 0x20});
    steps.push_back({Call::Write, 0x40, pattern(3000, 6)});
    return steps;
}

void apply(const Step& step, State& state) {
    switch (step.call) {
        case Call::Write:
            state.data[step.key] = step.value;
            break;
        case Call::Delete:
            state.data.erase(step.key), state.counters.erase(step.key);
            break;
        case Call::WriteCounter:
            state.counters[step.key] = step.count;
            break;
        case Call::Increment:
            ++state.counters[step.key];
            break;
        case Call::EraseAll:
            state = {};
            break;
        case Call::Restart:
            break;
    }
}

State stored(const Engine& engine) {
    State state;
    for (const Engine::Object& object : engine.objects()) {
        if (object.counter)
            state.counters[object.key] = object.value;
        else
            state.data[object.key] = read_all(engine, object.key);
    }
    return state;
}

// After an erase of everything cut short, each object is either as it was or gone.
bool part_of(const State& left, const State& before) {
    for (const auto& [key, value] : left.data)
        if (!before.data.contains(key) || before.data.at(key) != value) return false;
    for (const auto& [key, value] : left.counters)
        if (!before.counters.contains(key) || before.counters.at(key) != value) return false;
    return true;
}

class PowerCutTest : public Nvm3Test {
  protected:
    // Runs the script on blank flash with the power lost at the `cut`-th flash operation; the step cut
    // short, or nothing when the script completed.
    std::optional<size_t> run_script(uint64_t cut, State& state) {
        wipe();
        repacks_ = 0;
        store = std::make_unique<test::Store>(path);
        store->flash.cut_power_at(cut);
        size_t at = 0;
        try {
            if (store->engine.open() != NVM3_OK) ADD_FAILURE() << "blank flash opens";
            for (const Step& step : steps_) {
                EXPECT_EQ(run(step), NVM3_OK) << "step " << at;
                apply(step, state);
                ++at;
            }
        } catch (const PowerLost&) {
            return at;
        }
        return std::nullopt;
    }

    nvm3_Status_t run(const Step& step) {
        Engine& engine = store->engine;
        switch (step.call) {
            case Call::Write:
                return engine.write(step.key, step.value.data(), step.value.size());
            case Call::Delete:
                return engine.remove(step.key);
            case Call::WriteCounter:
                return engine.write_counter(step.key, step.count);
            case Call::Increment:
                return engine.increment_counter(step.key, nullptr);
            case Call::EraseAll:
                return engine.erase_all();
            case Call::Restart: {
                // A new flash object reads the file, with the cut still as far away.
                repacks_ += store->engine.repacks();
                const uint64_t cut = store->flash.operations_until_cut();
                store = std::make_unique<test::Store>(path);
                store->flash.cut_power_at(cut);
                return store->engine.open();
            }
        }
        return NVM3_ERR_INIT_FAILED;
    }

    // Restarts after the power loss; the power goes again at each flash operation of the recovery until
    // one recovery completes. The number of recoveries cut short.
    int recover() {
        for (int lost = 0; lost < 50; ++lost) {
            store.reset();
            store = std::make_unique<test::Store>(path);
            store->flash.cut_power_at(static_cast<uint64_t>(lost) + 1);
            try {
                EXPECT_EQ(store->engine.open(), NVM3_OK);
                store->flash.cut_power_at(0);
                return lost;
            } catch (const PowerLost&) {
            }
        }
        ADD_FAILURE() << "the recovery never completes";
        return 0;
    }

    const std::vector<Step> steps_ = script();
    uint64_t repacks_ = 0;  // over the script's last run
};

TEST_F(PowerCutTest, NothingCommittedIsLostAtAnyCutPoint) {
    uint64_t cut = 1;
    int cut_recoveries = 0;
    for (;; ++cut) {
        State state;
        const std::optional<size_t> cut_step = run_script(cut, state);
        if (!cut_step) break;
        SCOPED_TRACE("power lost at flash operation " + std::to_string(cut) + ", in step " +
                     std::to_string(*cut_step));
        cut_recoveries += recover();

        const State left = stored(store->engine);
        const bool erasing = *cut_step < steps_.size() && steps_[*cut_step].call == Call::EraseAll;
        if (erasing) {
            EXPECT_TRUE(part_of(left, state)) << "an erase cut short only removes objects";
        } else {
            // The step cut short left everything as it was before it, new objects absent.
            EXPECT_EQ(left.data, state.data);
            EXPECT_EQ(left.counters, state.counters);
        }
        if (HasFailure()) break;

        // The store goes on: a write after the recovery survives the next restart with everything else.
        const std::vector<uint8_t> probe = pattern(300, static_cast<uint32_t>(cut));
        ASSERT_EQ(store->engine.write(0x7777, probe.data(), probe.size()), NVM3_OK);
        Engine& again = reopen();
        EXPECT_EQ(read_all(again, 0x7777), probe);
        State expected = left;
        expected.data[0x7777] = probe;
        EXPECT_EQ(stored(again).data, expected.data);
        EXPECT_EQ(stored(again).counters, expected.counters);
        if (HasFailure()) break;
    }
    std::cout << "power cut at " << cut - 1 << " flash operations (the script takes " << cut - 1 << "); "
              << cut_recoveries << " recoveries cut short as well\n";
    RecordProperty("cut_points", static_cast<int>(cut - 1));
    EXPECT_GT(cut, steps_.size());
    EXPECT_GE(repacks_ + store->engine.repacks(), 4u) << "the script goes through repacks";
}

}  // namespace
