// The network processor's Bluetooth LE packet-error-rate tests: a transmitter and a receiver with the
// processor's own test packets, their statistics, and the radio set-up the tests need.
#pragma once

#include <stdint.h>

#include "sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RSI_BLE_PER_TRANSMIT_CMD_ID 0x13
#define RSI_BLE_PER_RECEIVE_CMD_ID 0x14
#define RSI_BT_PER_STATS_CMD_ID 8

typedef struct {
    uint8_t cmd_ix;
    uint8_t transmit_enable;
    uint8_t access_addr[4];  // little-endian
    uint8_t phy_rate;
    uint8_t rx_chnl_num;
    uint8_t tx_chnl_num;
    uint8_t scrambler_seed;
    uint8_t le_chnl_type;
    uint8_t freq_hop_en;
    uint8_t ant_sel;
    uint8_t pll_mode;
    uint8_t rf_type;
    uint8_t rf_chain;
    uint8_t pkt_len[2];  // little-endian
    uint8_t payload_type;
    uint8_t tx_power;
    uint8_t transmit_mode;  // 0 burst, 1 continuous, 2 CW
    uint8_t inter_pkt_gap;
    uint8_t num_pkts[4];  // burst: 0 for no limit
} rsi_ble_per_transmit_t;

typedef struct {
    uint8_t cmd_ix;
    uint8_t receive_enable;
    uint8_t access_addr[4];
    uint8_t ext_data_len_indication;
    uint8_t phy_rate;
    uint8_t rx_chnl_num;
    uint8_t tx_chnl_num;
    uint8_t scrambler_seed;
    uint8_t le_chnl_type;
    uint8_t loop_back_mode;
    uint8_t freq_hop_en;
    uint8_t ant_sel;
    uint8_t duty_cycling_en;
    uint8_t pll_mode;
    uint8_t rf_type;
    uint8_t rf_chain;
} rsi_ble_per_receive_t;

// Counters since the previous read.
typedef struct {
    uint16_t crc_fail_cnt;
    uint16_t crc_pass_cnt;
    uint16_t tx_abort_cnt;
    uint16_t rx_drop_cnt;
    uint16_t rx_cca_idle_cnt;
    uint16_t rx_start_idle_cnt;
    uint16_t rx_abrt_cnt;
    uint16_t tx_dones;
    int8_t rssi;
    uint16_t id_pkts_rcvd;
} rsi_bt_per_stats_t;

// The test starts with the enable byte 1 and stops with 0. 0 on success.
int32_t rsi_ble_per_transmit(rsi_ble_per_transmit_t* rsi_ble_per_tx);
int32_t rsi_ble_per_receive(rsi_ble_per_receive_t* rsi_ble_per_rx);
// `cmd_type` RSI_BT_PER_STATS_CMD_ID.
int32_t rsi_bt_per_stats(uint8_t cmd_type, rsi_bt_per_stats_t* per_stats);

typedef struct {
    uint8_t name_len;
    uint8_t name[50];
} rsi_bt_resp_get_local_name_t;
int32_t rsi_bt_get_local_name(rsi_bt_resp_get_local_name_t* response);

// The region the radio works under for `operation_mode` (0: client) on `band`.
sl_status_t sl_si91x_set_device_region(uint8_t operation_mode, uint8_t band,
                                       sl_wifi_region_code_t region_code);
// Turns the Wi-Fi radio off (Bluetooth keeps working).
sl_status_t sl_si91x_disable_radio(void);

#ifdef __cplusplus
}
#endif
