// The NVM service on the booted firmware: its start after Wi-Fi, the store's edge cases through the
// service, misuse that halts the chip, a restart with the same state directory, a power loss on the chip,
// and several threads at once.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "device.h"
#include "kernel_fixture.h"
#include "orvo/core/record.h"
#include "services/nvm/nvm.h"
#include "sim/nvm3/instance.h"
#include "sim/nwp/nwp.h"
#include "state_dir.h"

namespace {

using ::testing::HasSubstr;

// Builds a deterministic byte pattern, byte i being (seed * 37 + i * 11) truncated to 8 bits, so
// pattern(3, 2) gives 74, 85, 96. Different seeds give different contents, so a read-back that
// returns another value or another key's data fails its comparison.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(seed * 37 + i * 11);
    return out;
}

// Looks up the record that the NVM service publishes under the name "nvm" and casts it to the
// service's instance type.
Nvm* open_nvm() {
    return static_cast<Nvm*>(orvo_record_open("nvm"));
}

// A device whose flash lives in a directory of this test.
class NvmServiceTest : public test::DeviceTest {
  protected:
    // Boots with `body` on a Kernel thread and runs until it has finished (or `limit` passes).
    void run(std::function<void()> body, sim::Time limit = sim::seconds(30)) {
        // Reset on every call, so this run reports only on its own body.
        done_ = false;
        // The body runs on a device thread. An ASSERT inside it returns only from body, so done_
        // still becomes true afterwards; the failure itself is still recorded by gtest, and
        // first_life checks for it through HasFailure.
        boot_with_thread([this, body = std::move(body)] {
            body();
            done_ = true;
        });
        as_host(
            [this] {
                // The host side waits at most 25 s of simulated time for the body, and the whole
                // run is bounded by `limit`. The extra 20 ms let the last log lines reach the log
                // before tests search it.
                sim::wait_until([this] { return done_; }, sim::seconds(25));
                sim::wait(sim::ms(20));  // the log UART drains
            },
            limit);
        // done_ stays false if the body blocked, the chip halted, or the wait timed out.
        EXPECT_TRUE(done_) << "the body finished";
    }

