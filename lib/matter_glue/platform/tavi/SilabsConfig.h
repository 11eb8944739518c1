// The Matter configuration's typed store over the NVM service: values by 32-bit key (0x87000 + base × 0x100
// + id), strings stored without terminator (the empty string as one zero byte), counters as NVM counters.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "services/nvm/nvm.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

// 0x87000 + base × 0x100 + id.
constexpr uint32_t SilabsConfigKey(uint32_t base, uint32_t id) {
    // The base fills bit 8 and up, and the id fills the low byte. For example, base 0x3 with id
    // 0x22 gives 0x87000 + 0x300 + 0x22 = 0x87322. Ids must stay below 0x100: base 0x2 with id
    // 0x100 gives 0x87300, which is the same key as base 0x3 with id 0x00.
    return 0x87000 + (base << 8) + id;
}

// All members are static, so the class is used without an instance. Every key is a compile-time
// constant built from the bases below.
class SilabsConfig {
  public:
    using Key = uint32_t;

    // Each base selects a block of 256 keys: factory 0x87200 to 0x872FF, config 0x87300 to
    // 0x873FF, counters 0x87400 to 0x874FF, KVS 0x87500 to 0x875FF, and the extended KVS block
    // 0x87600 to 0x876FF.
    static constexpr Key kMatterFactory_KeyBase = 0x2;
    static constexpr Key kMatterConfig_KeyBase = 0x3;
    static constexpr Key kMatterCounter_KeyBase = 0x4;
    static constexpr Key kMatterKvs_KeyBase = 0x5;
    static constexpr Key kMatterKvs_ExtendedRange = 0x6;

    // The constants below call the namespace-scope function rather than this member. A constexpr
    // member function counts as defined only once the class is complete, so it could not be
    // evaluated in these in-class initializers.
    static constexpr Key SilabsConfigKey(Key base, Key id) { return Internal::SilabsConfigKey(base, id); }

