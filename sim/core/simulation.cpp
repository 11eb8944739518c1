/*
 * Implements the kernel around one global instance, which owns an event heap over a slot pool, a
 * list of fiber-backed actors and a pointer to the processor. Each turn of loop() takes external
 * input, fires every event due at now_, resumes ready actors until none is left ready, reaps the
 * finished ones, and then gives the processor control if it wants it now. Only when none of these
 * made progress does pace_to move the clock, to the earliest of the next event, actor deadline or
 * processor run time. Actors return control by switching to loop_fiber_, which loop() sets for
 * each run and restores when runs nest.
 */
#include "sim/simulation.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace sim {
namespace {

Simulation* g_instance = nullptr;

uint64_t wall_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

const char* to_string(StopReason reason) {
    switch (reason) {
        case StopReason::TimeLimit:
            return "time limit";
        case StopReason::Stopped:
            return "stopped";
        case StopReason::Halted:
            return "halted";
        case StopReason::Idle:
            return "idle";
        case StopReason::ActorsDone:
            return "actors done";
    }
    return "?";
}

struct Simulation::Actor {
    enum class State { Ready, Waiting, Done };
    std::unique_ptr<Fiber> fiber;
    State state = State::Ready;
    Time wake = 0;                    // deadline of the current wait
    std::function<bool()> condition;  // empty for a plain timed wait
    bool condition_met = false;
};

Simulation::Simulation() : Simulation(Options{}) {}

Simulation::Simulation(Options options) : options_(options), rng_(options.seed) {
    if (g_instance) {
        fprintf(stderr, "sim: only one simulation at a time\n");
        abort();
    }
    g_instance = this;
}

Simulation::~Simulation() {
    actors_.clear();
    g_instance = nullptr;
}

Simulation& Simulation::current() {
    if (!g_instance) {
        fprintf(stderr, "sim: no simulation\n");
        abort();
    }
    return *g_instance;
}

Simulation* Simulation::instance() {
    return g_instance;
}

// A time in the past is clamped to now_, so such an event fires on the next turn. Freed slots are
// reused before the pool grows, and the process aborts once the pool would need more than 2^22
// slots.
Simulation::EventId Simulation::at(Time when, Action action) {
    if (when < now_) when = now_;
    uint32_t slot;
    if (!free_event_slots_.empty()) {
        slot = free_event_slots_.back();
        free_event_slots_.pop_back();
    } else {
        slot = static_cast<uint32_t>(event_slots_.size());
        if (slot >> kSlotBits) {
            fprintf(stderr, "sim: more than %u events pending\n", 1u << kSlotBits);
            abort();
        }
        event_slots_.emplace_back();
    }
    // With next_seq_ 5 and slot 3, the id is 5 << 22 | 3 = 20971523.
    const EventId id = next_seq_++ << kSlotBits | slot;
    event_slots_[slot].id = id;
    event_slots_[slot].action = std::move(action);
    events_.push_back({when, id});
    std::push_heap(events_.begin(), events_.end(), std::greater<>());
    return id;
}

void Simulation::cancel(EventId id) {
    const size_t slot = slot_of(id);
    // An id of 0, an id whose slot was reused (the stored id differs), or an event that already
    // fired leaves everything unchanged, so cancelling twice does nothing the second time.
    if (id == 0 || slot >= event_slots_.size() || event_slots_[slot].id != id) return;
    event_slots_[slot].id = 0;
    event_slots_[slot].action.reset();
    free_event_slots_.push_back(static_cast<uint32_t>(slot));
    // next_due and fire_due_events read events_.front() without checking it, so a cancelled entry
    // must not stay at the top.
    drop_cancelled_events();
    // Entries of events cancelled long before their time (a timeout re-armed on every byte, a far timer
    // re-set on every input) would pile up: once they outnumber the live ones, the heap is rebuilt without
    // them.
    const size_t live = event_slots_.size() - free_event_slots_.size();
    // With 10 live events, the heap is rebuilt once it holds more than 84 entries; the extra 64
    // stops a small heap from being rebuilt on almost every cancel.
    if (events_.size() > 2 * live + 64) {
        std::erase_if(events_,
                      [this](const QueuedEvent& e) { return event_slots_[slot_of(e.id)].id != e.id; });
        std::make_heap(events_.begin(), events_.end(), std::greater<>());
    }
}

// Keeps a live event (or nothing) at the top of the heap.
void Simulation::drop_cancelled_events() {
    while (!events_.empty()) {
        const QueuedEvent& top = events_.front();
        if (event_slots_[slot_of(top.id)].id == top.id) return;
        std::pop_heap(events_.begin(), events_.end(), std::greater<>());
        events_.pop_back();
    }
}

// Any ready actor means something can run now, so now_ is returned at once. Otherwise the result
// is the earliest of the heap top and the wake times of waiting actors, or kForever when there are
// none. Actor conditions are not evaluated here.
Time Simulation::next_due() const {
    Time next = events_.empty() ? kForever : events_.front().when;
    for (const auto& actor : actors_) {
        if (actor->state == Actor::State::Ready) return now_;
        if (actor->state == Actor::State::Waiting && actor->wake < next) next = actor->wake;
    }
    return next;
}

// The actor is only queued here and first runs when run_ready_actors next passes over it. Its
// fiber marks it Done once the body returns, and reap_actors then frees it, so the raw pointer
// held by the lambda outlives every use.
void Simulation::spawn(std::string name, std::function<void()> body, size_t stack_size) {
    auto actor = std::make_unique<Actor>();
    Actor* raw = actor.get();
    actor->fiber = std::make_unique<Fiber>(std::move(name), stack_size, [this, raw, body = std::move(body)] {
        body();
        raw->state = Actor::State::Done;
    });
    actors_.push_back(std::move(actor));
}

size_t Simulation::live_actors() const {
    size_t n = 0;
    for (const auto& actor : actors_)
        n += actor->state != Actor::State::Done;
    return n;
}

// This is a linear search by fiber identity. nullptr means the caller is not an actor, and wait
// and wait_until then drive the loop themselves.
Simulation::Actor* Simulation::current_actor() const {
    Fiber* running = &Fiber::current();
    for (const auto& actor : actors_)
        if (actor->fiber.get() == running) return actor.get();
    return nullptr;
}

void Simulation::trace(const std::string& line) {
    if (!options_.trace) return;
    char stamp[32];
    // Each line starts with now_ right-aligned in 12 columns, so the traces of two runs can be
    // compared line by line.
    snprintf(stamp, sizeof stamp, "%12" PRIu64 " ", now_);
    trace_.push_back(stamp + line);
}

void Simulation::stop() {
    stop_requested_ = true;
}

void Simulation::halt(std::string reason) {
    // Only the first reason is kept, and later calls are ignored.
    if (halted_) return;
    halted_ = true;
    halt_reason_ = std::move(reason);
    trace("halt: " + halt_reason_);
}

// This runs on another host thread. The action is queued under the mutex, and the condition
// variable wakes pace_to if it is sleeping in real mode.
void Simulation::post_external(std::function<void()> action) {
    {
        std::lock_guard<std::mutex> lock(inbox_mutex_);
        inbox_.push_back(std::move(action));
        // The flag is set inside the lock, so drain_external cannot clear it while an action it
        // has not swapped out is still queued.
        external_pending_.store(true, std::memory_order_release);
    }
    inbox_signal_.notify_one();
}

void Simulation::drain_external() {
    // Called on every turn of the loop: most turns find nothing and must not pay for a lock or a container.
    if (!external_pending_.load(std::memory_order_acquire)) return;
    std::vector<std::function<void()>> pending;
    {
        std::lock_guard<std::mutex> lock(inbox_mutex_);
        pending.swap(inbox_);
        external_pending_.store(false, std::memory_order_relaxed);
    }
    for (auto& action : pending)
        action();
}

bool Simulation::can_advance_inline(Time to) const {
    if (to < now_ || to > limit_ || to > next_due()) return false;
    return options_.mode != TimeMode::Real || to <= virtual_origin_ + (wall_ns() - wall_origin_ns_);
}

// Aborts rather than step past an event, an actor deadline or the run limit; unlike
// can_advance_inline, it does not consult the wall clock.
void Simulation::advance_inline(Time to) {
    if (to < now_ || to > next_due() || to > limit_) {
        fprintf(stderr, "sim: inline advance to %" PRIu64 " past a due event\n", to);
        abort();
    }
    now_ = to;
}

// Fires events in (time, id) order until the top is later than now_, so events an action schedules
// for now_ or earlier fire in the same call.
bool Simulation::fire_due_events() {
    bool fired = false;
    while (!events_.empty() && events_.front().when <= now_) {
        const EventId id = events_.front().id;
        std::pop_heap(events_.begin(), events_.end(), std::greater<>());
        events_.pop_back();
        const size_t slot_index = slot_of(id);
        EventSlot& slot = event_slots_[slot_index];
        // The action may schedule events (moving the pool): it runs from here, its slot already free.
        Action action = std::move(slot.action);
        slot.id = 0;
        free_event_slots_.push_back(static_cast<uint32_t>(slot_index));
        // The top is cleaned before the action runs, so front() is live both for the loop
        // condition and for anything the action calls.
        drop_cancelled_events();
        action();
        fired = true;
    }
    return fired;
}

// A waiting actor becomes ready when its condition holds (recorded in condition_met) or its
// deadline has passed. The scan repeats while any actor ran, because one actor's step can satisfy
// another's condition. It returns early on halt or stop so that the loop reports them.
bool Simulation::run_ready_actors() {
    bool ran = false;
    for (bool again = true; again;) {
        again = false;
        for (size_t i = 0; i < actors_.size(); ++i) {
            Actor& actor = *actors_[i];
            if (actor.state == Actor::State::Waiting) {
                if (actor.condition && actor.condition()) {
                    actor.condition_met = true;
                } else if (actor.wake > now_) {
                    continue;
                }
                actor.state = Actor::State::Ready;
            }
            if (actor.state != Actor::State::Ready) continue;
            actor.fiber->set_return_to(&Fiber::current());
            Fiber::switch_to(*actor.fiber);
            ran = again = true;
            if (halted_ || stop_requested_) return ran;
        }
    }
    return ran;
}

void Simulation::reap_actors() {
    std::erase_if(actors_, [](const std::unique_ptr<Actor>& a) { return a->state == Actor::State::Done; });
}

// From an actor, this records a deadline with no condition and switches to the loop fiber; the
// actor resumes once run_ready_actors finds the deadline passed. kForever is kept rather than
// added, because now_ + kForever would wrap to a past time and wake the actor at once.
void Simulation::wait(Time duration) {
    Actor* self = current_actor();
    if (!self) {
        // Called from the code that drives the simulation: just let it run for that long.
        run_until(now_ + duration);
        return;
    }
    self->state = Actor::State::Waiting;
    self->wake = duration == kForever ? kForever : now_ + duration;
    self->condition = nullptr;
    Fiber::switch_to(*loop_fiber_);
}

// Returns true at once, without yielding, when the condition already holds. Called from driving
// code, it lets a helper actor repeat the call while run_actors runs the world until that actor
// finishes or the deadline passes.
bool Simulation::wait_until(const std::function<bool()>& condition, Time timeout) {
    if (condition()) return true;
    const Time deadline = timeout == kForever ? kForever : now_ + timeout;
    Actor* self = current_actor();
    if (!self) {
        // From the driving code: run an actor that watches the condition.
        bool met = false;
        spawn("wait_until", [&] { met = wait_until(condition, timeout); });
        run_actors(deadline);
        return met;
    }
    self->state = Actor::State::Waiting;
    self->wake = deadline;
    self->condition = condition;
    self->condition_met = false;
    Fiber::switch_to(*loop_fiber_);
    self->condition = nullptr;
    // The result is true if the loop saw the condition met or it holds now; false means the
    // deadline came first.
    return self->condition_met || condition();
}

// Virtual mode jumps now_ straight to target. Real mode sleeps on the inbox condition variable in
// slices of at most 100 ms, working out afresh after each one where the wall clock has put virtual
// time.
void Simulation::pace_to(Time target) {
    if (options_.mode != TimeMode::Real) {
        now_ = target;
        return;
    }
    // Real mode: the virtual clock follows the wall clock; external input may cut the wait short.
    std::unique_lock<std::mutex> lock(inbox_mutex_);
    for (;;) {
        const uint64_t elapsed = wall_ns() - wall_origin_ns_;
        const Time wall_virtual = virtual_origin_ + elapsed;
        if (!inbox_.empty()) {
            // With input waiting, time stops where the wall clock is, clamped between now_ and
            // target. At now_ 2 s, a wall-derived 2.4 s and a target of 3 s, now_ becomes 2.4 s,
            // so the input is handled at about the moment it arrived.
            now_ = std::min(target, std::max(now_, wall_virtual));
            return;
        }
        if (wall_virtual >= target) {
            now_ = target;
            return;
        }
        // A kForever target gives no distance to wait, so it sleeps one 100 ms slice and checks
        // again.
        const uint64_t wait_ns = target == kForever ? 100 * kMillisecond : target - wall_virtual;
        inbox_signal_.wait_for(lock,
                               std::chrono::nanoseconds(std::min<uint64_t>(wait_ns, 100 * kMillisecond)));
    }
}

StopReason Simulation::run_until(Time limit) {
    return loop(limit, false);
}

StopReason Simulation::run_actors(Time limit) {
    return loop(limit, true);
}

StopReason Simulation::loop(Time limit, bool until_actors_done) {
    // The outer loop fiber and limit are saved so that a run started inside another run hands them
    // back on return.
    Fiber* outer_loop = loop_fiber_;
    const Time outer_limit = limit_;
    loop_fiber_ = &Fiber::current();
    limit_ = limit;
    stop_requested_ = false;
    // Real-mode pacing measures wall time from here, taking the virtual clock's value now as its
    // origin.
    wall_origin_ns_ = wall_ns();
    virtual_origin_ = now_;
    StopReason reason = StopReason::Idle;
    for (;;) {
        if (halted_) {
            reason = StopReason::Halted;
            break;
        }
        if (stop_requested_) {
            reason = StopReason::Stopped;
            break;
        }
        drain_external();
        bool progressed = fire_due_events();
        progressed |= run_ready_actors();
        reap_actors();
        if (until_actors_done && live_actors() == 0) {
            reason = StopReason::ActorsDone;
            break;
        }
        // A halt or stop raised while actors ran is reported at the top of the next turn.
        if (halted_ || stop_requested_) continue;
        // The processor gets control once events and ready actors have had their turn at this
        // instant. The loop then goes round again, so anything the processor scheduled for now_
        // fires before time moves.
        if (processor_ && processor_->next_run_time() <= now_) {
            processor_->run();
            continue;
        }
        if (progressed) continue;
        Time next = next_due();
        if (processor_) next = std::min(next, processor_->next_run_time());
        // Nothing falls due within the limit, or nothing at all in virtual mode. An unbounded
        // virtual run then has nothing left to wait for and ends Idle; otherwise time is paced to
        // the limit, which in real mode may stop short when input arrives.
        if (next > limit || (next == kForever && options_.mode == TimeMode::Virtual)) {
            if (limit == kForever && options_.mode == TimeMode::Virtual) {
                reason = StopReason::Idle;
                break;
            }
            if (now_ < limit) pace_to(limit);
            if (now_ < limit) continue;  // external input arrived first
            reason = StopReason::TimeLimit;
            break;
        }
        pace_to(next);
    }
    loop_fiber_ = outer_loop ? outer_loop : loop_fiber_;
    limit_ = outer_limit;
    return reason;
}

}  // namespace sim
