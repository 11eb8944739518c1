// One-time conversions of older stored layouts, applied at start-up in group order; the migration counter
// records the highest group applied.
#pragma once

#include <stdint.h>

#include "lib/core/CHIPError.h"

namespace chip {
namespace DeviceLayer {
namespace Silabs {

class MigrationManager {
  public:
    static MigrationManager& GetMigrationInstance();
    static void applyMigrations();
    // Moves a value to its new key (nothing when the old key is absent); the old key goes last.
    static CHIP_ERROR MigrateUint16(uint32_t old_key, uint32_t new_key);
    static CHIP_ERROR MigrateUint32(uint32_t old_key, uint32_t new_key);

  private:
    MigrationManager() = default;
};

CHIP_ERROR MigrateKvsMap();
CHIP_ERROR MigrateDacProvider();
CHIP_ERROR MigrateCounterConfigs();
CHIP_ERROR MigrateHardwareVersion();

}  // namespace Silabs
}  // namespace DeviceLayer
}  // namespace chip
