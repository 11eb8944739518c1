// The SDK's generic configuration manager over a config class (the port's store of typed values by key):
// the values this build gives, and the reads and stores of the keys the config class names.
#pragma once

#include <stdio.h>
#include <string.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/ConfigurationManager.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

// Implements the configuration interface over a ConfigClass whose static
// ReadConfigValue/WriteConfigValue families, Key type and kConfigKey_ constants hold the persisted
// values. Many getters return build-time constants and never touch storage. Persisted items go
// through protected virtual wrappers, one per value type, so a port can reroute a single type.
// Several stores refuse with CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE. Init ensures a unique id exists
// by reading it and, on any failure, generating 16 hex characters and storing them. The firmware
// build time lives only in a member.
template <class ConfigClass>
class GenericConfigurationManagerImpl : public ConfigurationManager {
  public:
    static constexpr uint32_t kSoftwareVersion = 1;
    static constexpr const char* kSoftwareVersionString = "1";
    // 2023-10-10T16:28:52Z, seconds after the start of the Matter epoch.
    static constexpr uint32_t kFirmwareBuildChipEpochTime = 750270532;
    static constexpr uint16_t kInitialPairingHint = 0x21;
    static constexpr uint16_t kSecondaryPairingHint = 0x24;
    static constexpr const char* kCommissionableDeviceName = "Test Kitchen";
    // The +1 is the terminator: 33 bytes for up to 32 characters.
    static constexpr size_t kUniqueIdBufferSize = kMaxUniqueIDLength + 1;

    // Any read failure, whether a missing id or one too long for the buffer, leads to a fresh id
    // that overwrites the stored one.
    CHIP_ERROR Init() override {
        char uniqueId[kUniqueIdBufferSize];
        if (GetUniqueId(uniqueId, sizeof uniqueId) != CHIP_NO_ERROR) {
            ReturnErrorOnFailure(GenerateUniqueId(uniqueId, sizeof uniqueId));
            // The generated id is always 16 characters, so strlen gives 16 here.
            ReturnErrorOnFailure(StoreUniqueId(uniqueId, strlen(uniqueId)));
        }
        return CHIP_NO_ERROR;
    }

