// The device layer's configuration manager: the device's persistent configuration as the stack reads and
// stores it. An interface the port implements (usually over the SDK's generic implementation).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"
#include "system/SystemClock.h"

namespace chip {
namespace DeviceLayer {

// An abstract interface for the device's persistent settings, made only of pure virtual reads and
// stores plus the length limits callers size their buffers by. The port supplies the one object,
// reached through ConfigurationMgr(). Reads fill caller-owned references or buffers and report
// through CHIP_ERROR, so a failed read must not be taken as a filled value. The generic
// implementation's Init stores a unique id when none can be read, so later GetUniqueId calls find
// one.
class ConfigurationManager {
  public:
    // The string limits count characters without the terminating NUL. The generic implementation
    // sizes its unique-id buffer as kMaxUniqueIDLength + 1, that is 33 bytes.
    enum {
        kMaxVendorNameLength = 32,
        kMaxProductNameLength = 32,
        kMaxSerialNumberLength = 32,
        kMaxUniqueIDLength = 32,
        kPrimaryMACAddressLength = 6,
        // An 802.15.4 address takes 8 bytes against 6 for the Wi-Fi MAC. Both MAC getters take a
        // bare pointer with no size, so the caller's buffer must hold at least the matching
        // length.
        kPrimaryMACAddressLength802154 = 8,
    };

    // In the generic implementation this reads the stored unique id and generates and stores one
    // if the read fails.
    virtual CHIP_ERROR Init() = 0;
    virtual CHIP_ERROR GetSoftwareVersion(uint32_t& softwareVer) = 0;
    virtual CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR StoreSoftwareVersion(uint32_t softwareVer) = 0;
    virtual CHIP_ERROR GetFirmwareBuildChipEpochTime(System::Clock::Seconds32& buildTime) = 0;
    virtual CHIP_ERROR SetFirmwareBuildChipEpochTime(System::Clock::Seconds32 buildTime) = 0;
    virtual CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t* buf) = 0;
    virtual CHIP_ERROR GetPrimary802154MACAddress(uint8_t* buf) = 0;
    // bufSize counts the terminator; the generic implementation fails with
    // CHIP_ERROR_BUFFER_TOO_SMALL when the stored id leaves no room for it.
    virtual CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR StoreUniqueId(const char* uniqueId, size_t uniqueIdLen) = 0;
    virtual CHIP_ERROR GetRebootCount(uint32_t& rebootCount) = 0;
    virtual CHIP_ERROR StoreRebootCount(uint32_t rebootCount) = 0;
    virtual CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) = 0;
    virtual CHIP_ERROR StoreTotalOperationalHours(uint32_t totalOperationalHours) = 0;
    virtual CHIP_ERROR GetBootReason(uint32_t& bootReason) = 0;
    virtual CHIP_ERROR StoreBootReason(uint32_t bootReason) = 0;
    virtual CHIP_ERROR GetRegulatoryLocation(uint8_t& location) = 0;
    // codeLen returns the code's length, apart from the buffer's size.
    virtual CHIP_ERROR GetCountryCode(char* buf, size_t bufSize, size_t& codeLen) = 0;
    virtual CHIP_ERROR StoreCountryCode(const char* code, size_t codeLen) = 0;
    virtual CHIP_ERROR GetLocationCapability(uint8_t& location) = 0;
    virtual CHIP_ERROR GetDeviceTypeId(uint32_t& deviceType) = 0;
    // In the generic implementation this and IsCommissionableDeviceNameEnabled both return false.
    virtual bool IsCommissionableDeviceTypeEnabled() = 0;
    virtual bool IsCommissionableDeviceNameEnabled() = 0;
    virtual CHIP_ERROR GetCommissionableDeviceName(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetInitialPairingHint(uint16_t& pairingHint) = 0;
    virtual CHIP_ERROR GetInitialPairingInstruction(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetSecondaryPairingHint(uint16_t& pairingHint) = 0;
    virtual CHIP_ERROR GetSecondaryPairingInstruction(char* buf, size_t bufSize) = 0;
    virtual bool IsFullyProvisioned() = 0;
    virtual CHIP_ERROR GetFailSafeArmed(bool& val) = 0;
    virtual CHIP_ERROR SetFailSafeArmed(bool val) = 0;
    virtual CHIP_ERROR StoreSerialNumber(const char* serialNum, size_t serialNumLen) = 0;
    virtual CHIP_ERROR StoreManufacturingDate(const char* mfgDate, size_t mfgDateLen) = 0;
    virtual CHIP_ERROR StoreHardwareVersion(uint16_t hardwareVer) = 0;
    virtual CHIP_ERROR ReadPersistedStorageValue(uint32_t key, uint32_t& value) = 0;
    virtual CHIP_ERROR WritePersistedStorageValue(uint32_t key, uint32_t value) = 0;
    virtual bool CanFactoryReset() = 0;
    virtual void InitiateFactoryReset() = 0;
    virtual void RunUnitTests() = 0;

  protected:
    // Static objects on the chip, never deleted through this interface: no deleting destructor.
    ~ConfigurationManager() = default;
};

// Supplied by the port.
ConfigurationManager& ConfigurationMgr();

}  // namespace DeviceLayer
}  // namespace chip
