/*
 * Implements a two-ended byte pipe on two stream buffers, one per direction, where each side's
 * `sending` buffer is the other side's `receiving` buffer. pipe_alloc_ex creates both buffers, the
 * shared semaphores and mutex, and then the two PipeSide records. Send and receive block in slices
 * of `state_check_period` ticks and check pipe_state between slices, so a broken pipe ends the
 * wait. Event-loop use needs pipe_attach_to_event_loop before any callback setter, and
 * pipe_detach_from_event_loop before pipe_free. The first pipe_free takes both semaphore tokens
 * and frees only its own side; the second frees everything shared.
 */
#include "containers/pipe.h"

#include <stdlib.h>

#include "orvo/core/check.h"
#include "orvo/core/mutex.h"
#include "orvo/core/semaphore.h"
#include "orvo/core/stream_buffer.h"
#include "orvo/core/thread.h"

// Shared by both sides. While both sides exist each semaphore holds its one token; the first side to be
// freed takes both, so the pipe is open exactly while `instance_count` holds its token. Breaking is
// signalled through semaphores rather than a flag so that each side can wait for it in its own event
// loop: each side subscribes a semaphore of its own.
struct PipeShared {
    OrvoSemaphore* instance_count;
    OrvoSemaphore* bobs_instance_count;
    // Taken around the whole of pipe_free, so two sides freed at the same time cannot both see the
    // tokens present, or both see them gone.
    OrvoMutex* state_transition;  // serialises freeing
};

// One end of the pipe; the two ends share `shared` and hold the same two buffers in swapped roles.
struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    OrvoStreamBuffer* sending;
    OrvoStreamBuffer* receiving;
    OrvoEventLoop* event_loop;
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    // Tick timeout for each blocking slice in pipe_send and pipe_receive; a larger value delays
    // noticing a break by up to that many ticks.
    uint32_t state_check_period;
};

