// Bluetooth commands of the network processor shared by its classic and LE sides.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The device's Bluetooth address, 6 bytes, least significant byte first. 0 on success.
int32_t rsi_bt_get_local_device_address(uint8_t* resp);

#ifdef __cplusplus
}
#endif
