// The record registry: waiting for a name, many openers, null data, copied names and the misuses.
#include <cstring>

#include "kernel_fixture.h"
#include "orvo/core/record.h"

using test::KernelTest;
using ::testing::ElementsAre;

namespace {

// Points at the fixture's event log so that the capture-less opener can append to it; each test
// that starts opener threads sets it before calling boot.
std::vector<std::string>* seen;
// Only its address matters: openers compare the pointer they get against &payload, and the value 7
// is never read.
int payload = 7;

// Thread body whose context is the record name: it blocks in orvo_record_open until that name
// exists, logs its task name, whether it got &payload and the tick, then closes once to balance
// its open.
int32_t opener(void* context) {
    const char* name = static_cast<const char*>(context);
    void* data = orvo_record_open(name);
    // The tick is read after open returns, so it shows when the create released the thread, not
    // when the thread started.
    seen->push_back(std::string(pcTaskGetName(xTaskGetCurrentTaskHandle())) + " got " +
                    (data == &payload ? "payload" : "other") + " at " + std::to_string(orvo_get_tick()));
    orvo_record_close(name);
    return 0;
}

}  // namespace

TEST_F(KernelTest, OpenersWaitForTheCreateAndAllWakeOnIt) {
    seen = &events;
    boot([] {
        // The buffer is static, so the pointer handed to both threads stays valid for as long as
        // they run.
        static char name[] = "input";
        OrvoThread* first = orvo_thread_alloc_ex("First", 1024, opener, name);
        OrvoThread* second = orvo_thread_alloc_ex("Second", 1024, opener, name);
        orvo_thread_start(first);
        orvo_thread_start(second);
        // Both openers start and block on the missing name during these 20 ticks; the create
        // follows at tick 20, which is why every line reports 20.
        orvo_delay_tick(20);
        seen->push_back("create at " + std::to_string(orvo_get_tick()));
        // Created from a literal rather than from name, so the waiters are matched by text, not by
        // pointer.
        orvo_record_create("input", &payload);
        // Opening a created record does not wait.
        seen->push_back(std::string("open again: ") +
                        (orvo_record_open("input") == &payload ? "payload" : "other"));
        // Joining holds the body open until both openers have logged; by the expected order they
        // run only after this thread logs its reopen, First before Second.
        orvo_thread_join(first);
        orvo_thread_join(second);
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("create at 20", "open again: payload", "First got payload at 20",
                                    "Second got payload at 20"));
}

TEST_F(KernelTest, ARecordWithNullDataIsReadyAndNamesAreCopied) {
    boot([this] {
        orvo_record_create("network", nullptr);
        const uint32_t start = orvo_get_tick();
        // A null data pointer still counts as created: open returns nullptr at once instead of
        // waiting, which the unchanged tick confirms.
        EXPECT_EQ(orvo_record_open("network"), nullptr);
        EXPECT_EQ(orvo_get_tick(), start);

        // The registry keeps its own copy of the name: the caller's buffer may be reused.
        char buffer[16];
        strcpy(buffer, "status_lights");
        orvo_record_create(buffer, &payload);
        // The buffer is overwritten after create, yet the open below still finds the record by its
        // first text.
        strcpy(buffer, "overwritten!");
        EXPECT_EQ(orvo_record_open("status_lights"), &payload);
        orvo_record_close("status_lights");
        record("done");
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("done"));
}

TEST_F(KernelTest, ManyPendingNamesKeepTheirWaitersWhileTheRegistryGrows) {
    seen = &events;
    boot([] {
        // Openers wait on entries while many more names are inserted: their entries must stay put.
        static char names[4][8] = {"a0", "a1", "a2", "a3"};
        OrvoThread* threads[4];
        for (int i = 0; i < 4; i++) {
            threads[i] = orvo_thread_alloc_ex("Opener", 1024, opener, names[i]);
            orvo_thread_start(threads[i]);
        }
        orvo_delay_tick(1);
        for (int i = 0; i < 200; i++)
            orvo_record_create(("filler" + std::to_string(i)).c_str(), &payload);
        for (int i = 0; i < 4; i++)
            orvo_record_create(names[i], &payload);
        for (OrvoThread* thread : threads)
            orvo_thread_join(thread);
    });
    expect_clean_end();
    EXPECT_EQ(events.size(), 4u);
    for (const std::string& event : events)
        EXPECT_EQ(event, "Opener got payload at 1");
}

// One misuse case: name becomes the gtest case name, misuse is a capture-less body handed to boot
// that must trip a check.
struct RecordMisuse {
    const char* name;
    void (*misuse)();
};

void PrintTo(const RecordMisuse& c, std::ostream* os) {
    *os << c.name;
}

class RecordMisuseTest : public KernelTest, public ::testing::WithParamInterface<RecordMisuse> {};

TEST_P(RecordMisuseTest, IsAFatalCheck) {
    // body_done staying false shows the body never returned; every case halts with the generic
    // check message.
    boot(GetParam().misuse);
    EXPECT_FALSE(body_done);
    EXPECT_EQ(halt_reason(), "orvo_check failed");
}

INSTANTIATE_TEST_SUITE_P(Record, RecordMisuseTest,
                         ::testing::Values(RecordMisuse{"CreateTwice",
                                                        [] {
                                                            orvo_record_create("cli", &payload);
                                                            orvo_record_create("cli", &payload);
                                                        }},
                                           RecordMisuse{"CreateTwiceWithNullData",
                                                        [] {
                                                            // A record with null data still occupies its name,
                                                            // so creating it again is a misuse as well.
                                                            orvo_record_create("network", nullptr);
                                                            orvo_record_create("network", &payload);
                                                        }},
                                           RecordMisuse{"CloseUnknown", [] { orvo_record_close("nobody"); }},
                                           RecordMisuse{"NullName", [] { orvo_record_open(nullptr); }}),
                         [](const auto& info) { return std::string(info.param.name); });
