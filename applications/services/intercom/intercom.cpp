/*
 * Carries fixed-size, checksummed frames over USART0 with RTS/CTS flow control to the other chip.
 * Senders call intercom_tx, which takes tx_semaphore, fills the single tx_frame and wakes the
 * event loop to start DMA. The completion interrupt then releases the semaphore through the loop,
 * and a one-shot timer treats a stuck transmission as an error. A separate rx thread checks each
 * received frame, passes its payload to the channel's callback and re-arms reception. Sync runs on
 * the loop thread as an exchange of leader bytes. It coordinates with the rx thread through thread
 * flags and sync_semaphore, and starts after a pulse on the sync line and later on that line's
 * falling edge.
 */
#include "intercom.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "orvo/core/check.h"
#include "orvo/core/event_loop.h"
#include "orvo/core/event_loop_timer.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"
#include "orvo/core/record.h"
#include "orvo/core/semaphore.h"
#include "orvo/core/thread.h"
#include "orvo_hal_gpio.h"
#include "orvo_hal_resources.h"
#include "orvo_hal_serial.h"
#include "orvo_hal_serial_control.h"

namespace {

constexpr const char* kTag = "IntercomSrv";
constexpr uint32_t kBaudRate = 11'250'000;
constexpr uint32_t kTransmitTimeoutMs = 1000;
// Bounds each sync sequence as a whole, measured from its first leader byte.
constexpr uint32_t kSequenceTimeoutMs = 1000;
constexpr uint32_t kInitialSyncRetryMs = 500;
// Senders stay held out this long after a successful sync.
constexpr uint32_t kAfterSyncMs = 100;
constexpr uint32_t kErrorRepeatMs = 5000;

// Set from interrupts and other threads; several can arrive in one wake-up of on_custom_event.
enum IntercomCustomEvent : uint32_t {
    IntercomCustomEventSyncRequested = 1,
    IntercomCustomEventFrameSent = 2,
    IntercomCustomEventDataAvailable = 4,
};

// Signals to the rx thread; each sync flag is acknowledged by one release of sync_semaphore.
enum IntercomThreadFlag : uint32_t {
    IntercomThreadFlagFrameReceived = 1,
    IntercomThreadFlagSyncStarted = 2,
    IntercomThreadFlagSyncFinished = 4,
};

// leader is sent and must come back; interval is the pause between polls; repeat_leader resends
// the leader on every pass instead of once.
struct IntercomSyncSequence {
    uint8_t leader;
    uint32_t interval;  // ms
    bool repeat_leader;
};

// Run in this order, and sync succeeds only if every sequence does.
constexpr IntercomSyncSequence intercom_sync_sequences[] = {
    {0x55, 5, true},
    {0xAA, 1, false},
};

}  // namespace

struct IntercomChannelData {
    IntercomRxCallback rx_callback;
    void* callback_context;
};

struct Intercom {
    OrvoThread* rx_thread;
    // Starts at 0; the rx thread releases it to acknowledge each sync flag, and try_sync waits on
    // it both times.
    OrvoSemaphore* sync_semaphore;
    OrvoEventLoop* event_loop;
    OrvoSemaphore* tx_semaphore;  // held from filling tx_frame until its transmission completed
    OrvoEventLoopTimer* tx_timer;
    OrvoHalSerialHandle* serial;
    OrvoPubSub* pubsub;
    bool is_initial_sync_done;
    bool error_handling_disabled;
    // Atomic because intercom_is_in_sync reads it from other threads.
    std::atomic<bool> is_in_sync;
    // A host request that arrived while a frame was in flight: served once that frame has left.
    bool sync_deferred;
    IntercomChannelData channels[IntercomChannelMax];
    IntercomFrame tx_frame;
    // DMA target; the rx thread reads it only between a received flag and the next arm_receive.
    IntercomFrame rx_frame;
};

