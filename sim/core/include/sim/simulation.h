// The simulation kernel: a virtual clock, an event queue, the simulated processor and the actors around it.
//
// One thing runs at a time. The scheduling loop fires due events, lets ready actors act, and hands the
// processor control until it waits for an interrupt or charges time. Time jumps to the next due event
// only when nothing can run at the present instant; in real mode that jump is paced against the wall clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "sim/action.h"
#include "sim/fiber.h"
#include "sim/time.h"

namespace sim {

enum class TimeMode { Virtual, Real };

enum class StopReason {
    TimeLimit,   // the requested time was reached
    Stopped,     // stop() was called
    Halted,      // the chip halted (fatal check or fault)
    Idle,        // nothing will ever happen again
    ActorsDone,  // every actor finished (run_actors)
};
const char* to_string(StopReason reason);

// The simulated processor as the scheduling loop sees it.
class Processor {
  public:
    virtual ~Processor() = default;
    // When the processor next wants control: now() for at once, kForever when only an event can wake it.
    virtual Time next_run_time() const = 0;
    // Gives the processor control; returns when it waits for an interrupt, charges time or halts.
    virtual void run() = 0;
};

class Simulation {
  public:
    struct Options {
        TimeMode mode = TimeMode::Virtual;
        uint64_t seed = 1;
        bool trace = false;
    };
    using EventId = uint64_t;

    Simulation();
    explicit Simulation(Options options);
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // The simulation being built or run (there is at most one per process at a time).
    static Simulation& current();
    static Simulation* instance();

    Time now() const { return now_; }
    TimeMode mode() const { return options_.mode; }
    uint64_t seed() const { return options_.seed; }
    // A deterministic random source for the world (seeded from the options).
    std::mt19937_64& rng() { return rng_; }

    // Events run on the scheduling loop at their time; equal times run in the order they were scheduled.
    EventId at(Time when, Action action);
    EventId after(Time delay, Action action) { return at(now_ + delay, std::move(action)); }
    void cancel(EventId id);
    // Entries the event queue holds, those of cancelled events not yet dropped included.
    size_t queue_entries() const { return events_.size(); }
    // The earliest time at which anything outside the processor is due.
    Time next_due() const;

    // Actors: code outside the chip (host, phone, test body) that waits on time or on conditions.
    void spawn(std::string name, std::function<void()> body, size_t stack_size = 512 * 1024);
    size_t live_actors() const;

    // The processor under simulation (at most one).
    void attach(Processor* processor) { processor_ = processor; }
    Processor* processor() const { return processor_; }

    StopReason run_until(Time limit);
    StopReason run_for(Time duration) { return run_until(now_ + duration); }
    // Runs until every actor has finished, or until `limit`.
    StopReason run_actors(Time limit = kForever);
    // Ends the current run at the next opportunity (callable from anywhere inside the simulation).
    void stop();

    // The chip stopped for good; the processor calls this and then returns control to the loop.
    void halt(std::string reason);
    bool halted() const { return halted_; }
    const std::string& halt_reason() const { return halt_reason_; }

    // From another host thread (console, control socket): `action` runs at the current virtual time.
    void post_external(std::function<void()> action);

    // The processor passes time inline when nothing else falls due before `to` and, in real time, the wall
    // clock has got there too (running ahead would delay input that arrives meanwhile).
    bool can_advance_inline(Time to) const;
    void advance_inline(Time to);
    // The fiber that runs the scheduling loop (processor and actors return control to it).
    Fiber& loop_fiber() const { return *loop_fiber_; }

    // An optional record of what happened, for determinism checks and debugging.
    bool tracing() const { return options_.trace; }
    void trace(const std::string& line);
    const std::vector<std::string>& trace_lines() const { return trace_; }

    // Actor side (call from an actor's body).
    void wait(Time duration);
    bool wait_until(const std::function<bool()>& condition, Time timeout);

  private:
    struct Actor;
    // The queue is a heap of (time, id) over a pool of actions. An id carries its action's slot in the low
    // bits and the order of scheduling above them, so ids sort in scheduling order. A cancelled event's
    // slot is freed at once; its heap entry is dropped when it reaches the top, or sooner, when the heap is
    // rebuilt because such entries outnumber the live ones.
    struct QueuedEvent {
        Time when;
        EventId id;
        bool operator>(const QueuedEvent& other) const {
            return when != other.when ? when > other.when : id > other.id;
        }
    };
    struct EventSlot {
        EventId id = 0;  // 0 while free
        Action action;
    };
    static constexpr unsigned kSlotBits = 22;
    static size_t slot_of(EventId id) { return id & ((EventId{1} << kSlotBits) - 1); }

    StopReason loop(Time limit, bool until_actors_done);
    bool fire_due_events();
    void drop_cancelled_events();
    bool run_ready_actors();
    void reap_actors();
    Actor* current_actor() const;
    void drain_external();
    void pace_to(Time target);

    Options options_;
    Time now_ = 0;
    uint64_t next_seq_ = 1;
    std::vector<QueuedEvent> events_;  // a min-heap
    std::vector<EventSlot> event_slots_;
    std::vector<uint32_t> free_event_slots_;
    std::vector<std::unique_ptr<Actor>> actors_;
    Processor* processor_ = nullptr;
    Fiber* loop_fiber_ = nullptr;
    Time limit_ = kForever;
    bool stop_requested_ = false;
    bool halted_ = false;
    std::string halt_reason_;
    std::vector<std::string> trace_;
    std::mt19937_64 rng_;

    // Real-time pacing and external input.
    std::mutex inbox_mutex_;
    std::condition_variable inbox_signal_;
    std::vector<std::function<void()>> inbox_;
    std::atomic<bool> external_pending_{false};
    uint64_t wall_origin_ns_ = 0;
    Time virtual_origin_ = 0;
};

// Shorthands for actor bodies.
inline void wait(Time duration) {
    Simulation::current().wait(duration);
}
inline bool wait_until(const std::function<bool()>& condition, Time timeout) {
    return Simulation::current().wait_until(condition, timeout);
}
inline Time now() {
    return Simulation::current().now();
}

}  // namespace sim
