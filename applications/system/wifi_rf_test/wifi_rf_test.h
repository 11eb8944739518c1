// wifi_rf_test: a nested shell that drives the network processor's Wi-Fi radio directly for the factory and
// the lab: transmit test patterns (burst, continuous, continuous wave) with a chosen power, channel and
// rate, and count received packets with the processor's statistics report.
#pragma once

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "orvo/core/mutex.h"
#include "orvo/core/string.h"
#include "orvo/core/thread.h"
#include "sl_si91x_rf_test.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : int32_t {
    WifiTestStateIdle = 0,
    WifiTestStateReceive = 1,
    WifiTestStateTransmit = 2,
} WifiTestState;

typedef struct {
    OrvoString* msg;  // the latest statistics text, for the status thread
    CliShell* shell;
    WifiTestState state;
    float pass_avg, fail_avg;  // sums of the per-report percentages
    uint16_t stats_count;      // reports taken (after the skipped first one)
    uint16_t averaged_count;   // reports that had packets, the divisor of the averages
    bool exit;
    sl_status_t callback_status;
    uint32_t total_crc_pass, total_crc_fail;
    uint16_t max_receive_stats_count;
    sl_si91x_request_tx_test_info_t tx_test_info;
    bool msg_send;       // `msg` holds a text not yet printed
    bool first_skipped;  // the report's first statistics were dropped
    OrvoThread* thread;  // "WifiRfTestShowStatus"
    OrvoMutex* lock;     // guards the statistics against the driver's thread
} WifiRfTestApp;

// wifi_rf_test: opens the shell on `pipe` and returns when it is left.
void wifi_rf_test_command(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