namespace {

// Ticks, given to orvo_stream_buffer_send and orvo_stream_buffer_receive as their timeout.
constexpr uint32_t kDefaultStateCheckPeriod = 100;

PipeSide* side_alloc(PipeRole role, PipeShared* shared, OrvoStreamBuffer* sending,
                     OrvoStreamBuffer* receiving) {
    auto* side = static_cast<PipeSide*>(malloc(sizeof(PipeSide)));
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = kDefaultStateCheckPeriod;
    return side;
}

// Alice waits on `instance_count` and Bob on `bobs_instance_count`, so each side has its own
// semaphore to subscribe to its event loop.
OrvoSemaphore* own_semaphore(PipeSide* pipe) {
    return pipe->role == PipeRoleAlice ? pipe->shared->instance_count : pipe->shared->bobs_instance_count;
}

void unsubscribe_if_subscribed(PipeSide* pipe, OrvoEventLoopObject* object) {
    if (orvo_event_loop_is_subscribed(pipe->event_loop, object))
        orvo_event_loop_unsubscribe(pipe->event_loop, object);
}

// Only the flag bits may come from the caller: the direction belongs to the callback.
void check_flags_only(OrvoEventLoopEvent event) {
    // Any bit inside OrvoEventLoopEventMask, such as In or Out, fails the check; the setters OR in
    // the direction themselves.
    orvo_check((event & OrvoEventLoopEventMask) == 0);
}

// Event-loop trampoline: it recovers the side from the subscription context and calls the user
// callback with the user's own context.
void data_arrived(OrvoEventLoopObject*, void* context) {
    auto* pipe = static_cast<PipeSide*>(context);
    pipe->on_data_arrived(pipe, pipe->callback_context);
}

void space_freed(OrvoEventLoopObject*, void* context) {
    auto* pipe = static_cast<PipeSide*>(context);
    pipe->on_space_freed(pipe, pipe->callback_context);
}

void pipe_broken(OrvoEventLoopObject*, void* context) {
    auto* pipe = static_cast<PipeSide*>(context);
    pipe->on_pipe_broken(pipe, pipe->callback_context);
}

// Standard output goes through the blocking pipe_send, so a write waits while the peer's buffer is
// full.
void stdout_write(const char* data, size_t size, void* context) {
    pipe_send(static_cast<PipeSide*>(context), data, size);
}

size_t stdin_read(char* buffer, size_t size, uint32_t timeout, void* context) {
    // The caller's timeout is not passed on: a read waits for its bytes or for the pipe to break.
    (void)timeout;
    return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

}  // namespace

extern "C" {

// Bundle order is Alice then Bob; each side's second buffer argument, its receive buffer, is the
// one the other side writes.
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob) {
    // What Alice sends arrives in Bob's receive buffer, so it takes Bob's settings, and the reverse.
    OrvoStreamBuffer* alice_to_bob = orvo_stream_buffer_alloc(bob.capacity, bob.trigger_level);
    OrvoStreamBuffer* bob_to_alice = orvo_stream_buffer_alloc(alice.capacity, alice.trigger_level);
    auto* shared = static_cast<PipeShared*>(malloc(sizeof(PipeShared)));
    // Each semaphore has a maximum of 1 and starts with its token present, which is the open state
    // that pipe_state checks.
    shared->instance_count = orvo_semaphore_alloc(1, 1);
    shared->bobs_instance_count = orvo_semaphore_alloc(1, 1);
    shared->state_transition = orvo_mutex_alloc(OrvoMutexTypeNormal);
    return {
        side_alloc(PipeRoleAlice, shared, alice_to_bob, bob_to_alice),
        side_alloc(PipeRoleBob, shared, bob_to_alice, alice_to_bob),
    };
}

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    const PipeSideReceiveSettings settings = {capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

PipeRole pipe_role(PipeSide* pipe) {
    orvo_check(pipe);
    return pipe->role;
}

PipeState pipe_state(PipeSide* pipe) {
    orvo_check(pipe);
    // Reads only Alice's semaphore; pipe_free takes both together, so its count shows the state
    // for both sides.
    return orvo_semaphore_get_count(pipe->shared->instance_count) == 1 ? PipeStateOpen : PipeStateBroken;
}

void pipe_free(PipeSide* pipe) {
    orvo_check(pipe);
    orvo_check(pipe->event_loop == nullptr);
    PipeShared* shared = pipe->shared;

    orvo_check(orvo_mutex_acquire(shared->state_transition, OrvoWaitForever) == OrvoStatusOk);
    // Zero timeout: the call succeeds only if the token is still there, meaning this is the first
    // side to be freed.
    const bool took_alices = orvo_semaphore_acquire(shared->instance_count, 0) == OrvoStatusOk;
    const bool took_bobs = orvo_semaphore_acquire(shared->bobs_instance_count, 0) == OrvoStatusOk;
    // Both tokens are always taken together under the mutex, so taking one without the other would
    // mean the shared state is corrupt.
    orvo_check(took_alices == took_bobs);

    if (took_alices) {
        // The first side to go: the other one now sees the pipe broken and releases the rest.
        orvo_check(orvo_mutex_release(shared->state_transition) == OrvoStatusOk);
        free(pipe);
        return;
    }

    // Second side: its buffers are the only two, since the peer's sending and receiving are these
    // same two swapped.
    orvo_stream_buffer_free(pipe->sending);
    orvo_stream_buffer_free(pipe->receiving);
    orvo_semaphore_free(shared->instance_count);
    orvo_semaphore_free(shared->bobs_instance_count);
    // Released before orvo_mutex_free, because the mutex is freed while this side still holds it.
    orvo_check(orvo_mutex_release(shared->state_transition) == OrvoStatusOk);
    orvo_mutex_free(shared->state_transition);
    free(shared);
    free(pipe);
}

size_t pipe_send(PipeSide* pipe, const void* data, size_t length) {
    orvo_check(pipe);
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while (sent < length) {
        const size_t written =
            orvo_stream_buffer_send(pipe->sending, bytes + sent, length - sent, pipe->state_check_period);
        // A timeout with nothing written on an open pipe just retries, so the call keeps waiting
        // for as long as the reader is alive. Example: sending 10 bytes into a full buffer after
        // the peer is freed gives 0 after 100 ticks, the state is Broken, and the bytes already
        // sent are returned.
        if (written == 0 && pipe_state(pipe) == PipeStateBroken) break;
        sent += written;
    }
    return sent;
}

size_t pipe_try_send(PipeSide* pipe, const void* data, size_t length) {
    orvo_check(pipe);
    // Returns before touching the buffer, so a zero-length write never reaches the stream buffer.
    if (length == 0) return 0;
    return orvo_stream_buffer_send(pipe->sending, data, length, 0);
}

size_t pipe_receive(PipeSide* pipe, void* data, size_t length) {
    orvo_check(pipe);
    auto* bytes = static_cast<uint8_t*>(data);
    size_t received = 0;
    while (received < length) {
        const size_t read = orvo_stream_buffer_receive(pipe->receiving, bytes + received, length - received,
                                                       pipe->state_check_period);
        // The loop stops only on an empty read, so bytes written before the break are still
        // delivered first.
        if (read == 0 && pipe_state(pipe) == PipeStateBroken) break;
        received += read;
    }
    return received;
}

size_t pipe_bytes_available(PipeSide* pipe) {
    orvo_check(pipe);
    return orvo_stream_buffer_bytes_available(pipe->receiving);
}

size_t pipe_spaces_available(PipeSide* pipe) {
    orvo_check(pipe);
    return orvo_stream_buffer_spaces_available(pipe->sending);
}

void pipe_set_state_check_period(PipeSide* pipe, uint32_t period) {
    orvo_check(pipe);
    pipe->state_check_period = period;
}

void pipe_install_as_stdio(PipeSide* pipe) {
    orvo_check(pipe);
    orvo_thread_set_stdout_callback(stdout_write, pipe);
    orvo_thread_set_stdin_callback(stdin_read, pipe);
}

void pipe_attach_to_event_loop(PipeSide* pipe, OrvoEventLoop* event_loop) {
    orvo_check(pipe);
    orvo_check(event_loop);
    orvo_check(pipe->event_loop == nullptr);
    pipe->event_loop = event_loop;
}

void pipe_detach_from_event_loop(PipeSide* pipe) {
    orvo_check(pipe);
    if (!pipe->event_loop) return;
    // All three objects are unsubscribed before the loop pointer is cleared, so the loop keeps no
    // subscription that points at this side.
    unsubscribe_if_subscribed(pipe, pipe->receiving);
    unsubscribe_if_subscribed(pipe, pipe->sending);
    unsubscribe_if_subscribed(pipe, own_semaphore(pipe));
    pipe->event_loop = nullptr;
}

void pipe_set_callback_context(PipeSide* pipe, void* context) {
    orvo_check(pipe);
    pipe->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback,
                                    OrvoEventLoopEvent event) {
    orvo_check(pipe);
    orvo_check(pipe->event_loop);
    check_flags_only(event);
    // Any earlier subscription is dropped first, so calling the setter again replaces the
    // subscription instead of adding a second one.
    unsubscribe_if_subscribed(pipe, pipe->receiving);
    pipe->on_data_arrived = callback;
    // A null callback leaves the buffer unsubscribed, which is how a callback is removed.
    if (callback) {
        orvo_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->receiving,
                                                static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventIn | event),
                                                data_arrived, pipe);
    }
}

void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback,
                                   OrvoEventLoopEvent event) {
    orvo_check(pipe);
    orvo_check(pipe->event_loop);
    check_flags_only(event);
    unsubscribe_if_subscribed(pipe, pipe->sending);
    pipe->on_space_freed = callback;
    if (callback) {
        orvo_event_loop_subscribe_stream_buffer(
            pipe->event_loop, pipe->sending, static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventOut | event),
            space_freed, pipe);
    }
}

void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, OrvoEventLoopEvent event) {
    orvo_check(pipe);
    orvo_check(pipe->event_loop);
    check_flags_only(event);
    // Each side subscribes its own semaphore; pipe_free takes both, so either side's semaphore
    // gains room when the peer leaves.
    OrvoSemaphore* semaphore = own_semaphore(pipe);
    unsubscribe_if_subscribed(pipe, semaphore);
    pipe->on_pipe_broken = callback;
    if (callback) {
        // The semaphore gains room when the other side takes its token on the way out.
        orvo_event_loop_subscribe_semaphore(pipe->event_loop, semaphore,
                                            static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventOut | event),
                                            pipe_broken, pipe);
    }
}

}  // extern "C"
