/*
 * Stores one bond as a fixed-size BleSecurityData record under NvmKeyBlePairingData and hands its
 * keys to the radio's address-resolution calls. A bond counts as present when any byte of its
 * local IRK is nonzero. Failed loads and all deletes leave the in-memory record zeroed, so it then
 * shows no bond. ble_security_init chains the load, the bond check, setting the local IRK and
 * ble_security_rpa_enable, and returns false at the first step that fails. Every function that
 * touches NVM opens the record and closes it again before returning.
 */
#include "ble_security.h"

#include <string.h>

#include "services/nvm/nvm.h"
#include "orvo/core/log.h"
#include "orvo/core/record.h"

namespace {

constexpr const char* kTag = "BleSecurity";
// Timeout passed to the radio both when address resolution is switched on and when it is switched
// off.
constexpr uint16_t kRpaTimeout = 900;

// Opens the shared "nvm" record; each caller closes it by name before returning.
Nvm* open_nvm() {
    return static_cast<Nvm*>(orvo_record_open("nvm"));
}

}  // namespace

// Checks every byte of local_irk and returns true at the first nonzero one.
bool ble_security_has_bond(const BleSecurityData* data) {
    for (uint8_t byte : data->irk.local_irk)
        if (byte) return true;
    return false;
}

// Succeeds only when the entry exists, has exactly sizeof(BleSecurityData) bytes (116 per the
// header's assert) and reads back. Any other outcome zeroes data, so callers then see no bond.
bool ble_security_load_data(BleSecurityData* data) {
    Nvm* nvm = open_nvm();
    size_t length = 0;
    bool ok = false;
    if (!nvm_exists(nvm, NvmKeyBlePairingData, &length)) {
        ORVO_LOG_I(kTag, "Security data missing");
    } else if (length != sizeof(BleSecurityData)) {
        ORVO_LOG_W(kTag, "Wrong entity size %d != %d", static_cast<int>(length),
                   static_cast<int>(sizeof(BleSecurityData)));
    } else if (!nvm_read(nvm, NvmKeyBlePairingData, data, sizeof(BleSecurityData))) {
        ORVO_LOG_W(kTag, "Failed to read security data");
    } else {
        ok = true;
    }
    if (!ok) memset(data, 0, sizeof(BleSecurityData));
    orvo_record_close("nvm");
    return ok;
}

bool ble_security_save_data(const BleSecurityData* data) {
    Nvm* nvm = open_nvm();
    const bool ok = nvm_write(nvm, NvmKeyBlePairingData, data, sizeof(BleSecurityData));
    orvo_record_close("nvm");
    return ok;
}

// Zeroes data whether or not the NVM delete succeeded; the return value reports only the delete.
bool ble_security_delete_data(BleSecurityData* data) {
    Nvm* nvm = open_nvm();
    const bool ok = nvm_delete(nvm, NvmKeyBlePairingData);
    orvo_record_close("nvm");
    memset(data, 0, sizeof(BleSecurityData));
    return ok;
}

// The steps run in order and stop at the first nonzero status. The resolving-list size is read and
// logged only. Then the bond's identity address and both IRKs go into the resolving list,
// resolution is switched on with kRpaTimeout, and privacy mode is set for that identity.
bool ble_security_rpa_enable(const BleSecurityData* data) {
    uint8_t size = 0;
    int32_t status = rsi_ble_get_resolving_list_size(&size);
    if (status != 0) {
        ORVO_LOG_W(kTag, "Failed to get resolving list size: 0x%08lx", static_cast<unsigned long>(status));
        return false;
    }
    ORVO_LOG_I(kTag, "Resolving list size: %d", size);
    status = rsi_ble_resolvlist(1, data->irk.Identity_addr_type, data->irk.Identity_addr,
                                data->irk.remote_irk, data->irk.local_irk);
    if (status != 0) {
        ORVO_LOG_W(kTag, "rsi_ble_resolvlist status: 0x%08lx", static_cast<unsigned long>(status));
        return false;
    }
    status = rsi_ble_set_addr_resolution_enable(1, kRpaTimeout);
    if (status != 0) {
        ORVO_LOG_W(kTag, "line %d -> status: 0x%lx", 247, static_cast<unsigned long>(status));
        return false;
    }
    status = rsi_ble_set_privacy_mode(data->irk.Identity_addr_type, data->irk.Identity_addr, 0);
    if (status != 0) {
        ORVO_LOG_W(kTag, "line %d -> status: 0x%lx", 255, static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

// Runs in the reverse order of rpa_enable: resolution goes off first, then the list is cleared by
// passing 3 with no address or keys.
bool ble_security_rpa_disable(void) {
    int32_t status = rsi_ble_set_addr_resolution_enable(0, kRpaTimeout);
    if (status != 0) {
        ORVO_LOG_W(kTag, "line %d -> status: 0x%lx", 270, static_cast<unsigned long>(status));
        return false;
    }
    status = rsi_ble_resolvlist(3, 0, nullptr, nullptr, nullptr);
    if (status != 0) {
        ORVO_LOG_W(kTag, "Unable to clear resolvlist %08lX", static_cast<unsigned long>(status));
        return false;
    }
    ORVO_LOG_I(kTag, "RPA disabled");
    return true;
}

bool ble_security_init(BleSecurityData* data) {
    // The result is not checked: a failed load zeroes data, so the bond check below then fails.
    ble_security_load_data(data);
    if (!ble_security_has_bond(data)) {
        ORVO_LOG_W(kTag, "IRK not present");
        return false;
    }
    // The bond's local IRK goes to the radio before rpa_enable adds the resolving-list entry.
    const int32_t status = rsi_ble_set_local_irk_value(data->irk.local_irk);
    if (status != 0) {
        ORVO_LOG_W(kTag, "Failed to set IRK: %08lX", static_cast<unsigned long>(status));
        return false;
    }
    const bool ok = ble_security_rpa_enable(data);
    ORVO_LOG_I(kTag, ok ? "RPA init done" : "RPA init failed");
    return ok;
}
