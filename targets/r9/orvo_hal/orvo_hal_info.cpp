/*
 * Reports the firmware build and the network processor as key/value properties through a caller's
 * callback. orvo_hal_info_get emits three groups in order under "sl": the firmware version record,
 * the processor's MAC addresses and firmware version, and the security flags from its boot record.
 * Every query of the processor sits between orvo_record_open and orvo_record_close with the name
 * "wifi". A failed query is logged and its value reported as ORVO_HAL_INFO_UNKNOWN. All properties
 * of one call share one scratch key string and one scratch value string.
 */
#include "orvo_hal_info.h"

#include <stdio.h>
#include <string.h>

#include "orvo/core/check.h"
#include "orvo/core/log.h"
#include "orvo/core/record.h"
#include "orvo/core/string.h"
#include "orvo_hal_version.h"
#include "rsi_bt_common_apis.h"
#include "sl_si91x_boot_record.h"
#include "sl_wifi.h"

// Log tag for every error in this file.
constexpr const char* kTag = "OrvoHalInfo";

namespace {

// The api version of this property set.
constexpr const char* kApiMajor = "0";
constexpr const char* kApiMinor = "0";

// Each call gives the number of path parts, the parts and the value. A non-null format, as for
// target, turns a number into the value.
void firmware_properties(PropertyValueContext* ctx, const Version* version) {
    property_value_out(ctx, nullptr, 3, "sl", "firmware", "commit", version_get_githash(version));
    property_value_out(ctx, nullptr, 4, "sl", "firmware", "commit", "dirty",
                       version_get_dirty_flag(version) ? "true" : "false");
    property_value_out(ctx, nullptr, 3, "sl", "firmware", "branch", version_get_gitbranch(version));
    property_value_out(ctx, nullptr, 3, "sl", "firmware", "version", version_get_version(version));
    property_value_out(ctx, nullptr, 3, "sl", "firmware", "builddate", version_get_builddate(version));
    property_value_out(ctx, "%d", 3, "sl", "firmware", "target", version_get_target(version));
    property_value_out(ctx, nullptr, 4, "sl", "firmware", "api", "major", kApiMajor);
    property_value_out(ctx, nullptr, 4, "sl", "firmware", "api", "minor", kApiMinor);
    property_value_out(ctx, nullptr, 4, "sl", "firmware", "origin", "fork",
                       version_get_firmware_origin(version));
    property_value_out(ctx, nullptr, 4, "sl", "firmware", "origin", "git", version_get_git_origin(version));
}

// Writes six bytes as lowercase hex pairs joined by colons: 17 characters plus the terminator fill
// the 18-byte buffer.
void format_mac(char (&text)[18], const uint8_t* b) {
    snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", unsigned{b[0]}, unsigned{b[1]},
             unsigned{b[2]}, unsigned{b[3]}, unsigned{b[4]}, unsigned{b[5]});
}

// The vendor's way of writing a firmware version: chip and ROM ids as two hex bytes, then the major,
// minor, security, patch, customer and build numbers.
void format_firmware_version(OrvoHalInfoNwp* info, const sl_wifi_firmware_version_t& v) {
    // For example, chip 1, ROM 2 and numbers 3 to 8 give "0102.3.4.5.6.7.8". snprintf truncates
    // the text to the field's size.
    snprintf(info->firmware_version, sizeof(info->firmware_version), "%02x%02x.%u.%u.%u.%u.%u.%u",
             unsigned{v.chip_id}, unsigned{v.rom_id}, unsigned{v.major}, unsigned{v.minor},
             unsigned{v.security_version}, unsigned{v.patch_num}, unsigned{v.customer_id},
             unsigned{v.build_num});
}

// Always emits three values, real or unknown, because orvo_hal_info_get_nwp pre-fills every field.
void nwp_properties(PropertyValueContext* ctx) {
    OrvoHalInfoNwp info;
    orvo_hal_info_get_nwp(&info);
    property_value_out(ctx, nullptr, 3, "sl", "wifi", "mac", info.mac_wifi);
    property_value_out(ctx, nullptr, 3, "sl", "ble", "mac", info.mac_ble);
    property_value_out(ctx, nullptr, 3, "sl", "nwp", "firmware", info.firmware_version);
}

// Returns "true" when the bit is set in flags.
const char* flag_text(uint8_t flags, uint8_t bit) {
    return flags & bit ? "true" : "false";
}

// Two bits at shift select the mode; a value matching none of the three known modes is reported as
// unknown.
const char* encryption_text(uint8_t flags, unsigned shift) {
    switch ((flags >> shift) & 3u) {
        case SL_SI91X_BOOT_RECORD_ENCRYPTION_NONE:
            return "none";
        case SL_SI91X_BOOT_RECORD_ENCRYPTION_CTR:
            return "ctr";
        case SL_SI91X_BOOT_RECORD_ENCRYPTION_XTS:
            return "xts";
        default:
            return "unknown";
    }
}