    // The device's first life in a child process; true when `body` finished on it.
    bool first_life(std::function<void()> body) {
        // The first life runs in a forked child. The device's in-memory state dies with the child,
        // and the parent can then boot again with the same state directory, whose path was fixed
        // before the fork.
        const pid_t child = fork();
        if (child == 0) {
            run(std::move(body));
            // _exit ends the child without running the test framework's teardown or exit handlers.
            // Exit code 0 means the body finished, the chip did not halt and no expectation
            // failed.
            _exit(done_ && !sim().halted() && !HasFailure() ? 0 : 1);
        }
        int status = 0;
        // Returns false if the fork failed (child is -1), if waitpid failed, if the child did not
        // exit normally, or if its exit code was not 0.
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    // The NVM flash file is created inside this directory, as the first test checks, and the
    // restart tests reuse it.
    test::NwpStateDir state_dir_{"nvm"};
    bool done_ = false;
};

TEST_F(NvmServiceTest, StartsAfterWifiAndPublishesTheRecord) {
    run([] {
        Nvm* nvm = open_nvm();
        ASSERT_NE(nvm, nullptr);
        EXPECT_NE(nvm->lock, nullptr);
    });
    const std::string log = this->log();
    // Matches the exact log line, including its colour escape sequence and CRLF ending.
    const size_t init_ok = log.find("[I][Nvm] \x1b[0mInit OK\r\n");
    ASSERT_NE(init_ok, std::string::npos) << log;
    // count_in_log counts occurrences, so this asserts that the service initialised exactly once.
    EXPECT_EQ(count_in_log("[Nvm] \x1b[0mInit OK"), 1u);
    EXPECT_TRUE(std::filesystem::exists(state_dir_.file(sim::nvm3::kFlashFileName)));
}

TEST_F(NvmServiceTest, TheEdgeCasesOfTheService) {
    struct EdgeCase {
        const char* name;
        // A plain function pointer, so every case below must be a lambda without captures.
        bool (*holds)(Nvm*);
    };
    // The cases run in this order against one store in one boot, and later cases depend on earlier
    // ones. For example, "a counter is not data" uses key 0x10012, counted by the third case, and
    // key 0x10010, written by the first case.
    static const EdgeCase cases[] = {
        {"exists with a null length still reports presence",
         [](Nvm* nvm) {
             const uint8_t one = 1;
             size_t size = 0;
             // A one-byte write. Presence must be reported both with a null size pointer and with
             // a real one, and the real one must receive size 1.
             return nvm_write(nvm, 0x10010, &one, 1) && nvm_exists(nvm, 0x10010, nullptr) &&
                    nvm_exists(nvm, 0x10010, &size) && size == 1;
         }},
        {"a key never written reads false",
         [](Nvm* nvm) {
             // The buffer is pre-filled with 9, so buffer[0] == 9 at the end shows that the failed
             // reads left it untouched.
             uint8_t buffer[4] = {9, 9, 9, 9};
             uint32_t value = 0;
             // Every accessor fails on a missing key, including the delete.
             return !nvm_exists(nvm, 0x10011, nullptr) && !nvm_read(nvm, 0x10011, buffer, 4) &&
                    !nvm_read_partial(nvm, 0x10011, buffer, 0, 4) &&
                    !nvm_read_counter(nvm, 0x10011, &value) && !nvm_delete(nvm, 0x10011) && buffer[0] == 9;
         }},
        {"a fresh counter's increment returns the incremented value",
         [](Nvm* nvm) {
             uint32_t first = 0, second = 0, read = 0;
             // A counter that was never written starts from 0, so the first increment returns 1
             // and the second returns 2.
             return nvm_increment_counter(nvm, 0x10012, &first) && first == 1 &&
                    nvm_increment_counter(nvm, 0x10012, &second) && second == 2 &&
                    nvm_read_counter(nvm, 0x10012, &read) && read == 2;
         }},
        {"a written counter counts on from its value",
         [](Nvm* nvm) {
             uint32_t value = 0;
             // Counting goes 5 to 6. The final increment passes nullptr for the result, which must
             // be accepted, and it leaves the counter at 7 unread.
             return nvm_write_counter(nvm, 0x10013, 5) && nvm_increment_counter(nvm, 0x10013, &value) &&
                    value == 6 && nvm_increment_counter(nvm, 0x10013, nullptr);
         }},
        {"a short read gives the first bytes, a partial one those from the offset",
         [](Nvm* nvm) {
             // The value is 20 bytes long. The partial read at offset 17 with length 3 ends
             // exactly at byte 20.
             const std::vector<uint8_t> value = pattern(20, 1);
             uint8_t head[4] = {}, middle[3] = {};
             // A read asking for fewer bytes than stored still succeeds and gives the leading
             // bytes.
             return nvm_write(nvm, 0x87501, value.data(), value.size()) && nvm_read(nvm, 0x87501, head, 4) &&
                    std::equal(head, head + 4, value.begin()) &&
                    nvm_read_partial(nvm, 0x87501, middle, 17, 3) &&
                    std::equal(middle, middle + 3, value.begin() + 17);
         }},
        {"a counter is not data and data is not a counter",
         [](Nvm* nvm) {
             uint8_t buffer[4] = {};
             uint32_t value = 0;
             // 0x10012 holds a counter from the third case and 0x10010 holds data from the first,
             // so reading or incrementing either with the wrong kind of call must fail.
             return !nvm_read(nvm, 0x10012, buffer, 4) && !nvm_read_counter(nvm, 0x10010, &value) &&
                    !nvm_increment_counter(nvm, 0x10010, &value);
         }},
        {"the bond record of 116 bytes is read back whole",
         [](Nvm* nvm) {
             // The size that nvm_exists reports is used as the read length, so a wrong size would
             // fail the read or the comparison.
             const std::vector<uint8_t> bond = pattern(116, 2);
             std::vector<uint8_t> back(116);
             size_t size = 0;
             return nvm_write(nvm, NvmKeyBlePairingData, bond.data(), 116) &&
                    nvm_exists(nvm, NvmKeyBlePairingData, &size) && size == 116 &&
                    nvm_read(nvm, NvmKeyBlePairingData, back.data(), size) && back == bond;
         }},
        {"a deleted object is gone",
         [](Nvm* nvm) { return nvm_delete(nvm, 0x10010) && !nvm_exists(nvm, 0x10010, nullptr); }},
        {"after erase-all no key exists",
         [](Nvm* nvm) {
             // 0x10010 is already gone after the delete case, so only the keys still present are
             // checked.
             if (!nvm_erase_all(nvm)) return false;
             for (uint32_t key : {0x10012u, 0x10013u, 0x87501u, static_cast<uint32_t>(NvmKeyBlePairingData)})
                 if (nvm_exists(nvm, key, nullptr)) return false;
             return true;
         }},
    };
    // Collects the names of failing cases, so one failure does not hide the others and the report
    // shows which cases failed.
    std::vector<std::string> failed;
    run([&] {
        Nvm* nvm = open_nvm();
        for (const EdgeCase& c : cases)
            if (!c.holds(nvm)) failed.push_back(c.name);
    });
    EXPECT_THAT(failed, ::testing::IsEmpty());
}

TEST_F(NvmServiceTest, AWriteTakesTheFlashsTime) {
    sim::Time small = 0, large = 0;
    run([&] {
        Nvm* nvm = open_nvm();
        const std::vector<uint8_t> value = pattern(1024, 3);
        // sim::now() is simulated time read on the device thread, so each difference is how long
        // that write call blocked.
        sim::Time start = sim::now();
        ASSERT_TRUE(nvm_write(nvm, 0x10020, value.data(), 32));
        small = sim::now() - start;
        start = sim::now();
        ASSERT_TRUE(nvm_write(nvm, 0x10021, value.data(), 1024));
        large = sim::now() - start;
    });
    // 12 and 260 words of 20 us each.
    EXPECT_GE(small, sim::us(12 * 20));
    // Each duration must lie at or above the programming time and less than 100 us past it: small
    // within [240 us, 340 us), large within [5200 us, 5300 us).
    EXPECT_LT(small, sim::us(12 * 20 + 100));
    EXPECT_GE(large, sim::us(260 * 20));
    EXPECT_LT(large, sim::us(260 * 20 + 100));
}

TEST_F(NvmServiceTest, ObjectsAndCountersSurviveARestartWithTheSameStateDirectory) {
    // Keys of the second user range: the Matter data's range belongs to the Matter store running beside.
    const std::vector<uint8_t> bond = pattern(116, 4), map = pattern(510, 5);
    // Key 0x88500 is written twice with different contents, so after the restart the second value,
    // `map`, must be the one read back.
    ASSERT_TRUE(first_life([&] {
        Nvm* nvm = open_nvm();
        ASSERT_TRUE(nvm_write(nvm, NvmKeyBlePairingData, bond.data(), bond.size()));
        // The temporary vector lives until the end of the full expression, so its data stays valid
        // for the whole write.
        ASSERT_TRUE(nvm_write(nvm, 0x88500, pattern(510, 6).data(), 510));
        ASSERT_TRUE(nvm_write(nvm, 0x88500, map.data(), map.size()));
        // Counter 9 plus one increment gives the 10 expected after the restart.
        ASSERT_TRUE(nvm_write_counter(nvm, 0x88400, 9));
        ASSERT_TRUE(nvm_increment_counter(nvm, 0x88400, nullptr));
        // 12 bytes include the string's terminating zero. The object is deleted at once, so the
        // second life must not find it.
        ASSERT_TRUE(nvm_write(nvm, 0x10000, "Hello World", 12));
        ASSERT_TRUE(nvm_delete(nvm, 0x10000));
    }));
    // Runs in the parent process, which boots a fresh device on the state directory the child left
    // behind.
    run([&] {
        Nvm* nvm = open_nvm();
        // `back` is sized for the larger object. Only its first 116 bytes are compared for the
        // bond record.
        std::vector<uint8_t> back(510);
        size_t size = 0;
        ASSERT_TRUE(nvm_exists(nvm, NvmKeyBlePairingData, &size));
        EXPECT_EQ(size, 116u);
        ASSERT_TRUE(nvm_read(nvm, NvmKeyBlePairingData, back.data(), 116));
        EXPECT_TRUE(std::equal(bond.begin(), bond.end(), back.begin()));
        ASSERT_TRUE(nvm_read(nvm, 0x88500, back.data(), 510));
        EXPECT_EQ(back, map);
        uint32_t value = 0;
        ASSERT_TRUE(nvm_read_counter(nvm, 0x88400, &value));
        EXPECT_EQ(value, 10u);
        EXPECT_FALSE(nvm_exists(nvm, 0x10000, nullptr));
    });
}

TEST_F(NvmServiceTest, APowerLossHaltsTheChipAndTheInterruptedWriteLeavesThePreviousValue) {
    const std::vector<uint8_t> before = pattern(300, 7), after = pattern(300, 8);
    // The chip is expected to halt in the child, which leaves the parent free to boot a new device
    // afterwards.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool wrote_first = false, returned = false;
        // Uses boot_with_thread directly rather than run, because this body is not expected to
        // finish.
        boot_with_thread([&] {
            Nvm* nvm = open_nvm();
            wrote_first =
                nvm_write(nvm, 0x10030, before.data(), before.size()) && nvm_write_counter(nvm, 0x10031, 3);
            // The supply drops while the data of the next write is programmed.
            sim::nvm3::default_instance().flash.cut_power_at(2);
            // This call is not expected to return, so `returned` must still be false when the
            // child checks its results.
            nvm_write(nvm, 0x10030, after.data(), after.size());
            returned = true;
        });
        sim().run_for(sim::seconds(5));
        // Passes only if both earlier writes succeeded, the interrupted write never returned, and
        // the chip halted with the reason "power lost".
        const bool ok = wrote_first && !returned && sim().halted() && sim().halt_reason() == "power lost";
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the chip halted in the write";
    // The next boot reads from the same flash. The 300-byte object must still hold `before`, the
    // counter must still be 3, and the store must accept and return the new value normally.
    run([&] {
        Nvm* nvm = open_nvm();
        std::vector<uint8_t> back(300);
        ASSERT_TRUE(nvm_read(nvm, 0x10030, back.data(), back.size()));
        EXPECT_EQ(back, before);
        uint32_t value = 0;
        ASSERT_TRUE(nvm_read_counter(nvm, 0x10031, &value));
        EXPECT_EQ(value, 3u);
        ASSERT_TRUE(nvm_write(nvm, 0x10030, after.data(), after.size()));
        ASSERT_TRUE(nvm_read(nvm, 0x10030, back.data(), back.size()));
        EXPECT_EQ(back, after);
    });
}

// Threads of three priorities write their own objects, read them back and increment one shared counter,
// with enough traffic for repacks in between: the lock serialises it all (the store halts the chip if two
// calls ever meet inside it).
TEST_F(NvmServiceTest, ConcurrentThreadsStayConsistent) {
    constexpr int kThreads = 3;
    constexpr int kRounds = 40;
    struct Worker {
        int index;
        int mismatches = 0;
        int failures = 0;
        bool finished = false;
    };
    // Static, because the thread function is a lambda without captures and reaches its worker only
    // through the context pointer &workers[i].
    static Worker workers[kThreads] = {{0}, {1}, {2}};
    // Filled on the device thread and checked by the host after run returns.
    uint32_t shared = 0;
    uint64_t repacks = 0;
    run(
        [&] {
            static const OrvoThreadPriority priorities[kThreads] = {
                OrvoThreadPriorityLow, OrvoThreadPriorityNormal, OrvoThreadPriorityHigh};
            OrvoThread* threads[kThreads];
            for (int i = 0; i < kThreads; ++i) {
                threads[i] = orvo_thread_alloc_ex(
                    "NvmWorker", 4096,
                    [](void* context) -> int32_t {
                        auto* worker = static_cast<Worker*>(context);
                        Nvm* nvm = open_nvm();
                        for (int round = 0; round < kRounds; ++round) {
                            // Worker i uses keys 0x10100 + i*8 up to + i*8 + 3, cycling through
                            // them by round. Worker 2 in round 5 writes 0x10111. The spacing of 8
                            // keeps the workers' keys from overlapping.
                            const uint32_t key =
                                0x10100 + static_cast<uint32_t>(worker->index * 8 + round % 4);
                            // Workers write 700, 800 and 900 bytes respectively. The seed changes
                            // every round, so each write replaces the previous contents of its key
                            // with new data.
                            const std::vector<uint8_t> value =
                                pattern(700 + static_cast<size_t>(worker->index) * 100,
                                        static_cast<uint32_t>(worker->index * 1000 + round));
                            std::vector<uint8_t> back(value.size());
                            if (!nvm_write(nvm, key, value.data(), value.size())) ++worker->failures;
                            // A failed read and a wrong read both count as a mismatch.
                            if (!nvm_read(nvm, key, back.data(), back.size()) || back != value)
                                ++worker->mismatches;
                            // Every round of every worker increments the one shared counter, so 3
                            // × 40 = 120 is expected at the end.
                            if (!nvm_increment_counter(nvm, 0x10200, nullptr)) ++worker->failures;
                            // Sleeps of 1, 2 and 3 ms let the lower-priority threads get their
                            // turns.
                            orvo_delay_ms(static_cast<uint32_t>(1 + worker->index));
                        }
                        worker->finished = true;
                        return 0;
                    },
                    &workers[i]);
                // The priority is set before the thread starts.
                orvo_thread_set_priority(threads[i], priorities[i]);
                orvo_thread_start(threads[i]);
            }
            // Every worker is joined before the shared counter is read, so the total includes
            // every increment.
            for (OrvoThread* thread : threads) {
                orvo_thread_join(thread);
                orvo_thread_free(thread);
            }
            Nvm* nvm = open_nvm();
            // The return value is ignored. If the read fails, shared stays 0 and the check against
            // 120 fails.
            nvm_read_counter(nvm, 0x10200, &shared);
            // The simulated store's engine counts its repacks. The test requires more than 3, so
            // that the writes ran while repacks were happening.
            repacks = sim::nvm3::default_instance().engine.repacks();
        },
        sim::seconds(60));
    for (const Worker& worker : workers) {
        EXPECT_TRUE(worker.finished);
        EXPECT_EQ(worker.failures, 0) << "worker " << worker.index;
        EXPECT_EQ(worker.mismatches, 0) << "worker " << worker.index;
    }
    EXPECT_EQ(shared, static_cast<uint32_t>(kThreads * kRounds)) << "no increment lost";
    EXPECT_GT(repacks, 3u);
}

// Calls that break the service's rules halt the chip.
struct MisuseCase {
    const char* name;
    void (*call)(Nvm* nvm);
};

// Lets gtest print a case by its name instead of by its raw bytes.
void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class NvmMisuseTest : public NvmServiceTest, public ::testing::WithParamInterface<MisuseCase> {};

// boot_with_thread is used directly because each call is expected to halt the chip instead of
// returning.
TEST_P(NvmMisuseTest, HaltsTheChip) {
    boot_with_thread([] {
        Nvm* nvm = open_nvm();
        GetParam().call(nvm);
    });
    sim().run_for(sim::seconds(5));
    ASSERT_TRUE(sim().halted());
    // Every case must halt the chip through the same check failure.
    EXPECT_EQ(sim().halt_reason(), "orvo_check failed");
}

INSTANTIATE_TEST_SUITE_P(
    Nvm, NvmMisuseTest,
    ::testing::Values(MisuseCase{"NullInstance", [](Nvm*) { nvm_exists(nullptr, 1, nullptr); }},
                      MisuseCase{"ReadIntoNull", [](Nvm* nvm) { nvm_read(nvm, 1, nullptr, 4); }},
                      MisuseCase{"PartialReadIntoNull",
                                 [](Nvm* nvm) { nvm_read_partial(nvm, 1, nullptr, 0, 4); }},
                      MisuseCase{"WriteFromNull", [](Nvm* nvm) { nvm_write(nvm, 1, nullptr, 4); }},
                      MisuseCase{"CounterIntoNull", [](Nvm* nvm) { nvm_read_counter(nvm, 1, nullptr); }},
                      MisuseCase{"StartedTwice", [](Nvm*) { nvm_on_system_start(); }},
                      MisuseCase{"CalledFromAnInterrupt",
                                 [](Nvm* nvm) {
                                     // A static local is initialised only once, at the first call.
                                     // Assigning it on every call keeps it current, so the
                                     // capture-less interrupt lambda uses this boot's instance.
                                     static Nvm* instance = nvm;
                                     instance = nvm;
                                     test::run_in_interrupt([] { nvm_delete(instance, 1); });
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
