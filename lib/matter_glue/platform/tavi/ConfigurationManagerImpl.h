// The configuration manager of this port: the SDK's generic one over SilabsConfig, with the boot count,
// operational hours and the factory reset of the Matter data.
#pragma once

#include "SilabsConfig.h"
#include "platform/internal/GenericConfigurationManagerImpl.h"

namespace chip {
namespace DeviceLayer {

// A final subclass of the SDK's generic manager over SilabsConfig. Its protected typed reads and
// writes override the generic storage hooks, and each one passes straight to SilabsConfig.
class ConfigurationManagerImpl final
    : public Internal::GenericConfigurationManagerImpl<Internal::SilabsConfig> {
  public:
    using Config = Internal::SilabsConfig;

    static ConfigurationManagerImpl& GetDefaultInstance();

    CHIP_ERROR Init() override;
    // This is not an override. Init calls it once per start to add one to the stored boot count.
    CHIP_ERROR IncreaseBootCount();
    CHIP_ERROR GetRebootCount(uint32_t& rebootCount) override;
    CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) override;
    CHIP_ERROR StoreTotalOperationalHours(uint32_t totalOperationalHours) override;
    CHIP_ERROR GetBootReason(uint32_t& bootReason) override;
    CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t* buf) override;
    // Factory reset is always allowed; InitiateFactoryReset only schedules it on the event loop.
    bool CanFactoryReset() override { return true; }
    void InitiateFactoryReset() override;
    // Both persisted-value methods address a counter by the key's low byte only.
    CHIP_ERROR ReadPersistedStorageValue(uint32_t key, uint32_t& value) override;
    CHIP_ERROR WritePersistedStorageValue(uint32_t key, uint32_t value) override;

    // Erases the Matter configuration and the key-value store; keeps the factory data and the counters.
    static void DoFactoryReset(intptr_t arg);

  protected:
    CHIP_ERROR ReadConfigValue(Config::Key key, bool& val) override;
    CHIP_ERROR ReadConfigValue(Config::Key key, uint32_t& val) override;
    CHIP_ERROR ReadConfigValue(Config::Key key, uint64_t& val) override;
    CHIP_ERROR ReadConfigValueStr(Config::Key key, char* buf, size_t bufSize, size_t& outLen) override;
    CHIP_ERROR ReadConfigValueBin(Config::Key key, uint8_t* buf, size_t bufSize, size_t& outLen) override;
    CHIP_ERROR WriteConfigValue(Config::Key key, bool val) override;
    CHIP_ERROR WriteConfigValue(Config::Key key, uint32_t val) override;
    CHIP_ERROR WriteConfigValue(Config::Key key, uint64_t val) override;
    CHIP_ERROR WriteConfigValueStr(Config::Key key, const char* str, size_t strLen) override;
    CHIP_ERROR WriteConfigValueBin(Config::Key key, const uint8_t* data, size_t dataLen) override;
    // Empty: no configuration self-test runs on this port.
    void RunConfigUnitTest() override {}

    using Internal::GenericConfigurationManagerImpl<Config>::ReadConfigValue;
    using Internal::GenericConfigurationManagerImpl<Config>::WriteConfigValue;
};

// Returns the same single instance as ConfigurationMgr(), typed as the implementation so members
// such as IncreaseBootCount and DoFactoryReset can be reached.
inline ConfigurationManagerImpl& ConfigurationMgrImpl() {
    return ConfigurationManagerImpl::GetDefaultInstance();
}

}  // namespace DeviceLayer
}  // namespace chip
