// Device information: firmware, radio and secure-boot properties of this board.
#pragma once

#include "toolbox/property.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORVO_HAL_INFO_UNKNOWN "unknown"

// What the network processor tells about itself; each text is ORVO_HAL_INFO_UNKNOWN until read.
typedef struct {
    char firmware_version[40];  // in the vendor's formatting
    char mac_ble[18];           // "xx:xx:xx:xx:xx:xx", most significant byte first
    char mac_wifi[18];          // "xx:xx:xx:xx:xx:xx", in address order
} OrvoHalInfoNwp;

// Emits the device properties through `out`, the key parts joined with `sep`.
void orvo_hal_info_get(PropertyValueCallback out, char sep, void* context);

// Queries the network processor, waiting until it has been started (the "wifi" record exists). A value
// that cannot be read is logged and stays ORVO_HAL_INFO_UNKNOWN.
void orvo_hal_info_get_nwp(OrvoHalInfoNwp* info);

#ifdef __cplusplus
}
#endif
