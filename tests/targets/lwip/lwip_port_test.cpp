// lwIP's operating-system layer on the Kernel: mailboxes in virtual time, the protection lock, threads that
// clean up after themselves, and the fatal ends of misuse; then the stack itself started by the hook.
#include <string>

#include "kernel_fixture.h"
#include "lwip/sys.h"
#include "lwip/tcpip.h"
#include "network.h"
#include "orvo/core/kernel.h"
#include "orvo/core/memmgr.h"
#include "orvo/core/record.h"
#include "orvo/core/semaphore.h"
#include "orvo_hal_random.h"

using test::KernelTest;

namespace {

struct Fetch {
    u32_t result;
    void* msg;
    uint32_t waited;
};

Fetch fetch(sys_mbox_t* mbox, u32_t timeout) {
    Fetch f{0, reinterpret_cast<void*>(0x1), 0};
    const uint32_t start = orvo_get_tick();
    f.result = sys_arch_mbox_fetch(mbox, &f.msg, timeout);
    f.waited = orvo_get_tick() - start;
    return f;
}

int marker_a, marker_b;

}  // namespace

TEST_F(KernelTest, MailboxFetchTimesOutInVirtualTimeAndTakesMessagesInOrder) {
    static Fetch timed_out, first, second;
    static err_t third_post;
    static u32_t empty, dummy_take;
    boot([] {
        sys_init();
        sys_mbox_t mbox;
        ASSERT_EQ(sys_mbox_new(&mbox, 2), ERR_OK);
        timed_out = fetch(&mbox, 30);

        ASSERT_EQ(sys_mbox_trypost(&mbox, &marker_a), ERR_OK);
        ASSERT_EQ(sys_mbox_trypost(&mbox, &marker_b), ERR_OK);
        third_post = sys_mbox_trypost(&mbox, &marker_a);
        first = fetch(&mbox, 30);
        second = fetch(&mbox, 30);
        empty = sys_arch_mbox_tryfetch(&mbox, nullptr);

        // A message taken with a null destination is consumed all the same.
        sys_mbox_post(&mbox, &marker_a);
        sys_mbox_post(&mbox, &marker_b);
        dummy_take = sys_arch_mbox_fetch(&mbox, nullptr, 10);
        second = fetch(&mbox, 10);
        sys_mbox_free(&mbox);
        EXPECT_FALSE(sys_mbox_valid(&mbox));
    });
    expect_clean_end();
    EXPECT_EQ(timed_out.result, 0xFFFFFFFFu);
    EXPECT_EQ(timed_out.msg, nullptr);
    EXPECT_GE(timed_out.waited, 30u);
    EXPECT_LE(timed_out.waited, 31u);
    EXPECT_EQ(third_post, ERR_MEM);
    EXPECT_EQ(first.result, 1u);
    EXPECT_EQ(first.msg, &marker_a);
    EXPECT_EQ(empty, SYS_MBOX_EMPTY);
    EXPECT_EQ(dummy_take, 1u);
    EXPECT_EQ(second.msg, &marker_b);
}

TEST_F(KernelTest, FetchWithoutTimeoutWaitsForAPostFromAnotherThread) {
    static sys_mbox_t mbox;
    static Fetch got;
    boot([] {
        sys_init();
        sys_mbox_new(&mbox, 1);
        sys_thread_new(
            "Poster",
            [](void*) {
                orvo_delay_ms(200);
                sys_mbox_post(&mbox, &marker_b);
            },
            nullptr, 1024, 0);
        got = fetch(&mbox, 0);
    });
    expect_clean_end();
    EXPECT_EQ(got.result, 1u);
    EXPECT_EQ(got.msg, &marker_b);
    EXPECT_GE(got.waited, 200u);
}

