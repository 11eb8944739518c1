/*
 * Runs each one-time conversion of older stored layouts listed in a table of group numbers and
 * functions, and keeps the highest group finished in the migration counter. applyMigrations reads
 * that counter, skips every group at or below it, runs the rest in table order and stops at the
 * first failure. It writes the counter when it has moved or was never stored. Single values move
 * through Move, which deletes the old key only after the new write succeeded, so an interrupted
 * move can simply run again.
 */
#include "MigrationManager.h"

#include "KeyValueStoreManagerImpl.h"
#include "SilabsConfig.h"

namespace chip {
namespace DeviceLayer {
namespace Silabs {

using Internal::SilabsConfig;

namespace {

struct Migration {
    uint32_t migrationGroup;
    CHIP_ERROR (*migrationFunc)();
};

// Order matters here: a failure stops every later group. Example: with the counter at 2 only
// groups 3 and 4 run, and if group 3 fails the counter stays at 2.
const Migration migrationTable[] = {
    {1, MigrateKvsMap},
    {2, MigrateDacProvider},
    {3, MigrateCounterConfigs},
    {4, MigrateHardwareVersion},
};

template <class T>
CHIP_ERROR Move(uint32_t old_key, uint32_t new_key) {
    // An absent old key counts as done, so a device that never had the value, or already moved it,
    // passes.
    if (!SilabsConfig::ConfigValueExists(old_key)) return CHIP_NO_ERROR;
    // T fixes the stored size the read expects; a record of another size fails, which stops the
    // migration.
    T value = 0;
    ReturnErrorOnFailure(SilabsConfig::ReadConfigValue(old_key, value));
    ReturnErrorOnFailure(SilabsConfig::WriteConfigValue(new_key, value));
    return SilabsConfig::ClearConfigValue(old_key);
}

}  // namespace

MigrationManager& MigrationManager::GetMigrationInstance() {
    static MigrationManager sInstance;
    return sInstance;
}

void MigrationManager::applyMigrations() {
    // This stays 0 when the counter is absent, because the read's error is ignored, so every group
    // runs on a first start.
    uint32_t lastMigrationGroupDone = 0;
    (void)SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_MigrationCounter, lastMigrationGroupDone);

    uint32_t completedGroup = lastMigrationGroupDone;
    for (const Migration& migration : migrationTable) {
        if (lastMigrationGroupDone >= migration.migrationGroup) continue;
        // A failed migration stops here and leaves the counter below it, so it runs again at the next start.
        if (migration.migrationFunc() != CHIP_NO_ERROR) break;
        // This only ever rises.
        if (completedGroup < migration.migrationGroup) completedGroup = migration.migrationGroup;
    }
    // Writing when the counter is missing stores 0 even if group 1 failed, so the counter exists
    // from then on.
    if (completedGroup != lastMigrationGroupDone ||
        !SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_MigrationCounter))
        (void)SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_MigrationCounter, completedGroup);
}

CHIP_ERROR MigrationManager::MigrateUint16(uint32_t old_key, uint32_t new_key) {
    return Move<uint16_t>(old_key, new_key);
}

CHIP_ERROR MigrationManager::MigrateUint32(uint32_t old_key, uint32_t new_key) {
    return Move<uint32_t>(old_key, new_key);
}

CHIP_ERROR MigrateKvsMap() {
    // KvsMapMigration returns nothing, so this group always counts as done.
    PersistedStorage::KeyValueStoreManagerImpl::KvsMapMigration();
    return CHIP_NO_ERROR;
}

CHIP_ERROR MigrateDacProvider() {
    const uint32_t newKeys[] = {
        SilabsConfig::kConfigKey_Creds_KeyId,      SilabsConfig::kConfigKey_Creds_Base_Addr,
        SilabsConfig::kConfigKey_Creds_DAC_Offset, SilabsConfig::kConfigKey_Creds_DAC_Size,
        SilabsConfig::kConfigKey_Creds_PAI_Offset, SilabsConfig::kConfigKey_Creds_PAI_Size,
        SilabsConfig::kConfigKey_Creds_CD_Offset,  SilabsConfig::kConfigKey_Creds_CD_Size,
    };
    // The old layout kept them at 0x87321..0x87328.
    uint32_t oldKey = SilabsConfig::SilabsConfigKey(SilabsConfig::kMatterConfig_KeyBase, 0x21);
    // The old keys are consecutive from that base and are paired in order with newKeys. On a retry
    // after a failure, moves already done are skipped because their old keys were cleared.
    for (uint32_t newKey : newKeys)
        ReturnErrorOnFailure(MigrationManager::MigrateUint32(oldKey++, newKey));
    return CHIP_NO_ERROR;
}

CHIP_ERROR MigrateCounterConfigs() {
    // The boot count goes first; if it fails, the operational hours are left for the next start.
    ReturnErrorOnFailure(MigrationManager::MigrateUint32(SilabsConfig::kConfigKey_LegacyBootCount,
                                                         SilabsConfig::kConfigKey_BootCount));
    return MigrationManager::MigrateUint32(SilabsConfig::kConfigKey_LegacyTotalOperationalHours,
                                           SilabsConfig::kConfigKey_TotalOperationalHours);
}

CHIP_ERROR MigrateHardwareVersion() {
    return MigrationManager::MigrateUint16(SilabsConfig::kConfigKey_LegacyHardwareVersion,
                                           SilabsConfig::kConfigKey_HardwareVersion);
}

}  // namespace Silabs
}  // namespace DeviceLayer
}  // namespace chip