namespace {

OrvoThreadId rx_thread_id(Intercom* instance) {
    return orvo_thread_get_id(instance->rx_thread);
}

// Subscribers get the event before is_in_sync changes.
void publish_sync_state_change(Intercom* instance, bool is_in_sync) {
    // Losing sync is news only when we had it; gaining it is announced every time.
    if (!is_in_sync && !instance->is_in_sync.load()) return;
    IntercomEvent event{};
    event.type = IntercomEventTypeSyncStateChanged;
    event.is_in_sync = is_in_sync;
    orvo_pubsub_publish(instance->pubsub, &event);
    instance->is_in_sync.store(is_in_sync);
}

// Prints every data byte, not just data_size of them, 32 per line.
void dump_frame(const IntercomFrame* frame) {
    char text[64];
    snprintf(text, sizeof text, "chan : %hhu\r\nsize : %hu\r\ndata : \r\n", frame->channel,
             static_cast<unsigned short>(frame->data_size));
    orvo_log_puts(text);
    for (size_t i = 0; i < INTERCOM_FRAME_DATA_SIZE; ++i) {
        if (i && i % 32 == 0) orvo_log_puts("\r\n");
        snprintf(text, sizeof text, "%02X ", frame->data[i]);
        orvo_log_puts(text);
    }
    snprintf(text, sizeof text, "\r\ncheck: 0x%04X", static_cast<unsigned>(frame->check));
    orvo_log_puts(text);
}

// An error is final: the thread that met it stays here, announcing it, until the chip is reset.
void error_handler(IntercomError error, Intercom* instance) {
    // With handling disabled, the caller carries on: try_sync returns false, or the rx thread
    // re-arms reception.
    if (instance->error_handling_disabled) {
        ORVO_LOG_E(kTag, "Intercom error in disabled state: %d", static_cast<int>(error));
        return;
    }
    const char* message;
    switch (error) {
        case IntercomErrorSync:
            message = "Externally requested sync failed";
            break;
        case IntercomErrorFraming:
            dump_frame(&instance->rx_frame);
            message = "Corrupted frame received";
            break;
        case IntercomErrorTransmit:
            message = "Other side has died";
            break;
        default:
            message = "Unknown error";
            break;
    }
    publish_sync_state_change(instance, false);
    for (;;) {
        IntercomEvent event{};
        event.type = IntercomEventTypeError;
        event.message = message;
        orvo_pubsub_publish(instance->pubsub, &event);
        ORVO_LOG_E(kTag, "%s", message);
        orvo_delay_ms(kErrorRepeatMs);
    }
}

// Drives the sync line low for 10 us as open drain, then returns it to input so its falling edge
// can later be watched.
void sync_request_pulse() {
    orvo_hal_gpio_init(&gpio_u5_irq, GpioModeOutputOpenDrain, GpioPullNo, GpioSpeedLow);
    orvo_hal_gpio_write_open_drain(&gpio_u5_irq, false);
    orvo_delay_us(10);
    orvo_hal_gpio_write_open_drain(&gpio_u5_irq, true);
    orvo_hal_gpio_init(&gpio_u5_irq, GpioModeInput, GpioPullNo, GpioSpeedLow);
}

// Each pass sends the leader if due, then reads at most one byte and succeeds when it equals the
// leader. The 1000 ms limit covers all passes; unsigned subtraction keeps the elapsed time right
// across tick wrap. Example: with interval 5 and repeat_leader set, the leader goes out about
// every 5 ms until it comes back.
bool sync_sequence(Intercom* instance, const IntercomSyncSequence& sequence) {
    const uint32_t start = orvo_get_tick();
    bool send_leader = true;
    for (;;) {
        if (orvo_get_tick() - start >= kSequenceTimeoutMs) return false;
        if (send_leader) {
            if (orvo_hal_serial_tx(instance->serial, &sequence.leader, 1, kSequenceTimeoutMs) != 1)
                return false;
            if (!orvo_hal_serial_tx_wait_complete(instance->serial, kSequenceTimeoutMs)) return false;
            send_leader = sequence.repeat_leader;
        }
        // Other bytes are dropped, one per pass.
        if (orvo_hal_serial_rx_available(instance->serial) &&
            orvo_hal_serial_rx(instance->serial) == sequence.leader)
            return true;
        orvo_delay_ms(sequence.interval);
    }
}

bool sync_serial(Intercom* instance) {
    for (const IntercomSyncSequence& sequence : intercom_sync_sequences)
        if (!sync_sequence(instance, sequence)) return false;
    return true;
}

// Runs in interrupt context and only wakes the loop.
void on_sync_line(void* context) {
    auto* instance = static_cast<Intercom*>(context);
    // One request per arming: a successful sync arms the line again.
    orvo_hal_gpio_remove_int_callback(&gpio_u5_irq);
    orvo_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventSyncRequested);
}

