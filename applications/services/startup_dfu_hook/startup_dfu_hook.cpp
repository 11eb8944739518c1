/*
 * At boot, if Start is held and the link is not in sync, blinks the status light orange for up to
 * 3 s. Releasing Start or the link syncing in that time ends it with the light off. Otherwise the
 * light turns red and the hook waits, without limit, for the link to sync. Input and link events
 * reach the hook thread as thread flags set by pubsub callbacks on other threads. The "input"
 * record opened by the start hook passes to that thread, which closes it.
 */
#include "startup_dfu_hook.h"

#include "services/input/input.h"
#include "services/intercom/intercom.h"
#include "orvo/core/base.h"
#include "orvo/core/check.h"
#include "orvo/core/log.h"
#include "orvo/core/pubsub.h"
#include "orvo/core/record.h"
#include "orvo/core/thread.h"
#include "services/status_lights/status_lights.h"

namespace {

constexpr const char* kTag = "StartupDfuHook";
// How long the orange warning waits for a release or a sync before going red.
constexpr uint32_t kWarnTimeoutMs = 3000;
constexpr uint32_t kStackSize = 1024;
constexpr uint32_t kOrange = 0xFFFFA500;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kOff = 0xFF000000;

// Separate bits, so a single wait in the warning state can watch for both events.
enum StartupDfuHookFlag : uint32_t {
    StartupDfuHookFlagStartRelease = 1,
    StartupDfuHookFlagIntercomSync = 2,
};

// Runs Warn, Enter, Abort, Exit when nothing cancels; Warn, Abort, Exit when a release or sync
// arrives within 3 s.
enum StartupDfuHookState {
    StartupDfuHookStateDfuWarn = 0,
    StartupDfuHookStateDfuEnter = 1,
    StartupDfuHookStateAbort = 2,
    StartupDfuHookStateExit = 3,
};

struct StartupDfuHook {
    OrvoThreadId thread_id;
    Input* input;
};

// The only instance. Its thread_id is written by the hook thread itself before it subscribes, so
// no callback can set flags on an unset id.
StartupDfuHook hook;

// On the input service's thread.
void startup_dfu_hook_input_event_callback(const void* message, void* context) {
    auto* self = static_cast<StartupDfuHook*>(context);
    const auto* event = static_cast<const InputCommonEvent*>(message);
    // Only the Start button's release counts; presses and other buttons set nothing.
    if (event->device == InputDeviceButton && event->button == InputButtonStart &&
        event->action == InputActionRelease)
        orvo_thread_flags_set(self->thread_id, StartupDfuHookFlagStartRelease);
}

// On the link's thread.
void startup_dfu_hook_intercom_event_callback(const void* message, void* context) {
    auto* self = static_cast<StartupDfuHook*>(context);
    const auto* event = static_cast<const IntercomEvent*>(message);
    // Only a change into sync sets the flag; losing sync is ignored.
    if (event->type == IntercomEventTypeSyncStateChanged && event->is_in_sync)
        orvo_thread_flags_set(self->thread_id, StartupDfuHookFlagIntercomSync);
}

void startup_dfu_hook_run_states(StatusLights* lights) {
    StartupDfuHookState state = StartupDfuHookStateDfuWarn;
    while (state != StartupDfuHookStateExit) {
        switch (state) {
            case StartupDfuHookStateDfuWarn: {
                ORVO_LOG_I(kTag, "Start held at boot: release it within 3 s to cancel");
                status_lights_run_preset(lights, StatusLightsPresetBlink,
                                         status_lights::color_from_word(kOrange));
                const uint32_t flags =
                    orvo_thread_flags_wait(StartupDfuHookFlagStartRelease | StartupDfuHookFlagIntercomSync,
                                           OrvoFlagWaitAny, kWarnTimeoutMs);
                // A result carrying OrvoFlagError is taken as neither event arriving within 3 s
                // and leads to the red state; any flag received cancels.
                state = (flags & OrvoFlagError) ? StartupDfuHookStateDfuEnter : StartupDfuHookStateAbort;
                break;
            }
            // A release of Start no longer cancels here; only the link syncing leaves this state.
            case StartupDfuHookStateDfuEnter:
                ORVO_LOG_I(kTag, "Waiting for the host");
                status_lights_run_preset(lights, StatusLightsPresetStaticColor,
                                         status_lights::color_from_word(kRed));
                // The check fails if the unlimited wait returns an error.
                orvo_check(!(
                    orvo_thread_flags_wait(StartupDfuHookFlagIntercomSync, OrvoFlagWaitAny, OrvoWaitForever) &
                    OrvoFlagError));
                state = StartupDfuHookStateAbort;
                break;
            // Shared end of both paths: the light goes off before the thread leaves.
            case StartupDfuHookStateAbort:
                status_lights_run_preset(lights, StatusLightsPresetOff, status_lights::color_from_word(kOff));
                state = StartupDfuHookStateExit;
                break;
            default:
                orvo_crash();
        }
    }
}

int32_t startup_dfu_hook_thread(void* context) {
    auto* self = static_cast<StartupDfuHook*>(context);
    // Set before the two subscriptions below, so the callbacks always have a target.
    self->thread_id = orvo_thread_get_current_id();
    auto* input_events = static_cast<OrvoPubSub*>(orvo_record_open("input_events"));
    auto* intercom = static_cast<Intercom*>(orvo_record_open("intercom"));
    OrvoPubSub* intercom_events = intercom_get_pubsub(intercom);
    OrvoPubSubSubscription* input_subscription =
        orvo_pubsub_subscribe(input_events, startup_dfu_hook_input_event_callback, self);
    OrvoPubSubSubscription* intercom_subscription =
        orvo_pubsub_subscribe(intercom_events, startup_dfu_hook_intercom_event_callback, self);

    // Read after subscribing, so that a release or a sync from here on is not missed.
    const InputAbsoluteState state = input_get_absolute_state(self->input);
    // Start released or the link already in sync before the read means nothing to warn about; the
    // thread just cleans up.
    if ((state.buttons & InputButtonMaskStart) && !intercom_is_in_sync(intercom)) {
        auto* lights = static_cast<StatusLights*>(orvo_record_open("status_lights"));
        startup_dfu_hook_run_states(lights);
        orvo_record_close("status_lights");
    }

    // Subscriptions end before their records are closed.
    orvo_pubsub_unsubscribe(intercom_events, intercom_subscription);
    orvo_pubsub_unsubscribe(input_events, input_subscription);
    orvo_record_close("intercom");
    orvo_record_close("input_events");
    // Closes the "input" record the start hook opened and left open for this thread.
    orvo_record_close("input");
    return 0;
}

}  // namespace

// On-start hook: unless Start is held at this moment it closes the input record and returns. If
// Start is held, it keeps the record open for the hook thread.
extern "C" void startup_dfu_hook_on_system_start(void) {
    auto* input = static_cast<Input*>(orvo_record_open("input"));
    if (!(input_get_absolute_state(input).buttons & InputButtonMaskStart)) {
        orvo_record_close("input");
        return;
    }
    hook.input = input;
    orvo_thread_start(orvo_thread_alloc_ex("StartupDfuHook", kStackSize, startup_dfu_hook_thread, &hook));
}
