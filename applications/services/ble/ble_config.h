// Build settings of the Bluetooth LE service.
#pragma once

// The maker's 16-bit Bluetooth company identifier, advertised as manufacturer-specific data.
#ifndef BLE_COMPANY_ID
#define BLE_COMPANY_ID 0x0A8Au
#endif
