// ble_usart_echo: a nested shell that runs the network processor's LE stack as a connectable peripheral with
// a serial-style GATT service echoing what a phone writes, bypassing the BLE service; progress shows as
// notifications in the shell.
#pragma once

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "orvo/core/string.h"
#include "orvo/core/thread.h"
#include "rsi_ble_apis.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint32_t {
    BLEUsartEchoEvtExit = 1,
    BLEUsartEchoEvtAdvReport = 2,
    BLEUsartEchoEvtConnected = 4,
    BLEUsartEchoEvtDisconnected = 8,
    BLEUsartEchoEvtPhyUpdateComplete = 16,
    BLEUsartEchoEvtConnUpdate = 32,
    BLEUsartEchoEvtDataLengthChange = 64,
    BLEUsartEchoEvtReceveRemoteFeatures = 128,
    BLEUsartEchoEvtMoreDataReq = 256,
    BLEUsartEchoEvtWrite = 512,
    BLEUsartEchoEvtDataTransmit = 1024,
    BLEUsartEchoEvtMtu = 2048,
} BLEUsartEchoEvt;

// A phone's write as the tool keeps it: at most RSI_DEV_ATT_LEN value bytes.
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t pkt_type;
    uint16_t handle;
    uint16_t length;
    uint8_t att_value[RSI_DEV_ATT_LEN];
} BLEUsartEchoWrite;

typedef struct {
    OrvoString* msg;
    CliShell* shell;
    uint32_t state;
    OrvoThread* thread;
    uint16_t ble_att1_val_hndl;  // the receive value
    uint16_t ble_att2_val_hndl;  // the transmit value
    char str_remote_address[18];
    uint8_t remote_dev_address[RSI_DEV_ADDR_LEN];
    rsi_ble_event_phy_update_t app_phy_update_complete;
    rsi_ble_event_data_length_update_t data_length_update;
    rsi_ble_event_conn_update_t event_conn_update_complete;
    rsi_ble_event_remote_features_t remote_dev_feature;
    BLEUsartEchoWrite app_ble_write_event;
    rsi_ble_event_mtu_t app_ble_mtu_event;
    volatile bool exit;
} BLEUsartEchoApp;

// The running tool, for the processor's callbacks.
extern BLEUsartEchoApp* ble_usart_echo_app_instance;

// ble_usart_echo: opens the shell on `pipe` and returns when it is left.
void ble_usart_echo_command(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
