// The Wi-Fi service: the host's Wi-Fi requests on the Wifi channel (Init, Scan, Connect, Disconnect), the
// station's link state, published on the record "wifi", and the bridge of raw frames on the WifiData
// channel. The host keeps the credentials; nothing is persisted here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Wifi Wifi;

typedef enum : uint8_t {
    WifiRequestTypeInit = 0,
    WifiRequestTypeScan = 1,
    WifiRequestTypeConnect = 2,
    WifiRequestTypeDisconnect = 3,
    WifiRequestTypeBackendInfo = 4,  // response only
    WifiRequestTypeMax = 5,
} WifiRequestType;

typedef enum : uint8_t {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusTimeout = 2,
    WifiStatusAlreadyConnected = 3,
    WifiStatusAlreadyDisconnected = 4,
    WifiStatusScanNotPossible = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusAuthenticationFailed = 7,
    WifiStatusMax = 8,
} WifiStatus;

typedef enum : uint8_t {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaWpa2Mixed = 4,
    WifiSecurityModeWpa3 = 5,
    WifiSecurityModeWpa3Transition = 6,
    WifiSecurityModeUnsupported = 7,
    WifiSecurityModeMax = 8,
} WifiSecurityMode;

// The link state; one byte, published by pointer on the record "wifi".
typedef enum : uint8_t {
    WifiBackendStateDisconnected = 0,
    WifiBackendStateConnected = 1,
    WifiBackendStateReconnecting = 2,
    WifiBackendStateMax = 3,
} WifiBackendState;

// --- wire format of the Wifi channel (little-endian) ---
#define WIFI_SSID_SIZE 34
#define WIFI_PASSPHRASE_SIZE 64
#define WIFI_SCAN_RESULTS_MAX 28

typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];              // NUL-terminated
    char passphrase[WIFI_PASSPHRASE_SIZE];  // NUL-terminated unless it fills the field
    uint8_t security_mode;                  // WifiSecurityMode
} WifiCredentials;

typedef struct __attribute__((packed)) {
    WifiCredentials credentials;
} WifiConnectRequest;

// Host to device: exactly 100 bytes.
typedef struct __attribute__((packed)) {
    uint8_t type;  // WifiRequestType 0 to 3
    WifiConnectRequest connect;
} WifiRequest;

typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];
    uint8_t security_mode;  // WifiSecurityMode
    uint8_t rssi;           // magnitude in dBm: the strength is minus this
} WifiScanResult;

typedef struct __attribute__((packed)) {
    WifiScanResult data[WIFI_SCAN_RESULTS_MAX];
    uint8_t count;
} WifiScanResults;

typedef struct __attribute__((packed)) {
    uint8_t state;  // WifiBackendState
    uint8_t bssid[6];
    uint8_t reserved;
    int32_t rssi;  // dBm, negative
    uint16_t channel;
} WifiBackendInfo;

// Device to host: always exactly 1016 bytes.
typedef struct __attribute__((packed)) {
    uint8_t type;    // the request type answered, or WifiRequestTypeBackendInfo
    uint8_t status;  // WifiStatus
    uint8_t reserved[2];
    union __attribute__((packed)) {
        uint8_t hw_address[6];
        WifiScanResults scan_results;
        WifiBackendInfo backend_info;
        uint8_t raw[1012];
    };
} WifiResponse;

static_assert(sizeof(WifiRequest) == 100, "a Wifi request is 100 bytes");
static_assert(sizeof(WifiScanResult) == 36, "a scan result is 36 bytes");
static_assert(sizeof(WifiScanResults) == 1009, "28 results and their count");
static_assert(sizeof(WifiResponse) == 1016, "a Wifi response is 1016 bytes");
static_assert(offsetof(WifiCredentials, passphrase) == 34 && offsetof(WifiCredentials, security_mode) == 98,
              "credentials layout");
static_assert(offsetof(WifiRequest, connect) == 1, "request layout");
static_assert(offsetof(WifiScanResult, security_mode) == 34 && offsetof(WifiScanResult, rssi) == 35,
              "scan result layout");
static_assert(offsetof(WifiScanResults, count) == 1008, "scan results layout");
static_assert(sizeof(WifiBackendInfo) == 14 && offsetof(WifiBackendInfo, bssid) == 1 &&
                  offsetof(WifiBackendInfo, reserved) == 7 && offsetof(WifiBackendInfo, rssi) == 8 &&
                  offsetof(WifiBackendInfo, channel) == 12,
              "link report layout");
static_assert(offsetof(WifiResponse, status) == 1 && offsetof(WifiResponse, hw_address) == 4 &&
                  offsetof(WifiResponse, raw) == 4,
              "response layout");

// Service entry (thread "WifiSrv").
int32_t wifi_srv(void* arg);

#ifdef __cplusplus
}
#endif