// The protection lock nests (lwIP takes it inside itself), and sys_now is the Kernel's millisecond tick.
TEST_F(KernelTest, ProtectionNestsAndTimeIsTheKernelTick) {
    static uint32_t before, now;
    boot([] {
        sys_init();
        SYS_ARCH_DECL_PROTECT(outer);
        SYS_ARCH_DECL_PROTECT(inner);
        SYS_ARCH_PROTECT(outer);
        SYS_ARCH_PROTECT(inner);
        SYS_ARCH_UNPROTECT(inner);
        SYS_ARCH_UNPROTECT(outer);
        before = orvo_get_tick();
        orvo_delay_ms(250);
        now = sys_now();
    });
    expect_clean_end();
    EXPECT_GE(now - before, 250u);
    EXPECT_LE(now - before, 251u);
}

TEST_F(KernelTest, AThreadWhoseFunctionReturnsFreesItselfAndItsWrapper) {
    static size_t free_before, free_after;
    static std::string name;
    boot([] {
        sys_init();
        orvo_delay_ms(50);  // let the start-up's own allocations settle
        free_before = memmgr_get_free_heap();
        for (int i = 0; i < 3; ++i) {
            sys_thread_new(
                "Short", [](void*) { name = orvo_thread_get_name(orvo_thread_get_current()); }, nullptr, 1024,
                3);
            orvo_delay_ms(100);
        }
        free_after = memmgr_get_free_heap();
    });
    expect_clean_end();
    EXPECT_EQ(name, "Short");
    EXPECT_EQ(free_after, free_before);
}

TEST_F(KernelTest, ASecondSysInitIsFatal) {
    boot([] {
        sys_init();
        sys_init();
    });
    ASSERT_TRUE(halted());
    EXPECT_EQ(halt_reason(), "orvo_check failed");
    EXPECT_FALSE(body_done);
}

// Waiting is impossible in an interrupt: the queue refuses, and that refusal is not a time-out.
TEST_F(KernelTest, AFetchThatFailsOtherwiseThanByTimeOutIsFatal) {
    static sys_mbox_t mbox;
    boot([] {
        sys_init();
        sys_mbox_new(&mbox, 1);
        test::run_in_interrupt([] {
            void* msg;
            sys_arch_mbox_fetch(&mbox, &msg, 10);
        });
        orvo_delay_ms(10);
    });
    ASSERT_TRUE(halted());
    EXPECT_EQ(halt_reason(), "sys_arch_mbox_fetch: unexpected error");
}

// A post that cannot wait must not be lost quietly: the IP thread's caller would wait for ever.
TEST_F(KernelTest, APostThatFailsIsFatal) {
    static sys_mbox_t mbox;
    boot([] {
        sys_init();
        sys_mbox_new(&mbox, 1);
        test::run_in_interrupt([] { sys_mbox_post(&mbox, &marker_a); });
        orvo_delay_ms(10);
    });
    ASSERT_TRUE(halted());
    EXPECT_EQ(halt_reason(), "orvo_check failed");
}

TEST_F(KernelTest, TheHookStartsTheIpThreadAndPublishesNetwork) {
    static std::string ip_thread;
    static void* record;
    boot([] {
        orvo_hal_random_init();  // as the board start-up does before the hooks run
        network_on_system_start();
        record = orvo_record_open("network");
        network_init_current_thread(static_cast<Network*>(record));
        static OrvoSemaphore* done = orvo_semaphore_alloc(1, 0);
        ASSERT_EQ(tcpip_callback(
                      [](void*) {
                          ip_thread = orvo_thread_get_name(orvo_thread_get_current());
                          orvo_semaphore_release(done);
                      },
                      nullptr),
                  ERR_OK);
        ASSERT_EQ(orvo_semaphore_acquire(done, 1000), OrvoStatusOk);
        // The core lock is held by whoever runs lwIP: taking it here waits for the IP thread to let go.
        LOCK_TCPIP_CORE();
        UNLOCK_TCPIP_CORE();
    });
    expect_clean_end();
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(ip_thread, "LwipWorker") << log;
}
