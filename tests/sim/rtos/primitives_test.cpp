// Blocking primitives: time-outs, notifications, event groups, stream buffers, mutexes.
#include "chip_core.h"
#include "event_groups.h"
#include "queue.h"
#include "rtos_fixture.h"
#include "semphr.h"
#include "stream_buffer.h"

using test::RtosTest;
using ::testing::ElementsAre;

namespace {
// Static storage shared by every test in this file. Each test creates its object on it afresh, so
// no object may outlive its test.
StaticQueue_t queue_buffer;
// Room for exactly two uint32_t items, matching the queues of length 2 created below.
uint8_t queue_storage[2 * sizeof(uint32_t)];
StaticSemaphore_t sem_buffer;
StaticEventGroup_t group_buffer;
StaticStreamBuffer_t stream_buffer;
// A 16-byte stream buffer needs one extra byte of storage, hence 17.
uint8_t stream_storage[17];
}  // namespace

// Each wait below is set up so nothing can satisfy it, so the only way out is the 10-tick
// time-out.
TEST_F(RtosTest, EveryBlockingCallTimesOutAfterItsTicks) {
    const std::pair<const char*, std::function<bool()>> waits[] = {
        {"queue receive",
         [] {
             uint32_t v;
             // A new queue on the same storage starts empty, so the receive can only time out.
             QueueHandle_t q = xQueueCreateStatic(2, sizeof v, queue_storage, &queue_buffer);
             return xQueueReceive(q, &v, 10) == pdPASS;
         }},
        {"queue send",
         [] {
             uint32_t v = 1;
             QueueHandle_t q = xQueueCreateStatic(2, sizeof v, queue_storage, &queue_buffer);
             // Two sends fill the queue's two slots, so the third must wait.
             xQueueSendToBack(q, &v, 0);
             xQueueSendToBack(q, &v, 0);
             return xQueueSendToBack(q, &v, 10) == pdPASS;
         }},
        {"semaphore", [] { return xSemaphoreTake(xSemaphoreCreateBinaryStatic(&sem_buffer), 10) == pdPASS; }},
        {"event group",
         [] {
             return xEventGroupWaitBits(xEventGroupCreateStatic(&group_buffer), 0x1, pdTRUE, pdFALSE, 10) !=
                    0;
         }},
        {"stream receive",
         [] {
             uint8_t byte;
             // A new, empty stream buffer with a trigger level of 1, so the receive waits.
             auto sb = xStreamBufferCreateStatic(16, 1, stream_storage, &stream_buffer);
             return xStreamBufferReceive(sb, &byte, 1, 10) != 0;
         }},
        {"stream send",
         [] {
             uint8_t bytes[16] = {};
             auto sb = xStreamBufferCreateStatic(16, 1, stream_storage, &stream_buffer);
             // 10 of 16 bytes are used, leaving 6, so the next send of 10 waits and returns fewer
             // than 10.
             xStreamBufferSend(sb, bytes, 10, 0);
             return xStreamBufferSend(sb, bytes, 10, 10) == 10;
         }},
        {"notify take", [] { return ulTaskNotifyTakeIndexed(1, pdTRUE, 10) != 0; }},
        {"notify wait", [] { return xTaskNotifyWaitIndexed(2, 0, 0, nullptr, 10) == pdTRUE; }},
    };
    // Each wait gets a fresh boot and a cleared log, so the cases do not affect one another.
    for (const auto& [name, wait] : waits) {
        SCOPED_TRACE(name);
        events.clear();
        boot([&] {
            spawn("waiter", 5, [&] {
                const TickType_t start = xTaskGetTickCount();
                const bool got = wait();
                log(std::string(got ? "got" : "timeout") + " after " +
                    std::to_string(xTaskGetTickCount() - start));
            });
        });
        // 50 ms leaves room for a 10-tick time-out, and the expected text pins the wait to exactly
        // 10 ticks.
        run_for(sim::ms(50));
        EXPECT_THAT(events, ElementsAre("timeout after 10"));
    }
}

