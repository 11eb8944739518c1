/*
 * Runs the status light service: commands from local callers and from the host land in one queue
 * and are carried out on the service's event-loop thread. A RunPreset frees the running pattern
 * and stops its timer, then either stops the PWM (Off) or allocates the new pattern, starts a
 * periodic timer at its period and shows its first colour at once. Each timer tick has the pattern
 * write the next base colour into active_color, which is scaled per channel by brightness with
 * gamma and written to the PWM. SetBrightness changes only the scale and repaints. Host frames are
 * checked on the receive thread before queuing, so the fatal checks on the service thread catch
 * only local misuse.
 */
#include "status_lights.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "services/intercom/intercom.h"
#include "orvo/core/check.h"
#include "orvo/core/event_loop.h"
#include "orvo/core/event_loop_timer.h"
#include "orvo/core/log.h"
#include "orvo/core/message_queue.h"
#include "orvo/core/record.h"
#include "orvo_hal_pwm.h"
#include "presets/status_lights_presets.h"

using status_lights::Color;

struct StatusLights {
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* command_queue;
    OrvoEventLoopTimer* timer;
    Intercom* intercom;
    StatusLightsPresetInstance preset_instance;  // null while off
    const StatusLightsPresetBase* preset_api;    // null while off
    Color active_color;                          // the last base colour a preset produced
    float brightness;                            // 0.0 to 1.0
};

namespace {

constexpr const char* kTag = "StatusLights";
// Both local and host senders put with OrvoWaitForever, so a ninth waiting command blocks its
// sender.
constexpr uint32_t kCommandQueueSize = 8;
constexpr float kGamma = 2.08f;

// Applies the brightness to the stored base colour; `a` is never used.
void status_lights_set_outputs(StatusLights* instance) {
    orvo_hal_pwm_set_rgb(status_lights_scale_component(instance->active_color.r, instance->brightness),
                         status_lights_scale_component(instance->active_color.g, instance->brightness),
                         status_lights_scale_component(instance->active_color.b, instance->brightness));
}

// Timer callback, also called once for a new pattern; it runs only while preset_api is set, since
// the timer is stopped whenever preset_api is cleared.
void status_lights_run_pattern(void* context) {
    auto* instance = static_cast<StatusLights*>(context);
    instance->preset_api->run(instance->preset_instance, &instance->active_color);
    status_lights_set_outputs(instance);
}

void status_lights_do_run_preset(StatusLights* instance, const StatusLightsCommand* command) {
    const uint8_t preset = command->run_preset.preset;
    orvo_check(preset < StatusLightsPresetsCount);
    // The old pattern is torn down first so its state is freed and its timer stops; repeating the
    // same preset therefore restarts it from its first step.
    if (instance->preset_api) {
        instance->preset_api->free(instance->preset_instance);
        instance->preset_instance = nullptr;
        instance->preset_api = nullptr;
        orvo_event_loop_timer_stop(instance->timer);
    }
    const StatusLightsPresetBase* api = status_lights_preset_list[preset];
    // Off has no entry: the light goes dark and stays dark until the next RunPreset, and
    // active_color keeps its last value.
    if (!api) {
        orvo_hal_pwm_stop();
        return;
    }
    // The period goes to the timer as an unsigned value, so zero or a negative period stops the
    // service here.
    orvo_check(api->period_ms >= 1);
    orvo_hal_pwm_start();
    const Color color = command->run_preset.color;
    instance->preset_instance = api->alloc(&color);
    instance->preset_api = api;
    orvo_event_loop_timer_start(instance->timer, static_cast<uint32_t>(api->period_ms));
    // Shows the first colour now instead of one period later, which for a static colour is a
    // second.
    status_lights_run_pattern(instance);
}

void status_lights_do_set_brightness(StatusLights* instance, const StatusLightsCommand* command) {
    const float brightness = command->set_brightness.brightness;
    // Values outside 0 to 1, NaN included, stop the service here.
    orvo_check(brightness >= 0.0f && brightness <= 1.0f);
    instance->brightness = brightness;
    // Shown at once rather than at the next step, which for a static colour is up to a second away.
    if (instance->preset_api) status_lights_set_outputs(instance);
}

void status_lights_message_queue_callback(OrvoEventLoopObject*, void* context) {
    auto* instance = static_cast<StatusLights*>(context);
    StatusLightsCommand command;
    // Takes one command per call without waiting; an empty queue at this point is fatal.
    orvo_check(orvo_message_queue_get(instance->command_queue, &command, 0) == OrvoStatusOk);
    switch (command.id) {
        case StatusLightsCommandIdRunPreset:
            status_lights_do_run_preset(instance, &command);
            break;
        case StatusLightsCommandIdSetBrightness:
            status_lights_do_set_brightness(instance, &command);
            break;
        // Unknown ids are ignored; host frames with them never reach the queue.
        default:
            break;
    }
}

// What the host may send: anything else is dropped here, so the service's own checks stay fatal for local
// callers.
bool status_lights_command_is_valid(const uint8_t* data, size_t size) {
    // Example: a 12-byte RunPreset with preset 2 passes; an 11-byte frame, or preset 5, is logged
    // and dropped.
    if (size != sizeof(StatusLightsCommand)) {
        ORVO_LOG_W(kTag, "Dropping command of %u bytes", static_cast<unsigned>(size));
        return false;
    }
    StatusLightsCommand command;
    memcpy(&command, data, sizeof command);
    switch (command.id) {
        case StatusLightsCommandIdRunPreset:
            if (command.run_preset.preset < StatusLightsPresetsCount) return true;
            ORVO_LOG_W(kTag, "Dropping unknown preset %u", command.run_preset.preset);
            return false;
        case StatusLightsCommandIdSetBrightness: {
            const float brightness = command.set_brightness.brightness;
            // NaN fails both comparisons.
            if (brightness >= 0.0f && brightness <= 1.0f) return true;
            uint32_t bits;
            memcpy(&bits, &brightness, sizeof bits);
            // Logs the raw bits, so a NaN or an infinity still shows; for example, 1.5f is logged
            // as 0x3FC00000.
            ORVO_LOG_W(kTag, "Dropping brightness 0x%08lX", static_cast<unsigned long>(bits));
            return false;
        }
        default:
            ORVO_LOG_W(kTag, "Dropping unknown command %u", command.id);
            return false;
    }
}

// Runs on the link's receive thread; a frame that passes the checks is queued as it arrived,
// because the wire layout is also the queue entry.
void status_lights_intercom_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* instance = static_cast<StatusLights*>(context);
    if (!status_lights_command_is_valid(data, size)) return;
    orvo_check(orvo_message_queue_put(instance->command_queue, data, OrvoWaitForever) == OrvoStatusOk);
}