// On the service thread. `holding_tx` when the caller already holds tx_semaphore (a deferred request).
bool try_sync(Intercom* instance, bool holding_tx) {
    if (!holding_tx) {
        // Keeps senders out; before the first sync nobody may have been let in yet.
        const bool taken = orvo_semaphore_acquire(instance->tx_semaphore, 0) == OrvoStatusOk;
        // Before the first sync the semaphore still holds 0 and the acquire fails; afterwards
        // callers reach here only with it free.
        orvo_check(taken == instance->is_initial_sync_done);
    }
    orvo_thread_flags_set(rx_thread_id(instance), IntercomThreadFlagSyncStarted);
    orvo_check(orvo_semaphore_acquire(instance->sync_semaphore, OrvoWaitForever) == OrvoStatusOk);
    const bool synced = sync_serial(instance);
    if (synced) {
        orvo_hal_gpio_add_int_callback(&gpio_u5_irq, GpioConditionFall, on_sync_line, instance);
        // Clears both directions before frames resume.
        orvo_hal_serial_clear(instance->serial, OrvoHalSerialDirectionTxRx);
        publish_sync_state_change(instance, true);
        instance->is_initial_sync_done = true;
        orvo_delay_ms(kAfterSyncMs);
        orvo_check(orvo_semaphore_release(instance->tx_semaphore) == OrvoStatusOk);
    } else if (instance->is_initial_sync_done) {
        error_handler(IntercomErrorSync, instance);
    }
    orvo_thread_flags_set(rx_thread_id(instance), IntercomThreadFlagSyncFinished);
    orvo_check(orvo_semaphore_acquire(instance->sync_semaphore, OrvoWaitForever) == OrvoStatusOk);
    return synced;
}

// Handled in this order, so a sync request that meets an in-flight frame is deferred and then
// served by FrameSent in the same wake-up.
void on_custom_event(uint32_t events, void* context) {
    auto* instance = static_cast<Intercom*>(context);
    if (events & IntercomCustomEventSyncRequested) {
        // A frame being filled or in flight holds tx_semaphore: let it leave first (the transmit timer
        // bounds the wait), then sync.
        if (orvo_semaphore_get_count(instance->tx_semaphore) == 0)
            instance->sync_deferred = true;
        else
            try_sync(instance, false);
    }
    if (events & IntercomCustomEventFrameSent) {
        orvo_event_loop_timer_stop(instance->tx_timer);
        if (instance->sync_deferred) {
            instance->sync_deferred = false;
            // Ownership of tx_semaphore passes to the sync, which releases it on success.
            try_sync(instance, true);
        } else {
            orvo_check(orvo_semaphore_release(instance->tx_semaphore) == OrvoStatusOk);
        }
    }
    if (events & IntercomCustomEventDataAvailable) {
        // The timer starts before DMA so the timeout spans the whole transfer; the full frame is
        // always sent, whatever data_size is.
        orvo_event_loop_timer_start(instance->tx_timer, kTransmitTimeoutMs);
        orvo_hal_serial_dma_tx(instance->serial, &instance->tx_frame, sizeof instance->tx_frame);
    }
}

// A transfer not completed in 1000 ms counts as the other side being gone.
void on_tx_timeout(void* context) {
    error_handler(IntercomErrorTransmit, static_cast<Intercom*>(context));
}

