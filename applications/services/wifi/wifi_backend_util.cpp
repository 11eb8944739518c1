/*
 * Translates between the host protocol's security modes and statuses and the values of the network
 * processor's driver. Two lookup tables do the security translation, one for each direction. A
 * mode is encoded by indexing with the host enum, and a driver value is decoded by indexing with
 * its numeric value. Driver statuses are translated by a switch. The static_asserts tie each
 * table's length to the end of its enum, so extending either enum stops the build until the
 * matching table is extended too.
 */
#include "wifi_backend_util.h"

namespace {

// Indexed by WifiSecurityMode. Unsupported encodes as SL_WIFI_OPEN, so asking to join an
// unsupported network joins it as open.
constexpr sl_wifi_security_t kEncoded[] = {
    SL_WIFI_OPEN,             // Open
    SL_WIFI_WPA,              // Wpa
    SL_WIFI_WPA2,             // Wpa2
    SL_WIFI_WEP,              // Wep
    SL_WIFI_WPA_WPA2_MIXED,   // WpaWpa2Mixed
    SL_WIFI_WPA3,             // Wpa3
    SL_WIFI_WPA3_TRANSITION,  // Wpa3Transition
    SL_WIFI_OPEN,             // Unsupported
};
// Fails to compile when WifiSecurityMode gains or loses a value, which would shift every entry
// after it.
static_assert(sizeof kEncoded / sizeof kEncoded[0] == WifiSecurityModeMax);

// Indexed by sl_wifi_security_t 0 to 10.
constexpr WifiSecurityMode kDecoded[] = {
    WifiSecurityModeOpen,            // SL_WIFI_OPEN
    WifiSecurityModeWpa,             // SL_WIFI_WPA
    WifiSecurityModeWpa2,            // SL_WIFI_WPA2
    WifiSecurityModeWep,             // SL_WIFI_WEP
    WifiSecurityModeUnsupported,     // SL_WIFI_WPA_ENTERPRISE
    WifiSecurityModeUnsupported,     // SL_WIFI_WPA2_ENTERPRISE
    WifiSecurityModeWpaWpa2Mixed,    // SL_WIFI_WPA_WPA2_MIXED
    WifiSecurityModeWpa3,            // SL_WIFI_WPA3
    WifiSecurityModeWpa3Transition,  // SL_WIFI_WPA3_TRANSITION
    WifiSecurityModeUnsupported,     // SL_WIFI_WPA3_ENTERPRISE
    WifiSecurityModeUnsupported,     // SL_WIFI_WPA3_TRANSITION_ENTERPRISE
};
// Keeps the table covering every driver value up to the last enterprise mode, which the decoder
// relies on for its bounds check.
static_assert(sizeof kDecoded / sizeof kDecoded[0] == SL_WIFI_WPA3_TRANSITION_ENTERPRISE + 1);

}  // namespace

extern "C" {

sl_wifi_security_t wifi_encode_security_mode(WifiSecurityMode mode) {
    // WifiSecurityModeMax itself is out of range as well; it only counts the modes and never
    // indexes the table.
    if (mode >= WifiSecurityModeMax) return SL_WIFI_SECURITY_UNKNOWN;
    return kEncoded[mode];
}

WifiSecurityMode wifi_decode_security_mode(sl_wifi_security_t security) {
    // Comparing as unsigned also catches a negative value, which wraps to a large index and fails
    // the bounds check below.
    const auto index = static_cast<uint32_t>(security);
    if (index >= sizeof kDecoded / sizeof kDecoded[0]) return WifiSecurityModeUnsupported;
    return kDecoded[index];
}

WifiStatus wifi_decode_sl_status(sl_status_t status) {
    // A security mismatch and a failed authentication both reach the host as AuthenticationFailed;
    // any other non-OK code becomes a generic Error.
    switch (status) {
        case SL_STATUS_OK:
            return WifiStatusOk;
        case SL_STATUS_SI91X_SCAN_NOT_POSSIBLE:
            return WifiStatusScanNotPossible;
        case SL_STATUS_SI91X_NO_AP_FOUND:
            return WifiStatusAccessPointNotFound;
        case SL_STATUS_SI91X_SECURITY_MISMATCH:
        case SL_STATUS_SI91X_AUTHENTICATION_FAILED:
            return WifiStatusAuthenticationFailed;
        default:
            return WifiStatusError;
    }
}

}  // extern "C"
