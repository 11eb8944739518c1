/*
 * Runs the controls service on its own event loop. Pin interrupts only wake the loop, which starts
 * a periodic debounce timer. The timer moves a counter per pin toward the pin's level and reports
 * settled changes. The encoder interrupt queues deltas directly, or merges them while the queue is
 * short of room. Every event goes through input_queue, whose callback publishes it on
 * "input_events", forwards it to the host over intercom and then drains merged encoder movement.
 * absolute_state is written only on the service thread. Other threads read it through a request
 * that the loop answers, and each sync re-sends the held controls.
 */
#include "input.h"

#include <stdlib.h>

#include "services/intercom/intercom.h"
#include "orvo/core/check.h"
#include "orvo/core/event_flag.h"
#include "orvo/core/event_loop.h"
#include "orvo/core/event_loop_timer.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"
#include "orvo/core/message_queue.h"
#include "orvo/core/pubsub.h"
#include "orvo/core/record.h"
#include "orvo_hal_gpio.h"
#include "orvo_hal_qei.h"

namespace {

constexpr const char* kTag = "Input";
// Must match input_pins_count, which input_alloc checks.
constexpr size_t kPinCount = 8;
constexpr uint32_t kInputQueueSize = 32;
constexpr uint32_t kRequestQueueSize = 4;
// A counter of 0 needs 10 passes of 2 ms to reach 10 and reports on the 11th pass, so a clean
// press is reported about 22 ms after the first interrupt.
constexpr uint32_t kDebouncePeriodMs = 2;
constexpr uint16_t kDebounceCountMax = 10;
constexpr uint32_t kSendTimeoutMs = 100;
// Room in the input queue kept for buttons and switch: one debounce pass reports at most one event per pin.
// Encoder turns that would eat into it are merged into one delta instead.
constexpr uint32_t kControlReserve = kPinCount;

enum InputEventFlag : uint32_t {
    InputEventFlagActivity = 1,
    InputEventFlagIntercomSync = 2,
};

enum InputRequestType : uint32_t {
    InputRequestTypeGetAbsState = 0,
};

// lock is a per-call event flag that the caller waits on; abs_state points at the caller's result.
struct InputRequest {
    InputRequestType type;
    OrvoEventFlag* lock;
    InputAbsoluteState* abs_state;
};

// debounce_count climbs toward 10 while the pin reads active and falls toward 0 while it reads
// inactive; level changes only when the count sits at an end.
struct InputKeyState {
    const InputPin* pin;
    uint16_t debounce_count;  // 0 to 10
    bool level;               // active, as last reported
};

}  // namespace

struct Input {
    OrvoPubSub* event_pubsub;
    OrvoPubSub* intercom_pubsub;
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* input_queue;
    OrvoEventLoopTimer* debounce_timer;
    InputKeyState key_states[kPinCount];
    Intercom* intercom;
    OrvoMessageQueue* request_queue;
    InputAbsoluteState absolute_state;
    // Encoder movement not yet queued (under the critical section: the decoder's interrupt adds to it).
    int32_t pending_encoder_delta;
};

