/*
 * Bridges the CLI channel of the intercom link to a shell session. The link's receive callback
 * reads a one-byte status on each frame: Data payloads go into a stream buffer, while Spawn and
 * Disconnect become queued events. All other work runs on a single event loop thread. Spawn
 * creates a pipe pair and a shell on its far side. Received bytes move into the pipe as space
 * allows, and shell output returns to the host in Data messages of up to 63 bytes. end_session
 * tears the pipe and shell down, whether the host disconnected or the shell exited.
 */
#include "cli_intercom.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "services/cli_r9/cli_r9.h"
#include "cli/cli_registry.h"
#include "containers/pipe.h"
#include "services/intercom/intercom.h"
#include "orvo/core/check.h"
#include "orvo/core/event_flag.h"
#include "orvo/core/event_loop.h"
#include "orvo/core/log.h"
#include "orvo/core/message_queue.h"
#include "orvo/core/record.h"
#include "orvo/core/stream_buffer.h"
#include "cli/shell/cli_shell.h"

namespace {

constexpr const char* kTag = "CliIntercom";
// The status byte keeps the length in its low six bits, so 63 is the largest payload.
constexpr uint8_t kMaxPayload = 63;
// Capacity of the receive stream; while it is full the link's receive thread blocks in
// on_intercom_rx.
constexpr size_t kStreamSize = 252;
constexpr size_t kPipeCapacity = 1024;
constexpr size_t kToPipeChunk = 126;
// Bounds how long the Disconnect may wait, so a stalled link cannot hold the loop thread
// indefinitely.
constexpr uint32_t kDisconnectTimeoutMs = 100;
constexpr uint32_t kEventQueueLength = 4;

enum CliIntercomInternalEventType : uint32_t {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    CliIntercomInternalEventTypeApiSpawn = 2,
    CliIntercomInternalEventTypeApiJoin = 3,
};

struct CliIntercomInternalEvent {
    CliIntercomInternalEventType type;
    OrvoEventFlag* api_lock;
    PipeSide* pipe;
    void* spawn_status;
};

}  // namespace

// cli_shell and own_pipe are set together by spawn and cleared by end_session; a non-null
// cli_shell means a session is open.
struct CliIntercom {
    Intercom* intercom;
    CliRegistry* registry;
    OrvoMessageQueue* msg_queue;
    OrvoStreamBuffer* intercom_rx_stream;
    OrvoEventLoop* event_loop;
    CliShell* cli_shell;
    PipeSide* own_pipe;
    OrvoEventFlag* join_lock;
    // The session pipe was full: the receive stream waits until the pipe has room again.
    bool rx_paused;
};

