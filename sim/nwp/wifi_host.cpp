/*
 * Keeps the SDK's host state for each chip, routes the processor's interrupt to whoever consumes
 * each kind of work, and waits for command responses. wifi_host_prepare must run before a wait can
 * block, because the wait sleeps on the semaphore it creates. The interrupt handler takes the
 * radio's pending work bits and wakes the response waiter, the event task and the receive task for
 * the bits each one handles.
 */
#include "wifi_host.h"

#include <memory>

#include "chip_core.h"
#include "sim/nwp/nwp.h"
#include "sim/nwp/wifi.h"

namespace sim::nwp {
namespace {

PerChip<WifiHost> g_host;

// The processor has something for the core: wake whoever takes it.
void nwp_interrupt_handler() {
    WifiHost& host = wifi_host();
    const uint32_t work = WifiRadio::current().take_interrupt();
    BaseType_t woken = pdFALSE;
    // Each work bit is handled on its own, so one interrupt can wake several consumers. A bit
    // whose consumer handle is not set yet is lost, because take_interrupt has already cleared it.
    if ((work & kWorkResponse) && host.response) xSemaphoreGiveFromISR(host.response, &woken);
    if ((work & kWorkEvent) && host.event_task) vTaskGenericNotifyGiveFromISR(host.event_task, 0, &woken);
    if ((work & kWorkFrame) && host.rx_task) vTaskGenericNotifyGiveFromISR(host.rx_task, 0, &woken);
    portYIELD_FROM_ISR(woken);
}

}  // namespace

WifiHost& wifi_host() {
    return g_host.get([] { return std::make_unique<WifiHost>(); });
}

void wifi_host_prepare() {
    WifiHost& host = wifi_host();
    if (!host.response) host.response = xSemaphoreCreateBinaryStatic(&host.response_buffer);
    if (!host.command_lock) host.command_lock = xSemaphoreCreateMutexStatic(&host.command_lock_buffer);
    NVIC_SetVector(kNwpIrq, &nwp_interrupt_handler);
    NVIC_SetPriority(kNwpIrq, kNwpIrqPriority);
    NVIC_EnableIRQ(kNwpIrq);
}

sl_status_t wifi_host_await(uint32_t command, uint32_t timeout_ms) {
    WifiHost& host = wifi_host();
    WifiRadio& radio = WifiRadio::current();
    const TickType_t start = xTaskGetTickCount();
    for (;;) {
        // The semaphore only wakes this loop. The response itself is looked up by command id, so a
        // give meant for another command just leads to one more pass.
        if (auto status = radio.take_response(command)) return *status;
        TickType_t wait = portMAX_DELAY;
        if (timeout_ms != portMAX_DELAY) {
            const TickType_t elapsed = xTaskGetTickCount() - start;
            if (elapsed >= timeout_ms) {
                radio.abandon(command);
                return SL_STATUS_TIMEOUT;
            }
            wait = timeout_ms - elapsed;
        }
        xSemaphoreTake(host.response, wait);
    }
}

}  // namespace sim::nwp
