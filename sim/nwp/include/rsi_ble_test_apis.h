// The network processor's LE test modes: a transmitter or a receiver on one channel, for radio tests.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Transmits test packets on `tx_channel` (0 to 39) with the PHY (1 1M, 2 2M, 3 coded S8, 4 coded S2),
// `tx_len` payload bytes of pattern `mode` (0 to 7). 0 on success.
int32_t rsi_ble_tx_test_mode(uint8_t tx_channel, uint8_t phy, uint8_t tx_len, uint8_t mode);
// Receives test packets on `rx_channel`. 0 on success.
int32_t rsi_ble_rx_test_mode(uint8_t rx_channel, uint8_t phy, uint8_t modulation);
// Ends the test; `num_of_pkts` gets the packets received without error (0 after a transmitter test).
int32_t rsi_ble_end_test_mode(uint16_t* num_of_pkts);

#ifdef __cplusplus
}
#endif