// low (2) holds the mutex while high (9) waits for it, so low runs at 9 until its give. high gets
// the mutex before low logs again.
TEST_F(RtosTest, MutexesAreOwnedRecursiveOnlyWhenAskedAndInheritPriority) {
    // Static so the task lambdas can reach the handles after boot's lambda returns.
    static SemaphoreHandle_t mutex, recursive;
    static StaticSemaphore_t recursive_buffer;
    boot([&] {
        mutex = xSemaphoreCreateMutexStatic(&sem_buffer);
        recursive = xSemaphoreCreateRecursiveMutexStatic(&recursive_buffer);
        spawn("low", 2, [&] {
            const BaseType_t first = xSemaphoreTake(mutex, 0);
            // Logged as "take 10": the first take succeeds and the second fails.
            const BaseType_t again = xSemaphoreTake(mutex, 0);  // not recursive: refused
            log("take " + std::to_string(first) + std::to_string(again));
            log("holder is me " +
                std::to_string(xSemaphoreGetMutexHolder(mutex) == xTaskGetCurrentTaskHandle()));
            const BaseType_t r1 = xSemaphoreTakeRecursive(recursive, 0);
            // Both recursive takes and one give succeed, "111", and the mutex is still held after
            // one give because it was taken twice.
            const BaseType_t r2 = xSemaphoreTakeRecursive(recursive, 0);
            const BaseType_t g1 = xSemaphoreGiveRecursive(recursive);
            log("recursive " + std::to_string(r1) + std::to_string(r2) + std::to_string(g1) + " held " +
                std::to_string(xSemaphoreGetMutexHolder(recursive) != nullptr));
            // The second give balances the second take and releases the recursive mutex.
            xSemaphoreGiveRecursive(recursive);
            vTaskDelay(1);  // let "high" block on the mutex
            log("low priority while high waits " + std::to_string(uxTaskPriorityGet(nullptr)));
            // Giving wakes high, which preempts at once, so "high has it" is logged before low's
            // next line.
            xSemaphoreGive(mutex);
            log("low priority after give " + std::to_string(uxTaskPriorityGet(nullptr)));
        });
        spawn("high", 9, [&] {
            vTaskDelay(1);
            // high does not hold the mutex, so its give fails and returns 0.
            log("other's give " + std::to_string(xSemaphoreGive(mutex)));
            xSemaphoreTake(mutex, portMAX_DELAY);
            log("high has it");
            xSemaphoreGive(mutex);
        });
    });
    run_for(sim::ms(10));
    // The priority logged while high waits is 9, inherited; after the give it is back to 2.
    EXPECT_THAT(events,
                ElementsAre("take 10", "holder is me 1", "recursive 111 held 1", "other's give 0",
                            "low priority while high waits 9", "high has it", "low priority after give 2"));
}

