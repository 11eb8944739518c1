// ble_test: a nested shell that runs the network processor's LE test modes (a transmitter or a receiver
// on one channel) for the factory and the lab, bypassing the BLE service.
#pragma once

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "orvo/core/string.h"
#include "sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : int32_t {
    BLETestStateIdle = 0,
    BLETestStateTx = 1,
    BLETestStateRx = 2,
} BLETestState;

typedef struct {
    OrvoString* msg;
    CliShell* shell;
    BLETestState state;
    sl_wifi_firmware_version_t fw_version;
    uint8_t rsi_app_resp_get_dev_addr[6];
    char local_dev_addr[18];
    uint8_t channel;
    uint8_t phy;
    uint8_t payload_len;
    uint8_t payload_type;
    bool exit;
} BLETestApp;

// ble_test: opens the shell on `pipe` and returns when it is left.
void ble_test_command(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
