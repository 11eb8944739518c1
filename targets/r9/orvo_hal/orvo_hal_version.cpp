/*
 * Gives C callers of the board layer the core's record of the running firmware's version.
 */
#include "orvo_hal_version.h"

extern "C" const Version* orvo_hal_version_get_firmware_version(void) {
    return version_get();
}
