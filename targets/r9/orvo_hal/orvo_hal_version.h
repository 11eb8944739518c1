// The running firmware's version record, for the board layer's users.
#pragma once

#include "orvo/core/version.h"

#ifdef __cplusplus
extern "C" {
#endif

const Version* orvo_hal_version_get_firmware_version(void);

#ifdef __cplusplus
}
#endif
