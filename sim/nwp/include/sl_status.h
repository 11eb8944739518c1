// Status codes of the network processor's SDK calls: 0 is success, anything else a failure.
#pragma once

#include <stdint.h>

typedef uint32_t sl_status_t;

#define SL_STATUS_OK ((sl_status_t)0x0000)
#define SL_STATUS_FAIL ((sl_status_t)0x0001)
#define SL_STATUS_NOT_INITIALIZED ((sl_status_t)0x0011)
#define SL_STATUS_INVALID_PARAMETER ((sl_status_t)0x0021)
#define SL_STATUS_NULL_POINTER ((sl_status_t)0x0022)
#define SL_STATUS_IN_PROGRESS ((sl_status_t)0x0005)
#define SL_STATUS_TIMEOUT ((sl_status_t)0x0007)
#define SL_STATUS_NOT_SUPPORTED ((sl_status_t)0x000F)
#define SL_STATUS_WOULD_OVERFLOW ((sl_status_t)0x0019)
#define SL_STATUS_NOT_FOUND ((sl_status_t)0x000C)
#define SL_STATUS_ALREADY_INITIALIZED ((sl_status_t)0x0012)

// Statuses of the network processor's Wi-Fi commands.
#define SL_STATUS_SI91X_SCAN_NOT_POSSIBLE ((sl_status_t)0x10002)
#define SL_STATUS_SI91X_NO_AP_FOUND ((sl_status_t)0x10003)
#define SL_STATUS_SI91X_SECURITY_MISMATCH ((sl_status_t)0x10008)  // the network uses another security mode
#define SL_STATUS_SI91X_AUTHENTICATION_FAILED ((sl_status_t)0x10028)  // wrong passphrase
#define SL_STATUS_SI91X_NOT_CONNECTED ((sl_status_t)0x10021)
