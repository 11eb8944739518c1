// Event callbacks: registered by group, called by the default event handler on the SDK's event thread.
#include "wifi_host.h"

using namespace sim::nwp;

extern "C" {

sl_status_t sl_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function,
                                 void* arg) {
    if (group >= SL_WIFI_EVENT_GROUP_COUNT) return SL_STATUS_INVALID_PARAMETER;
    wifi_host().callbacks[group] = {function, arg};
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, void* data, uint32_t data_length) {
    const uint32_t group = (event & ~SL_WIFI_EVENT_FAIL_INDICATION) >> 8;
    if (group >= SL_WIFI_EVENT_GROUP_COUNT) return SL_STATUS_INVALID_PARAMETER;
    const WifiHost::Callback callback = wifi_host().callbacks[group];
    if (!callback.function) return SL_STATUS_OK;
    return callback.function(event, data, data_length, callback.arg);
}

}  // extern "C"
