// The Kernel's hot paths in host time: one event-loop dispatch (a message put, the loop woken, the
// subscription's callback run) and one publish to two subscribers.
#include <benchmark/benchmark.h>

#include <functional>

#include "chip.h"
#include "orvo/core/event_loop.h"
#include "orvo/core/kernel.h"
#include "orvo/core/message_queue.h"
#include "orvo/core/orvo.h"
#include "orvo/core/pubsub.h"
#include "orvo/core/thread.h"
#include "orvo_hal.h"

namespace {

// The firmware keeps global state, so the chip boots once; a Kernel thread runs each batch on request.
struct Bench {
    // The fields are shared between the benchmark's host thread and the simulated Bench thread: a
    // nonzero `requested` starts a batch, and `done` reports that it has finished.
    std::function<void(int64_t)> batch;
    int64_t requested = 0;
    bool done = false;
};

Bench bench;
test::Chip* chip = nullptr;

// Polls once per tick instead of blocking, so the host side can hand it work simply by setting
// `requested` while the simulation runs.
int32_t bench_thread(void*) {
    for (;;) {
        if (bench.requested) {
            bench.batch(bench.requested);
            // `requested` is cleared before `done` is set, so the same batch cannot be picked up a
            // second time.
            bench.requested = 0;
            bench.done = true;
        }
        orvo_delay_tick(1);
    }
}

void run_batches(benchmark::State& state, std::function<void(int64_t)> batch) {
    if (!chip) {
        // The chip is booted on the first call and kept for later benchmarks, because the
        // firmware's global state allows only one boot.
        chip = new test::Chip([] {
            orvo_init();
            orvo_hal_init_early();
            orvo_thread_start(orvo_thread_alloc_ex(
                "Init", 2048, [](void*) -> int32_t { orvo_background(); }, nullptr));
            orvo_thread_start(orvo_thread_alloc_ex("Bench", 8192, bench_thread, nullptr));
            orvo_run();
        });
    }
    bench.batch = std::move(batch);
    constexpr int64_t kBatch = 10000;
    while (state.KeepRunningBatch(kBatch)) {
        // `done` is reset before `requested` is set, so the wait below cannot return early on the
        // previous batch's flag.
        bench.done = false;
        bench.requested = kBatch;
        // Runs the simulation until the Bench thread reports completion, so each group of kBatch
        // (10000) iterations is timed as host time spent inside the chip.
        chip->sim.wait_until([] { return bench.done; }, sim::kForever);
    }
}

struct DispatchState {
    OrvoEventLoop* loop;
    OrvoMessageQueue* queue;
    int64_t left;
};

void BM_EventLoopDispatch(benchmark::State& state) {
    run_batches(state, [](int64_t n) {
        // Static because the callback is a captureless lambda passed as a function pointer and
        // must reach the loop and the queue without a context.
        static DispatchState s;
        s.loop = orvo_event_loop_alloc();
        s.queue = orvo_message_queue_alloc(1, sizeof(uint32_t));
        s.left = n;
        orvo_event_loop_subscribe_message_queue(
            s.loop, s.queue, OrvoEventLoopEventIn,
            [](OrvoEventLoopObject*, void*) {
                uint32_t v;
                orvo_message_queue_get(s.queue, &v, 0);
                // The queue holds a single message, so re-putting just after the get always has
                // room; with n = 10000 the callback runs 10000 times and stops the loop when
                // `left` reaches 0.
                if (--s.left > 0)
                    orvo_message_queue_put(s.queue, &v, 0);
                else
                    orvo_event_loop_stop(s.loop);
            },
            nullptr);
        const uint32_t first = 1;
        orvo_message_queue_put(s.queue, &first, 0);
        orvo_event_loop_run(s.loop);
        orvo_event_loop_unsubscribe(s.loop, s.queue);
        orvo_message_queue_free(s.queue);
        orvo_event_loop_free(s.loop);
    });
}

void BM_PublishToTwoSubscribers(benchmark::State& state) {
    run_batches(state, [](int64_t n) {
        static OrvoPubSub* hub = nullptr;
        static uint64_t received = 0;
        // The hub and its two subscribers are created only on the first batch and reused
        // afterwards, so each publish in the loop runs both callbacks.
        if (!hub) {
            hub = orvo_pubsub_alloc();
            orvo_pubsub_subscribe(
                hub, [](const void*, void*) { ++received; }, nullptr);
            orvo_pubsub_subscribe(
                hub, [](const void*, void*) { ++received; }, nullptr);
        }
        uint32_t message = 0;
        for (int64_t i = 0; i < n; ++i)
            orvo_pubsub_publish(hub, &message);
    });
}

}  // namespace

BENCHMARK(BM_EventLoopDispatch);
BENCHMARK(BM_PublishToTwoSubscribers);
