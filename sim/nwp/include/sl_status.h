// Status codes of the network processor's SDK calls: 0 is success, anything else a failure.
#pragma once

#include <stdint.h>

typedef uint32_t sl_status_t;

#define SL_STATUS_OK ((sl_status_t)0x0000)
#define SL_STATUS_FAIL ((sl_status_t)0x0001)
#define SL_STATUS_NOT_INITIALIZED ((sl_status_t)0x0011)
#define SL_STATUS_INVALID_PARAMETER ((sl_status_t)0x0021)
#define SL_STATUS_NULL_POINTER ((sl_status_t)0x0022)