// The security settings and variant the factory wrote into the boot record. A record that cannot be read
// is logged and every value is "unknown", as for the processor's other properties.
void boot_record_properties(PropertyValueContext* ctx) {
    // Reads only up to the variant byte. The buffer is zero-filled, so a failed read leaves zeros
    // and the magic cannot match.
    uint8_t record[SL_SI91X_BOOT_RECORD_OFFSET_VARIANT + 1] = {};
    orvo_record_open("wifi");
    const sl_status_t status = sl_si91x_read_boot_record(0, sizeof(record), record);
    orvo_record_close("wifi");
    // The magic is the first four bytes, taken little-endian.
    const uint32_t magic = static_cast<uint32_t>(record[0]) | static_cast<uint32_t>(record[1]) << 8 |
                           static_cast<uint32_t>(record[2]) << 16 | static_cast<uint32_t>(record[3]) << 24;
    // A read failure and a missing magic are logged separately. In both cases every value below
    // becomes unknown.
    const bool valid = status == SL_STATUS_OK && magic == SL_SI91X_BOOT_RECORD_MAGIC;
    if (status != SL_STATUS_OK)
        ORVO_LOG_E(kTag, "Failed to read boot record: 0x%08lX", static_cast<unsigned long>(status));
    else if (!valid)
        ORVO_LOG_E(kTag, "Boot record not programmed");

    const uint8_t nwp = record[SL_SI91X_BOOT_RECORD_OFFSET_NWP_SECURITY];
    const uint8_t m4 = record[SL_SI91X_BOOT_RECORD_OFFSET_M4_SECURITY];
    // Two hex digits plus the terminator.
    char variant[3];
    snprintf(variant, sizeof(variant), "%02x", unsigned{record[SL_SI91X_BOOT_RECORD_OFFSET_VARIANT]});
    // Captures valid by reference, so every value is replaced by unknown when the record did not
    // check out.
    auto out = [&](const char* module, const char* name, const char* value) {
        property_value_out(ctx, nullptr, 3, "sl", module, name, valid ? value : ORVO_HAL_INFO_UNKNOWN);
    };
    out("nwp", "antirollback", flag_text(nwp, SL_SI91X_BOOT_RECORD_NWP_ANTIROLLBACK));
    out("nwp", "signature", flag_text(nwp, SL_SI91X_BOOT_RECORD_NWP_SIGNATURE));
    out("nwp", "secureboot", flag_text(nwp, SL_SI91X_BOOT_RECORD_NWP_SECUREBOOT));
    out("nwp", "debug", flag_text(nwp, SL_SI91X_BOOT_RECORD_NWP_DEBUG));
    out("nwp", "encrypt", encryption_text(nwp, SL_SI91X_BOOT_RECORD_NWP_ENCRYPTION_SHIFT));
    out("m4", "antirollback", flag_text(m4, SL_SI91X_BOOT_RECORD_M4_ANTIROLLBACK));
    out("m4", "signature", flag_text(m4, SL_SI91X_BOOT_RECORD_M4_SIGNATURE));
    out("m4", "encrypt", flag_text(m4, SL_SI91X_BOOT_RECORD_M4_ENCRYPT));
    out("m4", "secureboot", flag_text(m4, SL_SI91X_BOOT_RECORD_M4_SECUREBOOT));
    out("m4", "accessfromtass", flag_text(m4, SL_SI91X_BOOT_RECORD_M4_ACCESS_FROM_TA));
    out("m4", "debug", flag_text(m4, SL_SI91X_BOOT_RECORD_M4_DEBUG));
    out("m4", "encryptionmode", encryption_text(m4, SL_SI91X_BOOT_RECORD_M4_ENCRYPTION_SHIFT));
    out("mbr", "variant", variant);
}

}  // namespace

// Pre-fills all three fields with the unknown text, so each failed query below still leaves a
// printable value.
extern "C" void orvo_hal_info_get_nwp(OrvoHalInfoNwp* info) {
    orvo_check(info);
    strcpy(info->firmware_version, ORVO_HAL_INFO_UNKNOWN);
    strcpy(info->mac_ble, ORVO_HAL_INFO_UNKNOWN);
    strcpy(info->mac_wifi, ORVO_HAL_INFO_UNKNOWN);

    // The processor answers only once the Wi-Fi service has started it.
    orvo_record_open("wifi");

    sl_wifi_firmware_version_t version = {};
    sl_status_t status = sl_wifi_get_firmware_version(&version);
    if (status == SL_STATUS_OK) {
        format_firmware_version(info, version);
    } else {
        ORVO_LOG_E(kTag, "Failed to get firmware version: 0x%08lX", static_cast<unsigned long>(status));
    }

    uint8_t address[6] = {};
    // This call reports success as 0, unlike the sl_status_t calls around it.
    const int32_t bt_status = rsi_bt_get_local_device_address(address);
    if (bt_status == 0) {
        // The processor gives the address least significant byte first.
        const uint8_t reversed[6] = {address[5], address[4], address[3], address[2], address[1], address[0]};
        format_mac(info->mac_ble, reversed);
    } else {
        ORVO_LOG_E(kTag, "Failed to get local device address: 0x%08lX",
                   static_cast<unsigned long>(bt_status));
    }

    sl_mac_address_t mac = {};
    // Only the client interface's address is read.
    status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
    if (status == SL_STATUS_OK) {
        format_mac(info->mac_wifi, mac.octet);
    } else {
        ORVO_LOG_E(kTag, "Failed to get WiFi MAC address: 0x%08lX", static_cast<unsigned long>(status));
    }

    // Closes the record opened before the first query, on every path.
    orvo_record_close("wifi");
}

// Does nothing when there is no firmware version record. Otherwise it emits the three groups in
// order through out, with sep and context passed along, then frees both scratch strings.
extern "C" void orvo_hal_info_get(PropertyValueCallback out, char sep, void* context) {
    orvo_check(out);
    const Version* version = orvo_hal_version_get_firmware_version();
    if (!version) return;
    // The key and value strings are allocated once and reused by every property in the three
    // groups.
    PropertyValueContext ctx = {orvo_string_alloc(), orvo_string_alloc(), out, sep, false, context};
    firmware_properties(&ctx, version);
    nwp_properties(&ctx);
    boot_record_properties(&ctx);
    orvo_string_free(ctx.key);
    orvo_string_free(ctx.value);
}
