// Pipes: a bidirectional byte channel with exactly two ends, Alice's side and Bob's side. Each side can be
// handed to its own thread, attached to an event loop or installed as a thread's standard input and output.
// When one side is freed, the other sees the pipe broken.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "orvo/core/event_loop.h"
#include "orvo/core/event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

enum PipeRole : uint32_t {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
};

enum PipeState : uint32_t {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
};

// The receive buffer of one side.
typedef struct {
    size_t capacity;       // bytes
    size_t trigger_level;  // bytes a blocked reader waits for
} PipeSideReceiveSettings;

typedef struct PipeSide PipeSide;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* pipe, void* context);

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob);
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);
PipeRole pipe_role(PipeSide* pipe);
PipeState pipe_state(PipeSide* pipe);
// The side must be detached from its event loop. The second side to go releases the whole pipe.
void pipe_free(PipeSide* pipe);

// Blocks until every byte is written; returns fewer only when the pipe broke.
size_t pipe_send(PipeSide* pipe, const void* data, size_t length);
// Writes what fits at once, without waiting; returns the bytes written. For writers that must never block.
size_t pipe_try_send(PipeSide* pipe, const void* data, size_t length);
// Blocks until `length` bytes have arrived; returns fewer only when the pipe broke and nothing is left.
size_t pipe_receive(PipeSide* pipe, void* data, size_t length);
size_t pipe_bytes_available(PipeSide* pipe);
size_t pipe_spaces_available(PipeSide* pipe);
// Ticks send and receive wait before they look at the pipe's state again (100 at allocation).
void pipe_set_state_check_period(PipeSide* pipe, uint32_t period);

// The calling thread's standard output writes into this side and its standard input reads from it.
void pipe_install_as_stdio(PipeSide* pipe);

void pipe_attach_to_event_loop(PipeSide* pipe, OrvoEventLoop* event_loop);
void pipe_detach_from_event_loop(PipeSide* pipe);
void pipe_set_callback_context(PipeSide* pipe, void* context);
// `event` carries only flags (edge, once); the direction is implied. A null callback unsubscribes.
void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback,
                                    OrvoEventLoopEvent event);
void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback,
                                   OrvoEventLoopEvent event);
void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, OrvoEventLoopEvent event);

#ifdef __cplusplus
}
#endif