// The queue and timer are tied to the event loop before the intercom callback that fills the queue
// is installed; the record is published last.
StatusLights* status_lights_alloc() {
    auto* instance = static_cast<StatusLights*>(malloc(sizeof(StatusLights)));
    instance->brightness = 1.0f;
    instance->event_loop = orvo_event_loop_alloc();
    instance->command_queue = orvo_message_queue_alloc(kCommandQueueSize, sizeof(StatusLightsCommand));
    orvo_event_loop_subscribe_message_queue(instance->event_loop, instance->command_queue,
                                            OrvoEventLoopEventIn, status_lights_message_queue_callback,
                                            instance);
    instance->timer = orvo_event_loop_timer_alloc(instance->event_loop, status_lights_run_pattern,
                                                  OrvoEventLoopTimerTypePeriodic, instance);
    instance->intercom = static_cast<Intercom*>(orvo_record_open("intercom"));
    intercom_set_rx_callback(instance->intercom, IntercomChannelStatusLights,
                             status_lights_intercom_rx_callback, instance);
    orvo_record_create("status_lights", instance);
    return instance;
}

}  // namespace

extern "C" {

// Example: component 200 at brightness 0.5 gives 200 × 0.5^2.08 ≈ 47.30, plus 0.5 and truncated,
// which is 47; at brightness 1.0, 255 gives 255.5, which is clamped to 255.
uint8_t status_lights_scale_component(uint8_t component, float brightness) {
    if (component == 0) return 0;
    float c = brightness;
    if (!(c >= 0.0f)) c = 0.0f;  // NaN too
    if (c > 1.0f) c = 1.0f;
    // Adding 0.5 before the truncating cast rounds to the nearest integer.
    float value = component * powf(c, kGamma) + 0.5f;
    if (value > 255.0f) value = 255.0f;
    if (value < 0.0f) value = 0.0f;
    return static_cast<uint8_t>(value);
}

// Runs on the caller's thread and can block while eight commands are already waiting.
void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color) {
    orvo_check(instance);
    orvo_check(preset < StatusLightsPresetsCount);
    // Zero-initialised so the unused and padding bytes go into the queue as zeros.
    StatusLightsCommand command{};
    command.id = StatusLightsCommandIdRunPreset;
    command.run_preset.preset = preset;
    command.run_preset.color = color;
    orvo_check(orvo_message_queue_put(instance->command_queue, &command, OrvoWaitForever) == OrvoStatusOk);
}

// Never returns: the loop runs for the life of the service, and a return from it is fatal.
int32_t status_lights_srv(void*) {
    StatusLights* instance = status_lights_alloc();
    orvo_event_loop_run(instance->event_loop);
    orvo_crash("StatusLights loop returned");
}

}  // extern "C"
