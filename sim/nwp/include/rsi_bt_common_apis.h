// Bluetooth commands of the network processor shared by its classic and LE sides.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The device's Bluetooth address, 6 bytes, least significant byte first. 0 on success.
int32_t rsi_bt_get_local_device_address(uint8_t* resp);
// The name the device gives in its GAP service, at most 16 characters. 0 on success.
int32_t rsi_bt_set_local_name(const uint8_t* name);
// The received signal strength of the link to the connected device, in dBm. 0 on success.
int32_t rsi_bt_get_rssi(const uint8_t* remote_dev_addr, int8_t* resp);
// Writes the 6-byte address (least significant byte first) as text, most significant pair first:
// "AA:BB:CC:DD:EE:FF" and a NUL (18 bytes). Returns `ascii`.
uint8_t* rsi_6byte_dev_address_to_ascii(uint8_t* ascii, const uint8_t* address);

#ifdef __cplusplus
}
#endif
