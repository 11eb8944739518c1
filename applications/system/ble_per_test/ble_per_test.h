// ble_per_test: a nested shell that runs the network processor's LE packet-error-rate tests (a transmitter
// or a receiver with the processor's test packets) and shows their statistics, bypassing the BLE service.
#pragma once

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "orvo/core/string.h"
#include "orvo/core/thread.h"
#include "rsi_ble_per_apis.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : int32_t {
    BLEPerTestStateIdle = 0,
    BLEPerTestStateTx = 1,
    BLEPerTestStateRx = 2,
} BLEPerTestState;

typedef struct {
    OrvoString* msg;
    CliShell* shell;
    BLEPerTestState state;
    rsi_bt_resp_get_local_name_t rsi_app_resp_get_local_name;
    uint8_t rsi_app_resp_get_dev_addr[6];
    rsi_ble_per_transmit_t rsi_ble_per_tx;
    rsi_ble_per_receive_t rsi_ble_per_rx;
    rsi_bt_per_stats_t per_stats;
    OrvoThread* thread;  // "BLEPerTestShowStatus" while a test reports
    bool exit;           // tells the status thread to end
} BLEPerTestApp;

// ble_per_test: opens the shell on `pipe` and returns when it is left.
void ble_per_test_command(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