// Both serial callbacks run in interrupt context and only signal a thread.
void on_serial_tx(OrvoHalSerialHandle*, OrvoHalSerialTxEvent event, void* context) {
    auto* instance = static_cast<Intercom*>(context);
    if (event & OrvoHalSerialTxEventComplete)
        orvo_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventFrameSent);
}

void on_serial_rx(OrvoHalSerialHandle*, OrvoHalSerialRxEvent event, void* context) {
    auto* instance = static_cast<Intercom*>(context);
    if (event & OrvoHalSerialRxEventData)
        orvo_thread_flags_set(rx_thread_id(instance), IntercomThreadFlagFrameReceived);
}

void arm_receive(Intercom* instance) {
    orvo_hal_serial_dma_rx_start(instance->serial, &instance->rx_frame, sizeof instance->rx_frame);
}

// Flags are handled in the order frame, sync start, sync end. A frame whose channel is out of
// range, or whose channel has no callback, is dropped. The callback runs on this thread with data
// inside rx_frame, valid only until reception is re-armed.
int32_t rx_thread_body(void* context) {
    auto* instance = static_cast<Intercom*>(context);
    constexpr uint32_t kAll =
        IntercomThreadFlagFrameReceived | IntercomThreadFlagSyncStarted | IntercomThreadFlagSyncFinished;
    for (;;) {
        const uint32_t flags = orvo_thread_flags_wait(kAll, OrvoFlagWaitAny, OrvoWaitForever);
        orvo_check(!(flags & OrvoFlagError));
        if (flags & IntercomThreadFlagFrameReceived) {
            const IntercomFrame& frame = instance->rx_frame;
            if (!intercom_frame_is_valid(&frame)) {
                error_handler(IntercomErrorFraming, instance);
            } else if (frame.channel < IntercomChannelMax) {
                const IntercomChannelData& channel = instance->channels[frame.channel];
                if (channel.rx_callback)
                    channel.rx_callback(frame.data, frame.data_size, channel.callback_context);
            }
            arm_receive(instance);
        }
        if (flags & IntercomThreadFlagSyncStarted) {
            orvo_hal_serial_dma_rx_stop(instance->serial);
            orvo_check(orvo_semaphore_release(instance->sync_semaphore) == OrvoStatusOk);
        }
        if (flags & IntercomThreadFlagSyncFinished) {
            arm_receive(instance);
            orvo_check(orvo_semaphore_release(instance->sync_semaphore) == OrvoStatusOk);
        }
    }
}

Intercom* intercom_alloc() {
    // Placement new over zeroed memory: channels start without callbacks and the atomic is
    // constructed.
    auto* instance = new (calloc(1, sizeof(Intercom))) Intercom();
    instance->rx_thread = orvo_thread_alloc_ex("IntercomRxSrv", 2048, rx_thread_body, instance);
    instance->sync_semaphore = orvo_semaphore_alloc(1, 0);
    instance->event_loop = orvo_event_loop_alloc();
    instance->tx_semaphore = orvo_semaphore_alloc(1, 0);  // nothing may be sent before the first sync
    instance->tx_timer = orvo_event_loop_timer_alloc(instance->event_loop, on_tx_timeout,
                                                     OrvoEventLoopTimerTypeOnce, instance);
    instance->serial = orvo_hal_serial_control_acquire(OrvoHalSerialIdUsart0);
    orvo_check(instance->serial);
    instance->pubsub = orvo_pubsub_alloc();
    intercom_error_handling_enable(instance);
    orvo_event_loop_set_custom_event_callback(instance->event_loop, on_custom_event, instance);

    orvo_hal_serial_init(instance->serial, kBaudRate);
    orvo_hal_serial_set_hw_flow_control(instance->serial, OrvoHalSerialHwFlowControlRtsCts);
    orvo_hal_serial_set_callback(instance->serial, on_serial_tx, on_serial_rx, instance);

    // Started only after the serial callbacks are in place, since they signal this thread.
    orvo_thread_start(instance->rx_thread);
    orvo_record_create("intercom", instance);
    return instance;
}

}  // namespace

