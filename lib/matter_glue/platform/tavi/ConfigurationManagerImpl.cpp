/*
 * Keeps the device's configuration in SilabsConfig. Every typed read and write of the generic
 * configuration manager goes straight to SilabsConfig, and the boot count and operational hours
 * have keys of their own. Init runs the generic initialisation first and then raises the boot
 * count, so a reboot count read after Init includes the current boot. A factory reset is queued as
 * work on the stack's event loop. There it clears the SilabsConfig configuration and then erases
 * the key-value store's partition.
 */
#include "ConfigurationManagerImpl.h"

#include "KeyValueStoreManagerImpl.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/PlatformManager.h"

namespace chip {
namespace DeviceLayer {

using Internal::SilabsConfig;

// The single instance is a function-local static, built on the first call and shared by
// ConfigurationMgr() and ConfigurationMgrImpl().
ConfigurationManagerImpl& ConfigurationManagerImpl::GetDefaultInstance() {
    static ConfigurationManagerImpl sInstance;
    return sInstance;
}

ConfigurationManager& ConfigurationMgr() {
    return ConfigurationManagerImpl::GetDefaultInstance();
}

CHIP_ERROR ConfigurationManagerImpl::Init() {
    // A failed generic initialisation returns before the boot count is touched. A failure to raise
    // the boot count is ignored, and Init still succeeds.
    ReturnErrorOnFailure(GenericConfigurationManagerImpl<SilabsConfig>::Init());
    (void)IncreaseBootCount();
    return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::IncreaseBootCount() {
    uint32_t bootCount = 0;
    // A missing counter starts at 0, so the first boot stores 1; a failed read also leaves 0 and
    // resets the count to 1. Example: stored 41 is written back as 42. At UINT32_MAX the unsigned
    // +1 wraps to 0.
    if (SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_BootCount)) (void)GetRebootCount(bootCount);
    return SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_BootCount, bootCount + 1);
}

CHIP_ERROR ConfigurationManagerImpl::GetRebootCount(uint32_t& rebootCount) {
    return SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_BootCount, rebootCount);
}

CHIP_ERROR ConfigurationManagerImpl::GetTotalOperationalHours(uint32_t& totalOperationalHours) {
    // No stored hours yet counts as 0 hours with success rather than an error, so a new device
    // reports 0.
    if (!SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_TotalOperationalHours)) {
        totalOperationalHours = 0;
        return CHIP_NO_ERROR;
    }
    return SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours,
                                         totalOperationalHours);
}

CHIP_ERROR ConfigurationManagerImpl::StoreTotalOperationalHours(uint32_t totalOperationalHours) {
    return SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours,
                                          totalOperationalHours);
}

// No boot reason is tracked. Every boot reports 0 with success, and DiagnosticDataProviderImpl
// passes it on as the boot reason enum.
CHIP_ERROR ConfigurationManagerImpl::GetBootReason(uint32_t& bootReason) {
    bootReason = 0;  // unspecified
    return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetPrimaryWiFiMACAddress(uint8_t* buf) {
    (void)buf;
    // The MAC address is not provided here. Callers get CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE, and
    // buf is left as it was.
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

// Returns at once, and a failure to schedule is dropped. The reset itself runs later on the event
// loop through DoFactoryReset.
void ConfigurationManagerImpl::InitiateFactoryReset() {
    (void)PlatformMgr().ScheduleWork(DoFactoryReset);
}

void ConfigurationManagerImpl::DoFactoryReset(intptr_t arg) {
    (void)arg;
    ChipLogProgress(DeviceLayer, "Performing factory reset");
    // The configuration is cleared first. The key-value partition is erased even when that step
    // fails; the failure is only logged.
    CHIP_ERROR err = SilabsConfig::FactoryResetConfig();
    if (err != CHIP_NO_ERROR) ChipLogError(DeviceLayer, "Factory reset failed: %s", ErrorStr(err));
    PersistedStorage::KeyValueStoreMgrImpl().ErasePartition();
}

CHIP_ERROR ConfigurationManagerImpl::ReadPersistedStorageValue(uint32_t key, uint32_t& value) {
    // Only the low 8 bits of the key select the counter, so keys 0x101 and 0x01 reach the same
    // value. A missing counter is translated to the persisted-storage not-found code.
    CHIP_ERROR err = SilabsConfig::ReadConfigValueCounter(static_cast<uint8_t>(key & 0xFF), value);
    return err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND ? CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND : err;
}

CHIP_ERROR ConfigurationManagerImpl::WritePersistedStorageValue(uint32_t key, uint32_t value) {
    CHIP_ERROR err = SilabsConfig::WriteConfigValueCounter(static_cast<uint8_t>(key & 0xFF), value);
    return err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND ? CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND : err;
}

CHIP_ERROR ConfigurationManagerImpl::ReadConfigValue(Config::Key key, bool& val) {
    return SilabsConfig::ReadConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::ReadConfigValue(Config::Key key, uint32_t& val) {
    return SilabsConfig::ReadConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::ReadConfigValue(Config::Key key, uint64_t& val) {
    return SilabsConfig::ReadConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::ReadConfigValueStr(Config::Key key, char* buf, size_t bufSize,
                                                        size_t& outLen) {
    return SilabsConfig::ReadConfigValueStr(key, buf, bufSize, outLen);
}
CHIP_ERROR ConfigurationManagerImpl::ReadConfigValueBin(Config::Key key, uint8_t* buf, size_t bufSize,
                                                        size_t& outLen) {
    // Reads from offset 0, so the whole stored value is returned.
    return SilabsConfig::ReadConfigValueBin(key, buf, bufSize, outLen, 0);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValue(Config::Key key, bool val) {
    return SilabsConfig::WriteConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValue(Config::Key key, uint32_t val) {
    return SilabsConfig::WriteConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValue(Config::Key key, uint64_t val) {
    return SilabsConfig::WriteConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValueStr(Config::Key key, const char* str, size_t strLen) {
    return SilabsConfig::WriteConfigValueStr(key, str, strLen);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValueBin(Config::Key key, const uint8_t* data,
                                                         size_t dataLen) {
    return SilabsConfig::WriteConfigValueBin(key, data, dataLen);
}

}  // namespace DeviceLayer
}  // namespace chip