namespace {

constexpr uint32_t kRequestLockFlag = 1;

// Pins are active low: a low read counts as active.
bool input_pin_is_active(const InputPin* pin) {
    return !orvo_hal_gpio_read(pin->gpio);
}

// The put does not wait, so loop and timer callbacks never block; on a full queue the event is
// lost.
void input_queue_event(Input* instance, const InputCommonEvent& event) {
    if (orvo_message_queue_put(instance->input_queue, &event, 0) != OrvoStatusOk)
        ORVO_LOG_W(kTag, "Queue full, dropping event of device %u", event.device);
}

// absolute_state is updated before the put, so the state reflects the event even when the queue
// drops it.
void input_send(Input* instance, const InputKeyState* key, InputAction action) {
    const InputPin* pin = key->pin;
    InputCommonEvent event{};
    event.device = pin->device;
    if (pin->device == InputDeviceSwitch) {
        // Only the position that closes is news: the one that opened is implied.
        if (action == InputActionRelease) return;
        instance->absolute_state.switch_position = pin->pos;
        event.switch_position = pin->pos;
    } else {
        event.button = pin->button;
        event.action = action;
        // Example: button 2 gives mask 4.
        const auto mask = static_cast<uint8_t>(1u << pin->button);
        if (action == InputActionPress)
            instance->absolute_state.buttons |= mask;
        else
            instance->absolute_state.buttons &= static_cast<uint8_t>(~mask);
    }
    input_queue_event(instance, event);
}

// Only presses of keys currently reported active are re-sent, including the closed switch
// position; released keys send nothing.
void input_announce_active(Input* instance) {
    for (const InputKeyState& key : instance->key_states)
        if (key.level) input_send(instance, &key, InputActionPress);
}

// Pin interrupt: only wakes the service.
void input_pin_activity_callback(void* context) {
    auto* instance = static_cast<Input*>(context);
    orvo_event_loop_set_custom_event(instance->event_loop, InputEventFlagActivity);
}

// Decoder interrupt, with a non-zero delta.
void input_qei_callback(int16_t delta, void* context) {
    auto* instance = static_cast<Input*>(context);
    // pending_encoder_delta is shared with input_flush_pending_encoder on the service thread.
    orvo::CriticalSection critical;
    // Once a merge is pending, later turns join it so that the deltas keep their order.
    if (instance->pending_encoder_delta == 0 &&
        orvo_message_queue_get_space(instance->input_queue) > kControlReserve) {
        InputCommonEvent event{};
        event.device = InputDeviceEncoder;
        event.encoder_delta = delta;
        if (orvo_message_queue_put(instance->input_queue, &event, 0) == OrvoStatusOk) return;
    }
    instance->pending_encoder_delta += delta;
}

// Queues what the decoder merged while the queue was short of room, as far as there is room now.
void input_flush_pending_encoder(Input* instance) {
    orvo::CriticalSection critical;
    while (instance->pending_encoder_delta != 0 &&
           orvo_message_queue_get_space(instance->input_queue) > kControlReserve) {
        int32_t delta = instance->pending_encoder_delta;
        if (delta > INT16_MAX) delta = INT16_MAX;
        if (delta < INT16_MIN) delta = INT16_MIN;
        InputCommonEvent event{};
        event.device = InputDeviceEncoder;
        event.encoder_delta = static_cast<int16_t>(delta);
        if (orvo_message_queue_put(instance->input_queue, &event, 0) != OrvoStatusOk) return;
        instance->pending_encoder_delta -= delta;
    }
}

void input_custom_event_callback(uint32_t events, void* context) {
    auto* instance = static_cast<Input*>(context);
    // A running timer is not restarted, so a burst of pin interrupts does not push the passes
    // back.
    if ((events & InputEventFlagActivity) && !orvo_event_loop_timer_is_running(instance->debounce_timer))
        orvo_event_loop_timer_start(instance->debounce_timer, kDebouncePeriodMs);
    // Both may arrive in one wake-up: a sync must still be answered with the controls' state.
    if (events & InputEventFlagIntercomSync) input_announce_active(instance);
}

// One pass moves each counter one step. The timer stops after a pass in which no counter moved,
// and the next pin interrupt starts it again.
void input_debounce_timer_callback(void* context) {
    auto* instance = static_cast<Input*>(context);
    bool changing = false;
    for (InputKeyState& key : instance->key_states) {
        const bool active = input_pin_is_active(key.pin);
        if (active && key.debounce_count < kDebounceCountMax) {
            key.debounce_count++;
            changing = true;
            continue;
        }
        if (!active && key.debounce_count > 0) {
            key.debounce_count--;
            changing = true;
            continue;
        }
        // Settled. Reported only once every pin before it has settled too.
        if (changing || active == key.level) continue;
        key.level = active;
        input_send(instance, &key, active ? InputActionPress : InputActionRelease);
    }
    if (!changing) orvo_event_loop_timer_stop(instance->debounce_timer);
}

// One event is taken per call. Local subscribers get it first, then the host, retried in 100 ms
// attempts while the link stays in sync.
void input_queue_callback(OrvoEventLoopObject*, void* context) {
    auto* instance = static_cast<Input*>(context);
    InputCommonEvent event;
    orvo_check(orvo_message_queue_get(instance->input_queue, &event, 0) == OrvoStatusOk);
    orvo_pubsub_publish(instance->event_pubsub, &event);
    // A stalled host holds the service here; a link that goes down meanwhile ends the attempts (the next
    // sync re-announces the controls).
    while (intercom_is_in_sync(instance->intercom)) {
        if (intercom_tx(instance->intercom, IntercomChannelInput, &event, sizeof event, kSendTimeoutMs) ==
            sizeof event)
            break;
    }
    // Taking the event freed a slot, so merged encoder movement may fit now.
    input_flush_pending_encoder(instance);
}

// Runs on the loop thread, so the copy never races input_send; setting the flag releases the
// waiting caller.
void input_request_callback(OrvoEventLoopObject*, void* context) {
    auto* instance = static_cast<Input*>(context);
    InputRequest request;
    orvo_check(orvo_message_queue_get(instance->request_queue, &request, 0) == OrvoStatusOk);
    switch (request.type) {
        case InputRequestTypeGetAbsState:
            *request.abs_state = instance->absolute_state;
            orvo_event_flag_set(request.lock, kRequestLockFlag);
            break;
        default:
            orvo_crash("Invalid InputRequestType");
    }
}

// Only gaining sync matters; a lost sync is left alone.
void input_intercom_events_callback(const void* message, void* context) {
    auto* instance = static_cast<Input*>(context);
    const auto* event = static_cast<const IntercomEvent*>(message);
    if (event->type == IntercomEventTypeSyncStateChanged && event->is_in_sync)
        orvo_event_loop_set_custom_event(instance->event_loop, InputEventFlagIntercomSync);
}

// Initial presses are queued before the queue is subscribed to the loop, so they wait there until
// the loop runs.
Input* input_alloc() {
    orvo_check(input_pins_count == kPinCount);
    auto* instance = static_cast<Input*>(malloc(sizeof(Input)));
    instance->event_pubsub = orvo_pubsub_alloc();
    instance->input_queue = orvo_message_queue_alloc(kInputQueueSize, sizeof(InputCommonEvent));
    instance->event_loop = orvo_event_loop_alloc();
    instance->debounce_timer = orvo_event_loop_timer_alloc(
        instance->event_loop, input_debounce_timer_callback, OrvoEventLoopTimerTypePeriodic, instance);
    instance->intercom = static_cast<Intercom*>(orvo_record_open("intercom"));
    instance->request_queue = orvo_message_queue_alloc(kRequestQueueSize, sizeof(InputRequest));

    for (size_t i = 0; i < kPinCount; i++) {
        InputKeyState& key = instance->key_states[i];
        key.pin = &input_pins[i];
        key.level = input_pin_is_active(key.pin);
        if (key.level) {
            // Settled as it is, so that its release is debounced like any other.
            key.debounce_count = kDebounceCountMax;
            input_send(instance, &key, InputActionPress);
        }
        // Interrupts are attached after the pin's starting level is read.
        orvo_hal_gpio_add_int_callback(key.pin->gpio, key.pin->cond, input_pin_activity_callback, instance);
    }

    instance->intercom_pubsub = intercom_get_pubsub(instance->intercom);
    orvo_pubsub_subscribe(instance->intercom_pubsub, input_intercom_events_callback, instance);
    orvo_event_loop_set_custom_event_callback(instance->event_loop, input_custom_event_callback, instance);
    orvo_event_loop_subscribe_message_queue(instance->event_loop, instance->input_queue, OrvoEventLoopEventIn,
                                            input_queue_callback, instance);
    orvo_event_loop_subscribe_message_queue(instance->event_loop, instance->request_queue,
                                            OrvoEventLoopEventIn, input_request_callback, instance);

    // Both records are published last, once every part they expose exists.
    orvo_record_create("input", instance);
    orvo_record_create("input_events", instance->event_pubsub);
    return instance;
}

}  // namespace

extern "C" {

// Blocks until the service loop answers. Called from the loop's own thread, it would wait on a
// request only that thread can serve.
InputAbsoluteState input_get_absolute_state(Input* instance) {
    orvo_check(instance);
    InputAbsoluteState state{};
    InputRequest request{InputRequestTypeGetAbsState, orvo_event_flag_alloc(), &state};
    orvo_check(orvo_message_queue_put(instance->request_queue, &request, OrvoWaitForever) == OrvoStatusOk);
    orvo_check(orvo_event_flag_wait(request.lock, kRequestLockFlag, OrvoFlagWaitAny, OrvoWaitForever) ==
               kRequestLockFlag);
    // A new event flag per call keeps concurrent callers from waking on each other's answers.
    orvo_event_flag_free(request.lock);
    return state;
}

int32_t input_srv(void*) {
    Input* instance = input_alloc();
    orvo_hal_qei_init();
    // The decoder is started only once the instance exists, because its callback writes into it.
    orvo_hal_qei_set_delta_pos_callback(input_qei_callback, instance);
    orvo_event_loop_run(instance->event_loop);
    orvo_crash("Input loop returned");
}

}  // extern "C"