// Worked values: 0x0F is pending, so the first wait returns 15 and clears 0x03 on exit, leaving
// 0x0C. The entry clear of 0x04 leaves 0x08, and 0x30 arrives: 0x38 = 56.
TEST_F(RtosTest, NotificationsClearOnEntryAndExit) {
    static TaskHandle_t waiter;
    boot([&] {
        // waiter at priority 4 runs below notifier at 8, so the first notification is already
        // pending when waiter starts.
        waiter = spawn("waiter", 4, [&] {
            uint32_t value = 0;
            // A pending notification is taken as it is: no entry clearing.
            xTaskNotifyWaitIndexed(1, 0xFF, 0x03, &value, 100);
            // Because a notification was pending, the 0xFF entry clear was skipped.
            log("pending " + std::to_string(value));
            // Nothing pending: 0x04 of the remaining 0x0C goes on entry, then 0x30 arrives.
            xTaskNotifyWaitIndexed(1, 0x04, 0, &value, 100);
            log("entry-cleared then set " + std::to_string(value));
            // A zero-tick wait with nothing pending returns 0, yet it still writes the current
            // value, 56.
            const BaseType_t got = xTaskNotifyWaitIndexed(1, 0, 0, &value, 0);
            log("nothing new " + std::to_string(got) + " value " + std::to_string(value));
            // Three gives are counted; pdFALSE returns 3 and decrements the count to 2. pdTRUE
            // then returns 2 and clears it.
            const uint32_t counted = ulTaskNotifyTakeIndexed(2, pdFALSE, 100);
            const uint32_t rest = ulTaskNotifyTakeIndexed(2, pdTRUE, 100);
            log("take " + std::to_string(counted) + " then " + std::to_string(rest));
        });
        spawn("notifier", 8, [&] {
            xTaskNotifyIndexed(waiter, 1, 0x0F, eSetBits);
            vTaskDelay(2);
            xTaskNotifyIndexed(waiter, 1, 0x30, eSetBits);
            vTaskDelay(2);
            // notifier outranks waiter, so all three gives land before waiter runs.
            for (int i = 0; i < 3; ++i)
                xTaskNotifyGiveIndexed(waiter, 2);
        });
    });
    run_for(sim::ms(20));
    EXPECT_THAT(events, ElementsAre("pending 15", "entry-cleared then set 56", "nothing new 0 value 56",
                                    "take 3 then 2"));
}

// A set from an interrupt is not applied at once. Inside the handler the bits still read 0x1, and
// the 0x800000 bit arrives later through the timer task.
TEST_F(RtosTest, EventGroupSetFromAnInterruptIsDeferredToTheTimerTask) {
    static EventGroupHandle_t group;
    // The NVIC vector below is a captureless lambda, so the handler body and log target must be
    // reachable through statics.
    static void (*isr)() = nullptr;
    static std::vector<std::string>* log_to;
    boot([&] {
        group = xEventGroupCreateStatic(&group_buffer);
        isr = [] {
            BaseType_t woken = pdFALSE;
            // ok=1 means the request was queued, not that the bit is set yet.
            const BaseType_t ok = xEventGroupSetBitsFromISR(group, 0x800000, &woken);
            log_to->push_back("isr ok=" + std::to_string(ok) +
                              " bits now=" + std::to_string(xEventGroupGetBitsFromISR(group)));
            portYIELD_FROM_ISR(woken);
        };
        // The vector calls through the static pointer set above.
        NVIC_SetVector(3, [] { isr(); });
        NVIC_SetPriority(3, 6);
        NVIC_EnableIRQ(3);
        spawn("waiter", 10, [&] {
            // Waits for both bits; pdTRUE clears them on exit, which is why "bits left 0" follows.
            const EventBits_t bits = xEventGroupWaitBits(group, 0x800001, pdTRUE, pdTRUE, 50);
            log_at("all-wait ended " + std::to_string(bits));
            log("bits left " + std::to_string(xEventGroupGetBits(group)));
        });
        spawn("setter", 5, [&] {
            xEventGroupSetBits(group, 0x1);
            // setter (5) runs after waiter (10) has blocked. The bit set here is 0x1, and the
            // pending interrupt asks for 0x800000.
            NVIC_SetPendingIRQ(3);
        });
    });
    // Set before run_for, so before the interrupt can fire and log through it.
    log_to = &events;
    run_for(sim::ms(20));
    // 8388609 is 0x800001, both bits, and the wait ended at time 0.
    EXPECT_THAT(events, ElementsAre("isr ok=1 bits now=1", "all-wait ended 8388609@0", "bits left 0"));
}

// Only the low 24 bits of an event group are usable here; setting bit 24 (0x1000000) stops the
// chip.
TEST_F(RtosTest, EventGroupBitsAboveBit23HaltTheChip) {
    boot([&] {
        spawn("task", 5, [] { xEventGroupSetBits(xEventGroupCreateStatic(&group_buffer), 0x1000000); });
    });
    // The stop reason reports the halt instead of a normal end of the run.
    EXPECT_EQ(run_for(sim::ms(5)), sim::StopReason::Halted);
}

