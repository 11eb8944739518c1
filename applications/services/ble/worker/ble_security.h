// The bond with one phone: its keys kept in NVM, and the privacy set-up that uses them.
#pragma once

#include <stdint.h>

#include "services/nvm/nvm.h"
#include "rsi_ble_apis.h"

typedef struct {
    rsi_bt_event_le_security_keys_t irk;
    rsi_bt_event_encryption_enabled_t ltk;
} BleSecurityData;

#ifdef __cplusplus
static_assert(sizeof(BleSecurityData) == 116, "the bond as stored");
#endif

bool ble_security_load_data(BleSecurityData* data);
bool ble_security_save_data(const BleSecurityData* data);
bool ble_security_delete_data(BleSecurityData* data);
// Whether `data` holds a bond (a local IRK).
bool ble_security_has_bond(const BleSecurityData* data);
// Loads the bond and sets privacy up with it; true when a usable bond is in place.
bool ble_security_init(BleSecurityData* data);
bool ble_security_rpa_enable(const BleSecurityData* data);
bool ble_security_rpa_disable(void);