namespace {

bool send_protocol(CliIntercom* service, const uint8_t* data, size_t size, uint32_t timeout) {
    // A timeout of 0 means wait forever, not poll; success requires the link to take every byte.
    const uint32_t wait = timeout ? timeout : OrvoWaitForever;
    return intercom_tx(service->intercom, IntercomChannelCli, data, size, wait) == size;
}

// On the link's receive thread: only posts events or fills the receive stream.
void on_intercom_rx(const uint8_t* data, size_t size, void* context) {
    auto* service = static_cast<CliIntercom*>(context);
    // A frame too short for its status byte, or whose size disagrees with it, is not a message.
    if (size < 1) return;
    CliIntercomMessageType type;
    uint8_t length;
    // The type is the top two bits and the length the low six; e.g. status 0x45 gives type value 1
    // and length 5.
    cli_intercom_parse_status(data[0], &type, &length);
    if (type == CliIntercomMessageTypeData) {
        // A Data frame must be exactly the status plus its payload; length 5 requires size 6.
        if (size != size_t{length} + 1u) return;
        // Loops because the stream may accept only part of the payload; waiting forever keeps
        // bytes from being lost, at the cost of blocking the link thread until the loop drains the
        // stream.
        for (size_t sent = 0; sent < length;)
            sent += orvo_stream_buffer_send(service->intercom_rx_stream, data + 1 + sent, length - sent,
                                            OrvoWaitForever);
        return;
    }
    // A control message must be a single byte with zero length bits and a known type.
    if (type >= CliIntercomMessageTypeMAX || data[0] & 0x3F || size != 1) return;
    CliIntercomInternalEvent event{};
    event.type = type == CliIntercomMessageTypeSpawn ? CliIntercomInternalEventTypeProtocolSpawn
                                                     : CliIntercomInternalEventTypeProtocolDisconnect;
    // More control messages than the queue holds are dropped: a conforming host never sends them.
    if (orvo_message_queue_put(service->msg_queue, &event, 0) != OrvoStatusOk)
        ORVO_LOG_W(kTag, "Control message dropped");
}

void on_rx_stream(OrvoEventLoopObject*, void* context);

void end_session(CliIntercom* service) {
    // Detached before it is freed, so the loop no longer dispatches callbacks for this pipe.
    pipe_detach_from_event_loop(service->own_pipe);
    pipe_free(service->own_pipe);
    service->own_pipe = nullptr;
    // The stream is resubscribed so it keeps being drained, and discarded, while no session
    // exists; left paused, it would fill and block the link thread.
    if (service->rx_paused) {
        service->rx_paused = false;
        orvo_event_loop_subscribe_stream_buffer(service->event_loop, service->intercom_rx_stream,
                                                OrvoEventLoopEventIn, on_rx_stream, service);
    }
    if (service->join_lock) {
        orvo_event_flag_set(service->join_lock, 1);
        service->join_lock = nullptr;
    }
    // Waits for the shell thread to end; the shell frees its own pipe side on exit, as set at
    // spawn.
    cli_shell_join(service->cli_shell);
    cli_shell_free(service->cli_shell);
    service->cli_shell = nullptr;
}

// Sends one Data message of what the shell wrote; false when nothing was waiting.
bool send_pipe_output(CliIntercom* service, PipeSide* pipe) {
    const size_t waiting = pipe_bytes_available(pipe);
    // At most one payload per message; e.g. 150 waiting bytes go out as 63, 63 and 24 over three
    // calls.
    const size_t n = waiting < kMaxPayload ? waiting : kMaxPayload;
    if (!n) return false;
    uint8_t message[1 + kMaxPayload];
    message[0] = cli_intercom_construct_status(CliIntercomMessageTypeData, static_cast<uint8_t>(n));
    // Everything reported as available must come out, or the message's length field would be
    // wrong.
    orvo_check(pipe_receive(pipe, message + 1, n) == n);
    send_protocol(service, message, 1 + n, 0);
    return true;
}

void on_pipe_data(PipeSide* pipe, void* context) {
    send_pipe_output(static_cast<CliIntercom*>(context), pipe);
}

void on_pipe_broken(PipeSide* pipe, void* context) {
    auto* service = static_cast<CliIntercom*>(context);
    // The shell ended by itself ("exit", Ctrl+D). What it wrote before it ended may still wait in the pipe
    // (the loop can see the break before the data): it reaches the host before the Disconnect.
    while (send_pipe_output(service, pipe)) {
    }
    // Tell the host. A link that is re-synchronising may not take it in time; the session ends on this side
    // all the same.
    const uint8_t disconnect = cli_intercom_construct_status(CliIntercomMessageTypeDisconnect, 0);
    // Sent after the remaining output and before end_session, so the host sees all data first.
    if (!send_protocol(service, &disconnect, 1, kDisconnectTimeoutMs))
        ORVO_LOG_E(kTag, "Failed to send Disconnect");
    end_session(service);
}

void on_pipe_space(PipeSide*, void* context) {
    auto* service = static_cast<CliIntercom*>(context);
    if (!service->rx_paused) return;
    service->rx_paused = false;
    // The space callback is cleared so it acts only while the stream is paused.
    pipe_set_space_freed_callback(service->own_pipe, nullptr, static_cast<OrvoEventLoopEvent>(0));
    orvo_event_loop_subscribe_stream_buffer(service->event_loop, service->intercom_rx_stream,
                                            OrvoEventLoopEventIn, on_rx_stream, service);
}

void on_rx_stream(OrvoEventLoopObject*, void* context) {
    auto* service = static_cast<CliIntercom*>(context);
    OrvoStreamBuffer* stream = service->intercom_rx_stream;
    uint8_t chunk[kToPipeChunk];
    if (!service->own_pipe) {
        // No session: nowhere for the bytes to go.
        while (orvo_stream_buffer_receive(stream, chunk, sizeof chunk, 0)) {
        }
        return;
    }
    const size_t space = pipe_spaces_available(service->own_pipe);
    if (!space) {
        // Wait for the shell to read rather than spinning on a ready stream.
        service->rx_paused = true;
        // Without unsubscribing, a ready stream with a full pipe would fire again and again.
        orvo_event_loop_unsubscribe(service->event_loop, stream);
        pipe_set_space_freed_callback(service->own_pipe, on_pipe_space, static_cast<OrvoEventLoopEvent>(0));
        return;
    }
    size_t n = orvo_stream_buffer_bytes_available(stream);
    // The amount moved is limited by stream contents, pipe space and chunk size; e.g. 200
    // available with 50 free moves 50.
    if (n > space) n = space;
    if (n > sizeof chunk) n = sizeof chunk;
    orvo_check(orvo_stream_buffer_receive(stream, chunk, n, 0) == n);
    pipe_send(service->own_pipe, chunk, n);
}

void do_protocol_spawn(CliIntercom* service) {
    ORVO_LOG_D(kTag, "ProtocolSpawn");
    // Only one session at a time; a second Spawn is ignored.
    if (service->cli_shell) {
        ORVO_LOG_W(kTag, "Spawn while a session is open");
        return;
    }
    // The first side stays with the service for forwarding; the second goes to the shell.
    const PipeSideBundle bundle = pipe_alloc(kPipeCapacity, 1);
    service->own_pipe = bundle.alices_side;
    pipe_attach_to_event_loop(service->own_pipe, service->event_loop);
    pipe_set_callback_context(service->own_pipe, service);
    pipe_set_data_arrived_callback(service->own_pipe, on_pipe_data, static_cast<OrvoEventLoopEvent>(0));
    // The broken callback is registered edge-triggered, unlike the data callback.
    pipe_set_broken_callback(service->own_pipe, on_pipe_broken, OrvoEventLoopEventFlagEdge);
    service->cli_shell =
        cli_shell_alloc(cli_main_motd, nullptr, bundle.bobs_side, service->registry, nullptr);
    cli_shell_free_pipe_on_exit(service->cli_shell);
    cli_shell_set_prompt(service->cli_shell, "917");
    cli_shell_start(service->cli_shell);
}

void do_protocol_disconnect(CliIntercom* service) {
    ORVO_LOG_D(kTag, "ProtocolDisconnect");
    // Nothing is open: nothing to close.
    if (!service->cli_shell) return;
    end_session(service);
}

void on_event(OrvoEventLoopObject* object, void* context) {
    auto* service = static_cast<CliIntercom*>(context);
    CliIntercomInternalEvent event{};
    // The object is the message queue itself; if nothing can be taken, the call returns quietly.
    if (orvo_message_queue_get(static_cast<OrvoMessageQueue*>(object), &event, 0) != OrvoStatusOk) return;
    switch (event.type) {
        case CliIntercomInternalEventTypeProtocolSpawn:
            do_protocol_spawn(service);
            break;
        case CliIntercomInternalEventTypeProtocolDisconnect:
            do_protocol_disconnect(service);
            break;
        // API events are only logged here.
        case CliIntercomInternalEventTypeApiSpawn:
            ORVO_LOG_D(kTag, "ApiSpawn");
            break;
        case CliIntercomInternalEventTypeApiJoin:
            ORVO_LOG_D(kTag, "ApiJoin");
            break;
    }
}

CliIntercom* cli_intercom_alloc() {
    // calloc zeroes the memory and the placement new value-initialises it, so every pointer starts
    // null and rx_paused false.
    auto* service = new (calloc(1, sizeof(CliIntercom))) CliIntercom();
    service->registry = static_cast<CliRegistry*>(orvo_record_open("cli"));
    service->intercom = static_cast<Intercom*>(orvo_record_open("intercom"));
    intercom_set_rx_callback(service->intercom, IntercomChannelCli, on_intercom_rx, service);
    service->event_loop = orvo_event_loop_alloc();
    service->msg_queue = orvo_message_queue_alloc(kEventQueueLength, sizeof(CliIntercomInternalEvent));
    orvo_event_loop_subscribe_message_queue(service->event_loop, service->msg_queue, OrvoEventLoopEventIn,
                                            on_event, service);
    service->intercom_rx_stream = orvo_stream_buffer_alloc(kStreamSize, 1);
    orvo_event_loop_subscribe_stream_buffer(service->event_loop, service->intercom_rx_stream,
                                            OrvoEventLoopEventIn, on_rx_stream, service);
    orvo_record_create("cli_intercom", service);
    return service;
}

}  // namespace

extern "C" {

uint8_t cli_intercom_construct_status(CliIntercomMessageType msg_type, uint8_t length) {
    // Only Data and Disconnect are built on this side; Spawn comes only from the host.
    orvo_assert(msg_type <= CliIntercomMessageTypeData);
    orvo_assert(length <= kMaxPayload);
    orvo_assert(msg_type != CliIntercomMessageTypeSpawn);
    // The type sits in the top two bits; type value 1 with length 5 gives 0x45.
    return static_cast<uint8_t>(length | (msg_type << 6));
}

void cli_intercom_parse_status(uint8_t status, CliIntercomMessageType* msg_type, uint8_t* length) {
    *msg_type = static_cast<CliIntercomMessageType>(status >> 6);
    *length = status & 0x3F;
}

int32_t cli_intercom_srv(void*) {
    CliIntercom* service = cli_intercom_alloc();
    orvo_event_loop_run(service->event_loop);
    // Returning from the event loop is treated as fatal.
    orvo_crash();
}

}  // extern "C"