    // Factory data: kept by a factory reset.
    static constexpr Key kConfigKey_SerialNum = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x00);
    // Factory ids run consecutively from 0x00 (0x87200) to 0x19 (0x87219). Ids 0x1A to 0x1E are
    // not assigned in this block.
    static constexpr Key kConfigKey_MfrDeviceId = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x01);
    static constexpr Key kConfigKey_MfrDeviceCert = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x02);
    static constexpr Key kConfigKey_MfrDevicePrivateKey =
        Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x03);
    static constexpr Key kConfigKey_ManufacturingDate =
        Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x04);
    static constexpr Key kConfigKey_SetupPayloadBitSet =
        Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x05);
    static constexpr Key kConfigKey_MfrDeviceICACerts =
        Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x06);
    static constexpr Key kConfigKey_SetupDiscriminator =
        Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x07);
    static constexpr Key kConfigKey_Spake2pIterationCount =
        Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x08);
    static constexpr Key kConfigKey_Spake2pSalt = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x09);
    static constexpr Key kConfigKey_Spake2pVerifier = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x0A);
    static constexpr Key kConfigKey_ProductId = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x0B);
    static constexpr Key kConfigKey_VendorId = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x0C);
    static constexpr Key kConfigKey_VendorName = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x0D);
    static constexpr Key kConfigKey_ProductName = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x0E);
    static constexpr Key kConfigKey_HardwareVersionString =
        Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x0F);
    static constexpr Key KConfigKey_ProductLabel = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x10);
    static constexpr Key kConfigKey_ProductURL = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x11);
    static constexpr Key kConfigKey_PartNumber = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x12);
    static constexpr Key kConfigKey_CACerts = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x13);
    static constexpr Key kConfigKey_DeviceCerts = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x14);
    static constexpr Key kConfigKey_hostname = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x15);
    static constexpr Key kConfigKey_clientid = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x16);
    static constexpr Key kConfigKey_Test_Event_Trigger_Key =
        Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x17);
    static constexpr Key kConfigKey_HardwareVersion = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x18);
    static constexpr Key kConfigKey_SoftwareVersionString =
        Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x19);
    // 0x8721F is the last id before the Creds group, which starts at 0x20 (0x87220).
    static constexpr Key kConfigKey_PersistentUniqueId =
        Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x1F);
    // Creds ids 0x20 to 0x27 are a key id, a base address, and then an offset and a size each for
    // DAC, PAI and CD. For example, Creds_PAI_Size is 0x87225.
    static constexpr Key kConfigKey_Creds_KeyId = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x20);
    static constexpr Key kConfigKey_Creds_Base_Addr = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x21);
    static constexpr Key kConfigKey_Creds_DAC_Offset =
        Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x22);
    static constexpr Key kConfigKey_Creds_DAC_Size = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x23);
    static constexpr Key kConfigKey_Creds_PAI_Offset =
        Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x24);
    static constexpr Key kConfigKey_Creds_PAI_Size = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x25);
    static constexpr Key kConfigKey_Creds_CD_Offset = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x26);
    static constexpr Key kConfigKey_Creds_CD_Size = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x27);
    static constexpr Key kConfigKey_Provision_Request =
        Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x28);
    static constexpr Key kConfigKey_Provision_Version =
        Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x29);
    // 0x87230 is the highest factory key and equals kMaxConfigKey_MatterFactory.
    static constexpr Key kOtaTlvEncryption_KeyId = Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x30);

    // Run-time configuration: erased by a factory reset.
    static constexpr Key kConfigKey_ServiceConfig = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x01);
    // Config ids start at 0x01 (ServiceConfig, 0x87301). Several ids in this block, such as 0x00,
    // 0x04 and 0x0B, are not assigned.
    static constexpr Key kConfigKey_PairedAccountId = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x02);
    static constexpr Key kConfigKey_ServiceId = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x03);
    static constexpr Key kConfigKey_LastUsedEpochKeyId =
        Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x05);
    static constexpr Key kConfigKey_FailSafeArmed = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x06);
    static constexpr Key kConfigKey_GroupKey = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x07);
    static constexpr Key kConfigKey_LegacyHardwareVersion =
        Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x08);
    static constexpr Key kConfigKey_RegulatoryLocation =
        Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x09);
    static constexpr Key kConfigKey_CountryCode = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x0A);
    static constexpr Key kConfigKey_WiFiSSID = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x0C);
    static constexpr Key kConfigKey_WiFiPSK = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x0D);
    static constexpr Key kConfigKey_WiFiSEC = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x0E);
    static constexpr Key kConfigKey_GroupKeyBase = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x0F);
    static constexpr Key kConfigKey_LockUser = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x10);
    static constexpr Key kConfigKey_Credential = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x11);
    static constexpr Key kConfigKey_LockUserName = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x12);
    static constexpr Key kConfigKey_CredentialData = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x13);
    static constexpr Key kConfigKey_UserCredentials = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x14);
    static constexpr Key kConfigKey_WeekDaySchedules = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x15);
    static constexpr Key kConfigKey_YearDaySchedules = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x16);
    static constexpr Key kConfigKey_HolidaySchedules = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x17);
    static constexpr Key kConfigKey_UniqueId = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x18);
    static constexpr Key kConfigKey_GroupKeyMax = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x1E);
    static constexpr Key kConfigKey_OpKeyMap = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x20);
    // BootCount (0x87321) and TotalOperationalHours (0x87322) are in the config block. Their
    // Legacy namesakes are counter keys 0x87400 and 0x87401, so the two sets fall on opposite
    // sides of a factory reset.
    static constexpr Key kConfigKey_BootCount = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x21);
    static constexpr Key kConfigKey_TotalOperationalHours =
        Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x22);

    // Counters: kept by a factory reset.
    static constexpr Key kConfigKey_LegacyBootCount = Internal::SilabsConfigKey(kMatterCounter_KeyBase, 0x00);
    static constexpr Key kConfigKey_LegacyTotalOperationalHours =
        Internal::SilabsConfigKey(kMatterCounter_KeyBase, 0x01);
    // 0x87402. MigrationCounter follows at 0x87403, while the counter bounds below reach up to id
    // 0x1F (0x8741F).
    static constexpr Key kConfigKey_LifeTimeCounter = Internal::SilabsConfigKey(kMatterCounter_KeyBase, 0x02);
    static constexpr Key kConfigKey_MigrationCounter =
        Internal::SilabsConfigKey(kMatterCounter_KeyBase, 0x03);

    // The key-value store: its map, then one slot object per key.
    static constexpr Key kConfigKey_KvsStringKeyMap = Internal::SilabsConfigKey(kMatterKvs_KeyBase, 0x00);
    // Slots 0x01 to 0xFF give 255 keys, 0x87501 to 0x875FF. The string-key map takes id 0x00
    // (0x87500).
    static constexpr Key kConfigKey_KvsFirstKeySlot = Internal::SilabsConfigKey(kMatterKvs_KeyBase, 0x01);
    static constexpr Key kConfigKey_KvsLastKeySlot = Internal::SilabsConfigKey(kMatterKvs_KeyBase, 0xFF);
    // The slot being converted by the legacy-map migration (its index, then its new record), so that the
    // migration can be re-run after a power cut.
    static constexpr Key kConfigKey_KvsMigrationStaging =
        Internal::SilabsConfigKey(kMatterKvs_ExtendedRange, 0xFF);

    // Each Min/Max pair brackets one group: factory 0x87200 to 0x87230, config 0x87300 to 0x87322,
    // counters 0x87400 to 0x8741F.
    static constexpr Key kMinConfigKey_MatterFactory =
        Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x00);
    static constexpr Key kMaxConfigKey_MatterFactory =
        Internal::SilabsConfigKey(kMatterFactory_KeyBase, 0x30);
    static constexpr Key kMinConfigKey_MatterConfig = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x00);
    static constexpr Key kMaxConfigKey_MatterConfig = Internal::SilabsConfigKey(kMatterConfig_KeyBase, 0x22);
    static constexpr Key kMinConfigKey_MatterCounter =
        Internal::SilabsConfigKey(kMatterCounter_KeyBase, 0x00);
    static constexpr Key kMaxConfigKey_MatterCounter =
        Internal::SilabsConfigKey(kMatterCounter_KeyBase, 0x1F);
    // The KVS bounds span two bases, 0x87500 to 0x876FF, so kConfigKey_KvsMigrationStaging
    // (0x876FF) is their top key.
    static constexpr Key kMinConfigKey_MatterKvs = Internal::SilabsConfigKey(kMatterKvs_KeyBase, 0x00);
    static constexpr Key kMaxConfigKey_MatterKvs = Internal::SilabsConfigKey(kMatterKvs_ExtendedRange, 0xFF);

    static CHIP_ERROR Init();

    // Number reads come as one overload per type: bool, 16, 32 and 64 bits. The argument is a
    // non-const reference and needs an exact type match, so a uint8_t or int variable matches none
    // of them.
    static CHIP_ERROR ReadConfigValue(Key key, bool& val);
    static CHIP_ERROR ReadConfigValue(Key key, uint16_t& val);
    static CHIP_ERROR ReadConfigValue(Key key, uint32_t& val);
    static CHIP_ERROR ReadConfigValue(Key key, uint64_t& val);
    // bufSize is the capacity of buf, and the length read comes back in outLen.
    static CHIP_ERROR ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen);
    // offset may be left out, in which case it is 0.
    static CHIP_ERROR ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen,
                                         size_t offset = 0);
    // Counters are addressed by a uint8_t index rather than a Key, so these two calls sit outside
    // the key scheme above.
    static CHIP_ERROR ReadConfigValueCounter(uint8_t counterIdx, uint32_t& val);
    // The write overloads mirror the reads. A plain literal such as 5 is an int and needs the same
    // rank of conversion to bool, uint16_t, uint32_t or uint64_t, so the call is ambiguous.
    // Callers must pass a value of the intended type.
    static CHIP_ERROR WriteConfigValue(Key key, bool val);
    static CHIP_ERROR WriteConfigValue(Key key, uint16_t val);
    static CHIP_ERROR WriteConfigValue(Key key, uint32_t val);
    static CHIP_ERROR WriteConfigValue(Key key, uint64_t val);
    static CHIP_ERROR WriteConfigValueStr(Key key, const char* str);
    // This overload takes strLen from the caller instead of taking the length from the string.
    static CHIP_ERROR WriteConfigValueStr(Key key, const char* str, size_t strLen);
    static CHIP_ERROR WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen);
    static CHIP_ERROR WriteConfigValueCounter(uint8_t counterIdx, uint32_t val);
    static CHIP_ERROR ClearConfigValue(Key key);
    // The second form also reports the stored length in dataLen.
    static bool ConfigValueExists(Key key);
    static bool ConfigValueExists(Key key, size_t& dataLen);
    static CHIP_ERROR FactoryResetConfig();
    static bool ValidConfigKey(Key key);

  private:
    // These private templates have the same key-and-value shape as the public number overloads,
    // but this header only declares them.
    template <class T>
    static CHIP_ERROR ReadNumber(Key key, T& val);
    template <class T>
    static CHIP_ERROR WriteNumber(Key key, T val);

    // This pointer is shared by every static method of the class. As a non-inline static data
    // member, it needs its definition in exactly one source file.
    static Nvm* mNvmInstance;
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
