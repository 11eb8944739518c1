// Small conversions the worker needs: UUIDs into the processor's form.
#pragma once

#include "rsi_ble_apis.h"
#include "service/ble_characteristic.h"

// A 16-bit UUID as is; a 128-bit one (text order) rearranged into the processor's 128-bit structure.
uuid_t ble_prepare_uuid(const Char_UUID_t& uuid, uint8_t uuid_size);
// The UUID's bytes as they go into a characteristic declaration (little-endian 16 bits, or the processor's
// 128-bit order); returns the count.
uint8_t ble_uuid_declaration_bytes(const uuid_t& uuid, uint8_t* out);
