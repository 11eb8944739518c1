// ble_ibeacon: a nested shell that runs the network processor's LE stack as an iBeacon advertiser that
// accepts connections, bypassing the BLE service; progress shows as notifications in the shell.
#pragma once

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "orvo/core/string.h"
#include "orvo/core/thread.h"
#include "rsi_ble_apis.h"
#include "rsi_ble_per_apis.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint32_t {
    BLEiBeaconEvtConnected = 1,
    BLEiBeaconEvtDisconnected = 2,
    BLEiBeaconEvtExit = 4,
} BLEiBeaconEvt;

typedef struct {
    uint32_t state;
    OrvoString* msg;
    CliShell* shell;
    OrvoThread* thread;
    rsi_bt_resp_get_local_name_t rsi_app_resp_get_local_name;
    uint8_t rsi_app_resp_get_dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t rsi_app_resp_device_state;
    int8_t rsi_app_resp_rssi;
    rsi_ble_event_conn_status_t rsi_app_connected_device;
    rsi_ble_event_disconnect_t rsi_app_disconnected_device;
    char str_remote_address[18];
    volatile bool exit;
} BLETiBeaconApp;

// The running tool, for the processor's callbacks.
extern BLETiBeaconApp* ble_ibeacon_app_instance;

// ble_ibeacon: opens the shell on `pipe` and returns when it is left.
void ble_ibeacon_command(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
