// The SDK's side on the application core: its threads, the processor's interrupt handler, the command
// lock and the wait for command responses. Internal to the simulated SDK.
#pragma once

#include <cstdint>

#include "FreeRTOS.h"
#include "semphr.h"
#include "sl_net.h"
#include "sl_wifi.h"
#include "task.h"

namespace sim::nwp {

struct WifiHost {
    // Whether sl_wifi_init completed (and sl_wifi_deinit has not been called since).
    bool initialized = false;
    sl_wifi_event_handler_t event_handler = nullptr;
    TaskHandle_t event_task = nullptr;
    TaskHandle_t rx_task = nullptr;
    SemaphoreHandle_t response = nullptr;  // given by the interrupt handler when a response is in
    SemaphoreHandle_t command_lock = nullptr;
    StaticSemaphore_t response_buffer{};
    StaticSemaphore_t command_lock_buffer{};
    // Event callbacks by group (sl_wifi_set_callback).
    struct Callback {
        sl_wifi_callback_function_t function = nullptr;
        void* arg = nullptr;
    };
    Callback callbacks[SL_WIFI_EVENT_GROUP_COUNT];
    // Network profiles by interface (client, access point) and id.
    sl_net_profile_t profiles[2][2]{};
    bool profile_set[2][2]{};
};

// The SDK state of the chip under simulation (a new chip gets a fresh one).
WifiHost& wifi_host();
// Creates the semaphores (once per chip) and installs the interrupt handler.
void wifi_host_prepare();
// Waits up to `timeout_ms` (portMAX_DELAY: for ever) for the response to `command`.
sl_status_t wifi_host_await(uint32_t command, uint32_t timeout_ms);

// Serialises commands that wait for the processor.
class CommandLock {
  public:
    CommandLock() { xSemaphoreTake(wifi_host().command_lock, portMAX_DELAY); }
    ~CommandLock() { xSemaphoreGive(wifi_host().command_lock); }
    CommandLock(const CommandLock&) = delete;
    CommandLock& operator=(const CommandLock&) = delete;
};

}  // namespace sim::nwp
