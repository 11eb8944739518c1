// Starting and stopping the processor's Wi-Fi, and the SDK's two threads: the event thread, which hands the
// processor's events to the event handler, and the receive thread, which hands each received frame to the
// application's sl_si91x_host_process_data_frame.
#include <cstring>
#include <memory>
#include <vector>

#include "chip_core.h"
#include "sim/nwp/rf_test.h"
#include "sim/nwp/wifi.h"
#include "wifi_host.h"

// A received frame as the SDK hands it over: the processor's buffer, of which `valid` bytes were filled
// (descriptor and frame); the rest reads as zero.
struct sl_wifi_buffer {
    uint16_t valid;
    uint8_t bytes[16 + SL_WIFI_MAX_FRAME_SIZE];
};

namespace sim::nwp {
namespace {

constexpr UBaseType_t kThreadPriority = 20;  // above every application thread, below the timer service
constexpr uint32_t kStackWords = 1024;
constexpr uint32_t kBootTimeoutMs = 5000;

StaticTask_t g_event_tcb, g_rx_tcb;
StackType_t g_event_stack[kStackWords], g_rx_stack[kStackWords];

void event_thread(void*) {
    for (;;) {
        ulTaskGenericNotifyTake(0, pdTRUE, portMAX_DELAY);
        while (auto event = WifiRadio::current().pop_event()) {
            const sl_wifi_event_handler_t handler = wifi_host().event_handler;
            if (handler) handler(event->event, event->data.data(), static_cast<uint32_t>(event->data.size()));
        }
    }
}

// The frame being handed to the application, kept outside the thread's stack: a run may end while the
// application still holds it, and a stack that is never unwound would leak it.
std::unique_ptr<sl_wifi_buffer> g_rx_buffer;

void rx_thread(void*) {
    for (;;) {
        ulTaskGenericNotifyTake(0, pdTRUE, portMAX_DELAY);
        for (auto bytes = WifiRadio::current().pop_frame(); bytes; bytes = WifiRadio::current().pop_frame()) {
            g_rx_buffer = std::make_unique<sl_wifi_buffer>();
            const size_t valid = std::min(bytes->size(), sizeof g_rx_buffer->bytes);
            std::memcpy(g_rx_buffer->bytes, bytes->data(), valid);
            g_rx_buffer->valid = static_cast<uint16_t>(valid);
            bytes.reset();
            sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, g_rx_buffer.get());
            g_rx_buffer.reset();
        }
    }
}

void stop_threads() {
    WifiHost& host = wifi_host();
    const TaskHandle_t self = xTaskGetCurrentTaskHandle();
    for (TaskHandle_t* task : {&host.event_task, &host.rx_task}) {
        if (*task && *task != self) vTaskDelete(*task);
        *task = nullptr;
    }
}

std::vector<void (*)()>& shutdown_resets() {
    static std::vector<void (*)()> resets;
    return resets;
}

}  // namespace

void on_processor_shutdown(void (*reset)()) {
    shutdown_resets().push_back(reset);
}

}  // namespace sim::nwp

using namespace sim::nwp;

extern "C" {

sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, const void* device_context,
                         sl_wifi_event_handler_t event_handler) {
    (void)device_context;
    WifiHost& host = wifi_host();
    if (host.initialized) return SL_STATUS_ALREADY_INITIALIZED;
    if (auto injected = RfTest::current().fault(RfCall::Init)) return *injected;
    wifi_host_prepare();
    CommandLock lock;
    host.event_handler = event_handler;
    if (!host.event_task)
        host.event_task = xTaskCreateStatic(&event_thread, "si91x_event", kStackWords, nullptr,
                                            kThreadPriority, g_event_stack, &g_event_tcb);
    if (!host.rx_task)
        host.rx_task = xTaskCreateStatic(&rx_thread, "si91x_rx", kStackWords, nullptr, kThreadPriority,
                                         g_rx_stack, &g_rx_tcb);
    const sl_status_t status = wifi_host_await(WifiRadio::current().boot(), kBootTimeoutMs);
    if (status != SL_STATUS_OK) {
        WifiRadio::current().shutdown();
        stop_threads();
        return status;
    }
    host.initialized = true;
    // The processor takes every configuration as given; its operating mode decides what tests it runs.
    RfTest::current().booted(configuration ? configuration->boot_config.oper_mode : 0);
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_deinit(void) {
    WifiHost& host = wifi_host();
    if (!host.initialized) return SL_STATUS_NOT_INITIALIZED;
    CommandLock lock;
    RfTest::current().shut_down();
    WifiRadio::current().shutdown();
    for (auto reset : shutdown_resets())
        reset();
    NVIC_DisableIRQ(kNwpIrq);
    host.initialized = false;
    host.event_handler = nullptr;
    stop_threads();
    return SL_STATUS_OK;
}

void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length) {
    if (!buffer || offset > buffer->valid) {
        if (data_length) *data_length = 0;
        return nullptr;
    }
    if (data_length) *data_length = static_cast<uint16_t>(buffer->valid - offset);
    return buffer->bytes + offset;
}

}  // extern "C"
