// Translations between the host protocol of the Wifi channel and the network processor's values.
#pragma once

#include "sl_status.h"
#include "sl_wifi_types.h"
#include "wifi_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

// The driver's security for a host mode; Unsupported connects as an open network. A mode outside the
// protocol gives SL_WIFI_SECURITY_UNKNOWN.
sl_wifi_security_t wifi_encode_security_mode(WifiSecurityMode mode);
// The host's mode for a security value of a scan result; enterprise and unknown values are Unsupported.
WifiSecurityMode wifi_decode_security_mode(sl_wifi_security_t security);
// The host's status for a driver status; anything without a status of its own is an Error.
WifiStatus wifi_decode_sl_status(sl_status_t status);

#ifdef __cplusplus
}
#endif