extern "C" {

// Covers the first three bytes of the frame plus data_size data bytes, capped at the frame's data
// size. With data_size 5, that is 8 bytes, and data bytes past data_size do not affect the check.
uint16_t intercom_frame_get_checksum(const IntercomFrame* frame) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame);
    const size_t size =
        3 + (frame->data_size < INTERCOM_FRAME_DATA_SIZE ? frame->data_size : INTERCOM_FRAME_DATA_SIZE);
    uint16_t c = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint16_t x = bytes[i] ^ (c >> 8);
        c = static_cast<uint16_t>((x << 1) ^ (x << 2) ^ x ^ (c << 8));
    }
    return c;
}

bool intercom_frame_is_valid(const IntercomFrame* frame) {
    // The size is checked first, so a bad size never makes the check read past the frame.
    return frame->data_size <= INTERCOM_FRAME_DATA_SIZE && intercom_frame_get_checksum(frame) == frame->check;
}

// A null callback stops delivery on that channel; its frames are then dropped.
void intercom_set_rx_callback(Intercom* instance, uint8_t channel, IntercomRxCallback callback,
                              void* context) {
    orvo_check(instance);
    orvo_check(channel < IntercomChannelMax);
    instance->channels[channel].callback_context = context;
    instance->channels[channel].rx_callback = callback;
}

// Splits data into frames of at most INTERCOM_FRAME_DATA_SIZE bytes. Each frame waits for
// tx_semaphore, so one frame is in flight at a time. timeout budgets the whole call. With N as the
// frame size, 2N+3 bytes go as frames of N, N and 3.
size_t intercom_tx(Intercom* instance, uint8_t channel, const void* data, size_t data_size,
                   uint32_t timeout) {
    orvo_check(instance);
    orvo_check(data);
    orvo_check(data_size > 0);
    const uint32_t start = orvo_get_tick();
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while (sent < data_size) {
        uint32_t wait = OrvoWaitForever;
        if (timeout != OrvoWaitForever) {
            const uint32_t elapsed = orvo_get_tick() - start;
            // With timeout 0, the first pass still gets one non-waiting acquire.
            if (elapsed > timeout) break;
            wait = timeout - elapsed;
        }
        if (orvo_semaphore_acquire(instance->tx_semaphore, wait) != OrvoStatusOk) break;
        const size_t chunk =
            data_size - sent < INTERCOM_FRAME_DATA_SIZE ? data_size - sent : INTERCOM_FRAME_DATA_SIZE;
        IntercomFrame& frame = instance->tx_frame;
        memcpy(frame.data, bytes + sent, chunk);
        frame.data_size = static_cast<uint16_t>(chunk);
        frame.channel = channel;
        frame.check = intercom_frame_get_checksum(&frame);
        orvo_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventDataAvailable);
        // Counts bytes handed to the loop, not bytes already on the wire; on timeout the result is
        // short by whole frames.
        sent += chunk;
    }
    return sent;
}

OrvoPubSub* intercom_get_pubsub(Intercom* instance) {
    orvo_check(instance);
    return instance->pubsub;
}

bool intercom_is_in_sync(Intercom* instance) {
    orvo_check(instance);
    return instance->is_in_sync.load();
}

void intercom_error_handling_enable(Intercom* instance) {
    orvo_check(instance);
    instance->error_handling_disabled = false;
}

void intercom_error_handling_disable(Intercom* instance) {
    orvo_check(instance);
    instance->error_handling_disabled = true;
}

// Pulses the line and retries every 500 ms until the first sync succeeds; the loop runs only
// afterwards.
int32_t intercom_srv(void*) {
    Intercom* instance = intercom_alloc();
    for (;;) {
        sync_request_pulse();
        if (try_sync(instance, false)) break;
        ORVO_LOG_E(kTag, "Initial sync failed, retrying in %ld ms", static_cast<long>(kInitialSyncRetryMs));
        orvo_delay_ms(kInitialSyncRetryMs);
    }
    orvo_event_loop_run(instance->event_loop);
    orvo_crash();
}

}  // extern "C"