// The trigger level is 4. The reader stays blocked while fewer bytes wait, but takes whatever is
// there when it asks again later.
TEST_F(RtosTest, StreamBufferWakesItsReaderAtTheTriggerLevel) {
    static StreamBufferHandle_t sb;
    boot([&] {
        // Uses 16 bytes of capacity, plus one extra byte of storage.
        sb = xStreamBufferCreateStatic(16, 4, stream_storage, &stream_buffer);
        spawn("reader", 8, [&] {
            uint8_t data[16];
            // Asks for up to 16 bytes but is woken once 4 are there, at time 2.
            const size_t n = xStreamBufferReceive(sb, data, sizeof data, portMAX_DELAY);
            log_at("read " + std::to_string(n));
            // Bytes below the trigger level are handed out at once when already there.
            vTaskDelay(3);
            // At time 5 only 2 bytes, sent at 4, are waiting, and they are returned at once
            // despite the trigger level of 4.
            const size_t m = xStreamBufferReceive(sb, data, sizeof data, portMAX_DELAY);
            log_at("read " + std::to_string(m));
        });
        spawn("writer", 4, [&] {
            const uint8_t bytes[20] = {};
            // 3 bytes, below the trigger level, so the reader stays blocked.
            xStreamBufferSend(sb, bytes, 3, 0);
            log("available " + std::to_string(xStreamBufferBytesAvailable(sb)));
            vTaskDelay(2);
            // 3 + 1 = 4 bytes reach the trigger level, and the reader at 8 preempts at once.
            xStreamBufferSend(sb, bytes, 1, 0);  // reaches the trigger level
            vTaskDelay(2);
            xStreamBufferSend(sb, bytes, 2, 0);
            vTaskDelay(2);
            // More than fits: the rest is refused without a wait, all of it with one.
            const size_t sent = xStreamBufferSend(sb, bytes, 20, 0);
            log("sent " + std::to_string(sent) + " space " +
                std::to_string(xStreamBufferSpacesAvailable(sb)));
        });
    });
    run_for(sim::ms(20));
    // Each entry is checked against the timeline above.
    EXPECT_THAT(events, ElementsAre("available 3", "read 4@2", "read 2@5", "sent 16 space 0"));
}

// A queue of two items with a more urgent sender (8) and a slower receiver (4). Each freed slot
// goes straight to the blocked sender.
TEST_F(RtosTest, QueueKeepsOrderAndHandsBlockedSendersTheFreedRoom) {
    static QueueHandle_t q;
    boot([&] {
        // Capacity 2, so the third send blocks until the first receive at tick 1.
        q = xQueueCreateStatic(2, sizeof(uint32_t), queue_storage, &queue_buffer);
        spawn("sender", 8, [&] {
            for (uint32_t v = 1; v <= 4; ++v) {
                // Values 1 and 2 go in at 0; 3 and 4 each wait for a receive.
                xQueueSendToBack(q, &v, portMAX_DELAY);
                log_at("sent " + std::to_string(v));
            }
            const uint32_t urgent = 99;
            // Queued ahead of the waiting 4 once room frees at tick 3, so 99 is received before 4.
            xQueueSendToFront(q, &urgent, portMAX_DELAY);
        });
        spawn("receiver", 4, [&] {
            for (int i = 0; i < 5; ++i) {
                // One receive per tick, at ticks 1 to 5.
                vTaskDelay(1);
                uint32_t v = 0;
                xQueueReceive(q, &v, 0);
                log_at("got " + std::to_string(v));
            }
        });
    });
    // 20 ms covers all five receives.
    run_for(sim::ms(20));
    // Each receive readies the more urgent sender, which runs at once.
    EXPECT_THAT(events, ElementsAre("sent 1@0", "sent 2@0", "sent 3@1", "got 1@1", "sent 4@2", "got 2@2",
                                    "got 3@3", "got 99@4", "got 4@5"));
}
