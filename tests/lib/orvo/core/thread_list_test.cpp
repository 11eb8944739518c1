// The thread list: every task in the order first seen, vanished tasks dropped, CPU shares per refresh.
#include "kernel_fixture.h"
#include "orvo/core/thread_list.h"

using test::KernelTest;

namespace {

std::vector<std::string> names(OrvoThreadList* list) {
    std::vector<std::string> result;
    for (size_t i = 0; i < orvo_thread_list_size(list); ++i) {
        const OrvoThreadListItem* item = orvo_thread_list_get_at(list, i);
        result.push_back(std::string(item->name) + "/" + item->app_id + "/" + item->state);
    }
    return result;
}

const OrvoThreadListItem* find(OrvoThreadList* list, const std::string& name) {
    for (size_t i = 0; i < orvo_thread_list_size(list); ++i)
        if (name == orvo_thread_list_get_at(list, i)->name) return orvo_thread_list_get_at(list, i);
    return nullptr;
}

}  // namespace

TEST_F(KernelTest, ThreadListFollowsTasksAcrossRefreshes) {
    static std::vector<std::string> first, second, third;
    static float busy_cpu, idle_cpu, shares_without_time;
    static uint32_t stack_size, idle_stack_size;
    boot([] {
        OrvoThreadList* list = orvo_thread_list_alloc();
        OrvoThread* worker = orvo_thread_alloc_ex(
            "Worker", 2048,
            [](void*) -> int32_t {
                orvo_delay_tick(5);
                return 0;
            },
            nullptr);
        orvo_thread_start(worker);
        orvo_thread_enumerate(list);
        first = names(list);
        stack_size = find(list, "Worker")->stack_size;
        idle_stack_size = find(list, "IDLE")->stack_size;

        // Worker ends, Busy appears and takes about 30 of the next 100 ms.
        orvo_thread_join(worker);
        orvo_thread_free(worker);
        OrvoThread* busy = orvo_thread_alloc_ex(
            "Busy", 2048,
            [](void*) -> int32_t {
                for (;;) {
                    orvo_delay_us(3000);
                    orvo_delay_tick(7);
                }
            },
            nullptr);
        orvo_thread_start(busy);
        orvo_delay_tick(10);  // a task's first refresh shows no share: give it one before measuring
        orvo_thread_enumerate(list);
        second = names(list);
        orvo_delay_tick(100);
        orvo_thread_enumerate(list);
        busy_cpu = find(list, "Busy")->cpu;
        idle_cpu = find(list, "IDLE")->cpu;
        // No time between two refreshes: no shares, and no division by zero.
        orvo_thread_enumerate(list);
        shares_without_time = find(list, "Busy")->cpu + find(list, "IDLE")->cpu;
        third = names(list);
        orvo_thread_list_free(list);
    });
    expect_clean_end();
    // A thread that has not run yet is not yet bound to its task: its application is still "system".
    EXPECT_EQ(first,
              (std::vector<std::string>{"Init/driver/Blocked", "Test/driver/Running", "IDLE/system/Ready",
                                        "Tmr Svc/system/Blocked", "Worker/system/Ready"}));
    EXPECT_EQ(stack_size, 2048u);
    EXPECT_EQ(idle_stack_size, 2048u);
    EXPECT_EQ(second,
              (std::vector<std::string>{"Init/driver/Blocked", "Test/driver/Running", "IDLE/system/Ready",
                                        "Tmr Svc/system/Blocked", "Busy/driver/Ready"}));
    EXPECT_NEAR(busy_cpu, 30.0, 3.0);
    EXPECT_NEAR(idle_cpu, 70.0, 3.0);
    EXPECT_EQ(shares_without_time, 0.0f);
    EXPECT_EQ(third, second);
}

TEST_F(KernelTest, ThreadListPositionBeyondTheEndIsFatal) {
    boot([] {
        OrvoThreadList* list = orvo_thread_list_alloc();
        orvo_thread_enumerate(list);
        orvo_thread_list_get_at(list, orvo_thread_list_size(list));
    });
    EXPECT_TRUE(halted());
    EXPECT_FALSE(body_done);
}