    CHIP_ERROR GetSoftwareVersion(uint32_t& softwareVer) override {
        softwareVer = kSoftwareVersion;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) override {
        // "1" needs 2 bytes, so bufSize 1 fails and bufSize 2 succeeds.
        if (bufSize < strlen(kSoftwareVersionString) + 1) return CHIP_ERROR_BUFFER_TOO_SMALL;
        strcpy(buf, kSoftwareVersionString);
        return CHIP_NO_ERROR;
    }
    // The reported version is the constant, so storing one is refused.
    CHIP_ERROR StoreSoftwareVersion(uint32_t) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    CHIP_ERROR GetFirmwareBuildChipEpochTime(System::Clock::Seconds32& buildTime) override {
        // Returns the member, not a stored config value. SetFirmwareBuildChipEpochTime changes it
        // only for this object's lifetime.
        buildTime = mFirmwareBuildChipEpochTime;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SetFirmwareBuildChipEpochTime(System::Clock::Seconds32 buildTime) override {
        mFirmwareBuildChipEpochTime = buildTime;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t*) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    // Reports CONFIG_NOT_FOUND here, where the Wi-Fi MAC reports an unsupported feature; callers
    // can tell the two apart.
    CHIP_ERROR GetPrimary802154MACAddress(uint8_t*) override { return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND; }

    CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) override {
        size_t idLen = 0;
        CHIP_ERROR err = ReadConfigValueStr(ConfigClass::kConfigKey_UniqueId, buf, bufSize, idLen);
        if (err != CHIP_NO_ERROR) return err;
        // An idLen equal to bufSize would leave no room for the terminator. With bufSize 33, a
        // 32-character id passes and a 33-character one fails.
        return idLen < bufSize ? CHIP_NO_ERROR : CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    CHIP_ERROR StoreUniqueId(const char* uniqueId, size_t uniqueIdLen) override {
        return WriteConfigValueStr(ConfigClass::kConfigKey_UniqueId, uniqueId, uniqueIdLen);
    }

    CHIP_ERROR GetRebootCount(uint32_t& rebootCount) override {
        return ReadConfigValue(ConfigClass::kConfigKey_BootCount, rebootCount);
    }
    CHIP_ERROR StoreRebootCount(uint32_t) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    CHIP_ERROR GetTotalOperationalHours(uint32_t& hours) override {
        return ReadConfigValue(ConfigClass::kConfigKey_TotalOperationalHours, hours);
    }
    CHIP_ERROR StoreTotalOperationalHours(uint32_t hours) override {
        return WriteConfigValue(ConfigClass::kConfigKey_TotalOperationalHours, hours);
    }
    CHIP_ERROR GetBootReason(uint32_t& bootReason) override {
        // Always 0, with no read of the config class.
        bootReason = 0;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR StoreBootReason(uint32_t) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }

    CHIP_ERROR GetRegulatoryLocation(uint8_t& location) override {
        uint32_t value = 0;
        if (ReadConfigValue(ConfigClass::kConfigKey_RegulatoryLocation, value) == CHIP_NO_ERROR) {
            // The stored value is 32 bits, so the cast keeps the low byte; a stored 300 would read
            // as 44.
            location = static_cast<uint8_t>(value);
            return CHIP_NO_ERROR;
        }
        // On a failed read it falls back to the location capability, a virtual call a port may
        // override, which is 0 here.
        ReturnErrorOnFailure(GetLocationCapability(location));
        // A failed write is only logged; the caller still gets success and the capability's value.
        if (WriteConfigValue(ConfigClass::kConfigKey_RegulatoryLocation, static_cast<uint32_t>(location)) !=
            CHIP_NO_ERROR)
            ChipLogError(DeviceLayer, "Failed to store RegulatoryLocation");
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetCountryCode(char* buf, size_t bufSize, size_t& codeLen) override {
        return ReadConfigValueStr(ConfigClass::kConfigKey_CountryCode, buf, bufSize, codeLen);
    }
    CHIP_ERROR StoreCountryCode(const char* code, size_t codeLen) override {
        return WriteConfigValueStr(ConfigClass::kConfigKey_CountryCode, code, codeLen);
    }
    CHIP_ERROR GetLocationCapability(uint8_t& location) override {
        location = 0;  // indoor
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetDeviceTypeId(uint32_t& deviceType) override {
        deviceType = 0xFFFF;
        return CHIP_NO_ERROR;
    }
    bool IsCommissionableDeviceTypeEnabled() override { return false; }
    bool IsCommissionableDeviceNameEnabled() override { return false; }
    CHIP_ERROR GetCommissionableDeviceName(char* buf, size_t bufSize) override {
        // Needs strlen + 1 bytes: the 12-character name needs 13, so bufSize 12 fails.
        if (bufSize <= strlen(kCommissionableDeviceName)) return CHIP_ERROR_BUFFER_TOO_SMALL;
        strcpy(buf, kCommissionableDeviceName);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetInitialPairingHint(uint16_t& pairingHint) override {
        pairingHint = kInitialPairingHint;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetInitialPairingInstruction(char* buf, size_t bufSize) override {
        return EmptyText(buf, bufSize);
    }
    CHIP_ERROR GetSecondaryPairingHint(uint16_t& pairingHint) override {
        pairingHint = kSecondaryPairingHint;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetSecondaryPairingInstruction(char* buf, size_t bufSize) override {
        return EmptyText(buf, bufSize);
    }
    // Always true; nothing is checked.
    bool IsFullyProvisioned() override { return true; }
    CHIP_ERROR GetFailSafeArmed(bool& val) override {
        return ReadConfigValue(ConfigClass::kConfigKey_FailSafeArmed, val);
    }
    CHIP_ERROR SetFailSafeArmed(bool val) override {
        return WriteConfigValue(ConfigClass::kConfigKey_FailSafeArmed, val);
    }
    CHIP_ERROR StoreSerialNumber(const char* serialNum, size_t serialNumLen) override {
        return WriteConfigValueStr(ConfigClass::kConfigKey_SerialNum, serialNum, serialNumLen);
    }
    CHIP_ERROR StoreManufacturingDate(const char* mfgDate, size_t mfgDateLen) override {
        return WriteConfigValueStr(ConfigClass::kConfigKey_ManufacturingDate, mfgDate, mfgDateLen);
    }
    CHIP_ERROR StoreHardwareVersion(uint16_t hardwareVer) override {
        // uint16_t selects the uint16_t write overload.
        return WriteConfigValue(ConfigClass::kConfigKey_HardwareVersion, hardwareVer);
    }
    void RunUnitTests() override { RunConfigUnitTest(); }

  protected:
    // The typed store: the config class's, unless the port overrides them.
    virtual CHIP_ERROR ReadConfigValue(typename ConfigClass::Key key, bool& val) {
        return ConfigClass::ReadConfigValue(key, val);
    }
    virtual CHIP_ERROR ReadConfigValue(typename ConfigClass::Key key, uint16_t& val) {
        return ConfigClass::ReadConfigValue(key, val);
    }
    virtual CHIP_ERROR ReadConfigValue(typename ConfigClass::Key key, uint32_t& val) {
        return ConfigClass::ReadConfigValue(key, val);
    }
    virtual CHIP_ERROR ReadConfigValue(typename ConfigClass::Key key, uint64_t& val) {
        return ConfigClass::ReadConfigValue(key, val);
    }
    virtual CHIP_ERROR ReadConfigValueStr(typename ConfigClass::Key key, char* buf, size_t bufSize,
                                          size_t& outLen) {
        return ConfigClass::ReadConfigValueStr(key, buf, bufSize, outLen);
    }
    virtual CHIP_ERROR ReadConfigValueBin(typename ConfigClass::Key key, uint8_t* buf, size_t bufSize,
                                          size_t& outLen) {
        // Always reads from offset 0, the start of the stored value.
        return ConfigClass::ReadConfigValueBin(key, buf, bufSize, outLen, 0);
    }
    virtual CHIP_ERROR WriteConfigValue(typename ConfigClass::Key key, bool val) {
        return ConfigClass::WriteConfigValue(key, val);
    }
    virtual CHIP_ERROR WriteConfigValue(typename ConfigClass::Key key, uint16_t val) {
        return ConfigClass::WriteConfigValue(key, val);
    }
    virtual CHIP_ERROR WriteConfigValue(typename ConfigClass::Key key, uint32_t val) {
        return ConfigClass::WriteConfigValue(key, val);
    }
    virtual CHIP_ERROR WriteConfigValue(typename ConfigClass::Key key, uint64_t val) {
        return ConfigClass::WriteConfigValue(key, val);
    }
    virtual CHIP_ERROR WriteConfigValueStr(typename ConfigClass::Key key, const char* str, size_t strLen) {
        return ConfigClass::WriteConfigValueStr(key, str, strLen);
    }
    virtual CHIP_ERROR WriteConfigValueBin(typename ConfigClass::Key key, const uint8_t* data,
                                           size_t dataLen) {
        return ConfigClass::WriteConfigValueBin(key, data, dataLen);
    }
    // A no-op by default; RunUnitTests calls only this.
    virtual void RunConfigUnitTest() {}

  private:
    // Writes only the terminator, giving an empty string; bufSize 0 has no room even for that.
    static CHIP_ERROR EmptyText(char* buf, size_t bufSize) {
        if (bufSize < 1) return CHIP_ERROR_BUFFER_TOO_SMALL;
        buf[0] = '\0';
        return CHIP_NO_ERROR;
    }
    // 8 random bytes as 16 upper-case hexadecimal characters.
    static CHIP_ERROR GenerateUniqueId(char* buf, size_t bufSize) {
        // 17 is 16 hex digits plus the terminator.
        if (bufSize < 17) return CHIP_ERROR_BUFFER_TOO_SMALL;
        const uint64_t id = Crypto::GetRandU64();
        // Each 32-bit half is printed as 8 upper-case hex digits padded with zeros, so id 0xAB
        // gives "00000000000000AB".
        snprintf(buf, bufSize, "%08lX%08lX", static_cast<unsigned long>(id >> 32),
                 static_cast<unsigned long>(id & 0xFFFFFFFFu));
        return CHIP_NO_ERROR;
    }

    // Starts at the build constant and changes only through SetFirmwareBuildChipEpochTime.
    System::Clock::Seconds32 mFirmwareBuildChipEpochTime{kFirmwareBuildChipEpochTime};
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
