// Cost of the simulated scheduler in host time: task switches through a semaphore ping-pong, a queue
// send/receive pair, and an interrupt waking a task.
#include <benchmark/benchmark.h>

#include <functional>

#include "chip.h"
#include "chip_core.h"
#include "queue.h"
#include "semphr.h"
#include "sim/rtos.h"
#include "task.h"

namespace {

constexpr int kRounds = 100000;

// One task's static control block and stack; 1024 matches the depth passed to xTaskCreateStatic.
struct Slot {
    StaticTask_t tcb;
    StackType_t stack[1024];
};

// Both setups reuse these two slots; each benchmark iteration boots a fresh Chip.
Slot slots[2];
StaticSemaphore_t sem_buffers[2];
SemaphoreHandle_t sems[2];
StaticQueue_t queue_buffer;
// Room for a single uint32_t: the queue holds one item at a time.
uint8_t queue_storage[sizeof(uint32_t)];
QueueHandle_t queue;
// Set by the task that finishes its rounds; the host side polls it in wait_until.
bool done = false;

void create(int slot, const char* name, UBaseType_t priority, TaskFunction_t body) {
    xTaskCreateStatic(body, name, 1024, nullptr, priority, slots[slot].stack, &slots[slot].tcb);
}

// Suspends the caller for good, so the task body never returns from its function.
void park() {
    done = true;
    vTaskSuspend(nullptr);
}

// Boots a chip whose tasks are set up by `setup`, runs until they are done, and counts operations.
void run(benchmark::State& state, void (*setup)(), const char* unit, bool count_switches) {
    uint64_t operations = 0;
    for (auto _ : state) {
        // Timing is paused while the chip is built and destroyed; only the wait from scheduler
        // start to done is measured.
        state.PauseTiming();
        done = false;
        {
            test::Chip chip([setup] {
                setup();
                vTaskStartScheduler();
            });
            state.ResumeTiming();
            chip.sim.wait_until([] { return done; }, sim::kForever);
            state.PauseTiming();
            // Ping-pong counts the scheduler's context switches; the other two count their kRounds
            // operations.
            operations += count_switches ? sim::rtos::context_switches() : kRounds;
        }
        state.ResumeTiming();
    }
    // kIsRate divides the count by the measured seconds; with kInvert the second counter gives
    // seconds per operation.
    state.counters[unit] = benchmark::Counter(static_cast<double>(operations), benchmark::Counter::kIsRate);
    // Host seconds per operation.
    state.counters["time/op"] = benchmark::Counter(static_cast<double>(operations),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void semaphore_ping_pong() {
    sems[0] = xSemaphoreCreateBinaryStatic(&sem_buffers[0]);
    sems[1] = xSemaphoreCreateBinaryStatic(&sem_buffers[1]);
    // Both tasks have priority 5: ping gives sems[0] and blocks on sems[1] until pong answers, so
    // every round switches tasks.
    create(0, "ping", 5, [](void*) {
        for (int i = 0; i < kRounds; ++i) {
            xSemaphoreGive(sems[0]);
            xSemaphoreTake(sems[1], portMAX_DELAY);
        }
        park();
    });
    create(1, "pong", 5, [](void*) {
        for (;;) {
            xSemaphoreTake(sems[0], portMAX_DELAY);
            xSemaphoreGive(sems[1]);
        }
    });
}

void queue_pair() {
    queue = xQueueCreateStatic(1, sizeof(uint32_t), queue_storage, &queue_buffer);
    // The consumer's priority 6 is above the producer's 4, so it is ready to take each item from
    // the one-slot queue.
    create(0, "producer", 4, [](void*) {
        for (uint32_t i = 0; i < kRounds; ++i)
            xQueueSendToBack(queue, &i, portMAX_DELAY);
        park();
    });
    create(1, "consumer", 6, [](void*) {
        for (;;) {
            uint32_t v;
            xQueueReceive(queue, &v, portMAX_DELAY);
        }
    });
}

void interrupt_wakes_task() {
    sems[0] = xSemaphoreCreateBinaryStatic(&sem_buffers[0]);
    // The handler gives the semaphore and requests a switch when that gives a higher-priority task
    // the chance to run.
    NVIC_SetVector(3, [] {
        BaseType_t woken = pdFALSE;
        xSemaphoreGiveFromISR(sems[0], &woken);
        portYIELD_FROM_ISR(woken);
    });
    NVIC_SetPriority(3, 6);
    NVIC_EnableIRQ(3);
    // The raiser's priority 4 is below the handler's 6; only the raiser calls park, as the handler
    // loops forever.
    create(0, "raiser", 4, [](void*) {
        for (int i = 0; i < kRounds; ++i)
            NVIC_SetPendingIRQ(3);
        park();
    });
    create(1, "handler", 6, [](void*) {
        for (;;)
            xSemaphoreTake(sems[0], portMAX_DELAY);
    });
}

void BM_SemaphorePingPong(benchmark::State& state) {
    run(state, semaphore_ping_pong, "switches/s", true);
}
void BM_QueueSendReceive(benchmark::State& state) {
    run(state, queue_pair, "pairs/s", false);
}
void BM_InterruptWakesTask(benchmark::State& state) {
    run(state, interrupt_wakes_task, "wakeups/s", false);
}

}  // namespace

BENCHMARK(BM_SemaphorePingPong)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueueSendReceive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterruptWakesTask)->Unit(benchmark::kMillisecond);
