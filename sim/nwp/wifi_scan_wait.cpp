// Waiting for a scan on the calling thread, for callers that have no scan callback of their own.
#include "sim/nwp/wifi.h"
#include "wifi_host.h"

extern "C" sl_status_t sl_wifi_wait_for_scan_results(sl_wifi_extended_scan_result_parameters_t* parameters,
                                                     uint32_t timeout_ms) {
    if (!parameters) return SL_STATUS_NULL_POINTER;
    constexpr TickType_t kPoll = 10;
    const TickType_t start = xTaskGetTickCount();
    while (sim::nwp::WifiRadio::current().scanning()) {
        if (xTaskGetTickCount() - start >= timeout_ms) return SL_STATUS_TIMEOUT;
        vTaskDelay(kPoll);
    }
    return sim::nwp::WifiRadio::current().stored_scan_results(*parameters);
}
