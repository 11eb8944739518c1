// The stack's key-value store on this port: text keys mapped to 255 slot objects by a map of 16-bit key
// hashes (0: free); each slot record holds the key's text followed by the value.
#include "platform/KeyValueStoreManager.h"  // first: it includes this file back once the front end is declared

#ifndef TAVI_KEY_VALUE_STORE_MANAGER_IMPL_H
#define TAVI_KEY_VALUE_STORE_MANAGER_IMPL_H

#include <stddef.h>
#include <stdint.h>

#include "SilabsConfig.h"
#include "lib/core/CHIPError.h"
#include "system/SystemLayer.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

class KeyValueStoreManagerImpl final : public KeyValueStoreManager {
  public:
    using Config = Internal::SilabsConfig;
    static constexpr size_t kMaxEntries = 255;
    static constexpr size_t kKeyMapSize = kMaxEntries * sizeof(uint16_t);

    CHIP_ERROR Init();
    CHIP_ERROR _Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size = nullptr,
                    size_t offset_bytes = 0);
    CHIP_ERROR _Put(const char* key, const void* value, size_t value_size);
    CHIP_ERROR _Delete(const char* key);
    // Deletes the map and every slot, and clears the map in RAM.
    void ErasePartition();

    static uint16_t hashKvsKeyString(const char* key);
    static bool IsValidKvsNvm3Key(uint32_t nvm3Key);
    CHIP_ERROR MapKvsKeyToNvm3(const char* key, uint16_t hash, uint32_t& nvm3Key, bool isSlotNeeded = false);
    // Writes the RAM map to its object.
    static CHIP_ERROR ForceKeyMapSave();
    // Converts the legacy map (120 key texts, slot records holding the value alone) to the current layout.
    static void KvsMapMigration();
    // Clears map entries whose slot object is missing (once, on its own thread after start-up).
    static int32_t KvsKeyMapCleanup(void* context);

    // The RAM map, for inspection.
    static const uint16_t* KeyMap() { return mKvsKeyMap; }

  private:
    // Stages, then writes, the slot's record in the current layout; false when it could not.
    static bool ConvertLegacySlot(size_t slot, const char* keyText, size_t valueLength);
    static uint16_t mKvsKeyMap[kMaxEntries];
};

KeyValueStoreManagerImpl& KeyValueStoreMgrImpl();

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip

#endif
