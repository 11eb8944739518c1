// Device information: firmware, radio and secure-boot properties of this board.
#pragma once

#include "toolbox/property.h"

#ifdef __cplusplus
extern "C" {
#endif

// Emits the device properties through `out`, the key parts joined with `sep`.
void orvo_hal_info_get(PropertyValueCallback out, char sep, void* context);

#ifdef __cplusplus
}
#endif
