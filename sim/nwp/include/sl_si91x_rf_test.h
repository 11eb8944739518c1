// The network processor's radio test commands for the factory and the lab: transmit tests, receive
// statistics, calibration memory (gain offsets, crystal tune, EVM offsets, DPD results), frequency offset
// and the antenna. They need the processor started in transmit-test mode (operating mode 8), except the
// statistics report, which also runs in the client modes.
#pragma once

#include "sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Operating mode of the device configuration for the radio tests.
#define SL_SI91X_TRANSMIT_TEST_MODE 8

// --- transmit test ---
typedef enum {
    SL_SI91X_BURST_MODE = 0,
    SL_SI91X_CONTINUOUS_MODE = 1,
    SL_SI91X_CONTINUOUS_WAVE_MODE_DC = 2,
    SL_SI91X_CONTINUOUS_WAVE_MODE_SINGLE_TONE_LOW = 3,
    SL_SI91X_CONTINUOUS_WAVE_MODE_SINGLE_TONE_HIGH = 4,
} sl_si91x_transmit_test_mode_t;

// 127: the highest power the region allows.
#define SL_SI91X_TX_TEST_MAX_POWER 127

typedef struct {
    uint16_t enable;
    uint16_t power;  // dBm, or SL_SI91X_TX_TEST_MAX_POWER
    uint32_t rate;   // rate code
    uint16_t length;
    uint16_t mode;  // sl_si91x_transmit_test_mode_t
    uint16_t channel;
    uint16_t rate_flags;
    uint16_t channel_bw;
    uint16_t aggr_enable;
    uint16_t reserved;
    uint16_t no_of_pkts;  // burst: 0 for no limit
    uint32_t delay;       // burst: microseconds between packets
    // 802.11ax fields; 0 on this chip's tests.
    uint8_t enable_11ax;
    uint8_t coding_type;
    uint8_t nominal_pe;
    uint8_t ul_dl;
    uint8_t he_ppdu_type;
    uint8_t beam_change;
    uint8_t bw;
    uint8_t stbc;
    uint8_t tx_bf;
    uint8_t gi_ltf;
    uint8_t dcm;
    uint8_t nsts_midamble;
    uint8_t spatial_reuse;
    uint8_t bss_color;
    uint16_t he_siga2_reserved;
    uint16_t ru_allocation;
    uint8_t n_heltf_tot;
    uint8_t sigb_dcm;
    uint8_t sigb_mcs;
    uint16_t user_sta_id;
    uint8_t user_idx;
    uint8_t sigb_compression_field;
} sl_si91x_request_tx_test_info_t;

sl_status_t sl_si91x_transmit_test_start(const sl_si91x_request_tx_test_info_t* tx_test_info);
sl_status_t sl_si91x_transmit_test_stop(void);

// --- receive statistics ---
// Once a second while a report runs, the processor sends SL_WIFI_STATS_AYSNC_EVENT (group
// SL_WIFI_STATS_RESPONSE_EVENTS) with the packets received on the channel in that second.
#define SL_WIFI_STATS_AYSNC_EVENT ((sl_wifi_event_t)0x0202)

typedef struct {
    uint16_t tx_pkts;
    uint16_t reserved_1;
    uint16_t tx_retries;
    uint16_t crc_pass;
    uint16_t crc_fail;
    uint16_t cca_stk;
    uint16_t cca_not_stk;
    uint16_t pkt_abort;
    uint16_t fls_rx_start;
    uint16_t cca_idle;
    uint16_t reserved_2;
    uint16_t rx_retries;
    uint16_t reserved_3;
    uint16_t cal_rssi;  // magnitude of the signal strength in dBm
    uint16_t reserved_4[4];
    uint16_t xretries;
    uint16_t max_cons_pkts_dropped;
    uint16_t reserved_5;
    uint16_t bss_broadcast_pkts;
    uint16_t bss_multicast_pkts;
    uint16_t bss_filter_matched_multicast_pkts;
} sl_si91x_async_stats_response_t;

// Returns SL_STATUS_IN_PROGRESS when the report has started.
sl_status_t sl_wifi_start_statistic_report(sl_wifi_interface_t interface, uint16_t channel);
sl_status_t sl_wifi_stop_statistic_report(sl_wifi_interface_t interface);

// --- antenna ---
typedef enum { SL_WIFI_ANTENNA_INTERNAL = 0, SL_WIFI_ANTENNA_EXTERNAL = 1 } sl_wifi_antenna_t;
sl_status_t sl_wifi_set_antenna(sl_wifi_interface_t interface, sl_wifi_antenna_t antenna);

// --- calibration memory ---
// Targets: the one-time fuses or the processor's flash.
#define SL_SI91X_BURN_INTO_EFUSE 0
#define SL_SI91X_BURN_INTO_FLASH 1
// Flags of a calibration write: which values it programs.
#define SL_SI91X_BURN_FREQ_OFFSET (1u << 0)
#define SL_SI91X_BURN_GAIN_OFFSET (1u << 1)
#define SL_SI91X_BURN_XO_FAST_CTUNE (1u << 2)
#define SL_SI91X_SELECT_GAIN_OFFSET_CH14 (1u << 3)
#define SL_SI91X_BURN_DPD_COEFFICIENTS (1u << 8)

typedef struct {
    uint8_t target;
    uint8_t reserved0[3];
    int8_t xo_ctune;
    int8_t gain_offset_low;
    int8_t gain_offset_mid;
    int8_t gain_offset_high;
    int8_t gain_offset_ch14;
    int8_t reserved1[3];
    uint32_t flags;
} sl_si91x_calibration_write_t;

typedef struct {
    uint8_t target;
    uint8_t reserved0[3];
    int8_t gain_offset[3];  // low, mid, high
    int8_t xo_ctune;
    int8_t gain_offset_ch14;
    int8_t reserved1[3];
} sl_si91x_calibration_read_t;

sl_status_t sl_si91x_calibration_write(sl_si91x_calibration_write_t calib_write);
// `target.target` selects the memory read; the values go to `calibration_read`.
sl_status_t sl_si91x_calibration_read(sl_si91x_calibration_read_t target,
                                      sl_si91x_calibration_read_t* calibration_read);

typedef struct {
    int32_t frequency_offset_in_khz;
} sl_si91x_freq_offset_t;
// Corrects the carrier by the offset measured on the current transmission.
sl_status_t sl_si91x_frequency_offset(const sl_si91x_freq_offset_t* frequency_calibration);

typedef struct {
    uint8_t evm_offset_val;  // index of the rate group
    int8_t evm_offset;
} sl_si91x_evm_offset_t;
sl_status_t sl_si91x_evm_offset(const sl_si91x_evm_offset_t* evm_offset);

typedef struct {
    uint8_t target;
    uint8_t reserved0[3];
    int8_t evm_offset_11B;
    int8_t evm_offset_11G_36M_54M_11N_MCS3_MCS7;
    int8_t evm_offset_11G_6M_24M_11N_MCS0_MCS2;
    int8_t evm_offset_11N_MCS0;
    int8_t evm_offset_11N_MCS7;
    int8_t reserved1[3];
    uint32_t flags;
} sl_si91x_evm_write_t;
sl_status_t sl_si91x_evm_write(const sl_si91x_evm_write_t* evm_write);

typedef struct {
    int8_t dpd_power_inx;
} sl_si91x_get_dpd_calib_data_t;
// Collects the digital pre-distortion values of the channel being transmitted on.
sl_status_t sl_si91x_dpd_calibration(const sl_si91x_get_dpd_calib_data_t* dpd_calib_data);

#ifdef __cplusplus
}
#endif
