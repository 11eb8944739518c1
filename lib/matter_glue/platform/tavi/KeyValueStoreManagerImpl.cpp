/*
 * Stores Matter's string-keyed values in numbered SilabsConfig slots. Each key is hashed to 16
 * bits, and mKvsKeyMap holds, for each slot, the hash of the key stored there, with 0 marking a
 * free slot. The map lives in RAM and is saved whole under kConfigKey_KvsStringKeyMap. Each slot's
 * record is the key text followed by the value. Lookups compare that stored text to tell colliding
 * hashes apart, and reads skip past it. Init loads the map and starts a low-priority thread that
 * frees map entries whose slot has vanished. KvsMapMigration converts the legacy map of fixed key
 * texts into this form.
 */
#include "KeyValueStoreManagerImpl.h"

#include <stdlib.h>
#include <string.h>

#include "MigrationManager.h"
#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/logging/CHIPLogging.h"
#include "orvo/core/thread.h"
#include "platform/PlatformManager.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

using Internal::SilabsConfig;

namespace {

KeyValueStoreManagerImpl sInstance;

// The legacy map holds 120 entries of 33-byte key texts, so its size is 120 × 33 = 3960 bytes.
constexpr size_t kLegacyEntries = 120;
constexpr size_t kLegacyKeyTextSize = 33;
constexpr size_t kLegacyMapSize = kLegacyEntries * kLegacyKeyTextSize;

// Turns a slot index into a SilabsConfig key: slot 0 is kConfigKey_KvsFirstKeySlot, and slot 5 is
// that key plus 5.
uint32_t SlotKey(size_t slot) {
    return SilabsConfig::kConfigKey_KvsFirstKeySlot + static_cast<uint32_t>(slot);
}

// The cleanup thread's object is freed once the thread stops, so Init keeps no reference to it.
void FreeThreadWhenStopped(OrvoThread* thread, OrvoThreadState state, void*) {
    if (state == OrvoThreadStateStopped) orvo_thread_free(thread);
}

}  // namespace

uint16_t KeyValueStoreManagerImpl::mKvsKeyMap[KeyValueStoreManagerImpl::kMaxEntries] = {};

KeyValueStoreManager& KeyValueStoreMgr() {
    return sInstance;
}
KeyValueStoreManagerImpl& KeyValueStoreMgrImpl() {
    return sInstance;
}

CHIP_ERROR KeyValueStoreManagerImpl::Init() {
    ReturnErrorOnFailure(SilabsConfig::Init());
    Silabs::MigrationManager::applyMigrations();

    // Cleared first, so that a stored map shorter than kKeyMapSize leaves the remaining slots
    // free.
    memset(mKvsKeyMap, 0, sizeof mKvsKeyMap);
    size_t length = 0;
    uint8_t stored[kKeyMapSize];
    CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap, stored,
                                                      sizeof stored, length);
    if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) err = CHIP_NO_ERROR;  // an empty store
    ReturnErrorOnFailure(err);
    // Hashes are stored as little-endian pairs: bytes 0x34, 0x12 give 0x1234 for slot 0. An odd
    // trailing byte is ignored.
    for (size_t i = 0; i < length / 2; ++i)
        mKvsKeyMap[i] = static_cast<uint16_t>(stored[2 * i] | (stored[2 * i + 1] << 8));

    // The thread is started only after the map is loaded, because it walks mKvsKeyMap. It runs at
    // the lowest priority and takes the stack lock itself.
    OrvoThread* cleanup = orvo_thread_alloc_ex("KvsKeyMapCleanupTask", 2048, KvsKeyMapCleanup, nullptr);
    orvo_thread_set_priority(cleanup, OrvoThreadPriorityLowest);
    orvo_thread_set_state_callback(cleanup, FreeThreadWhenStopped);
    orvo_thread_start(cleanup);
    return CHIP_NO_ERROR;
}

uint16_t KeyValueStoreManagerImpl::hashKvsKeyString(const char* key) {
    uint8_t digest[Crypto::kSHA256_Hash_Length];
    // A hashing failure gives 0, which MapKvsKeyToNvm3 never matches, so a lookup treats the key
    // as absent.
    if (Crypto::Hash_SHA256(reinterpret_cast<const uint8_t*>(key), strlen(key), digest) != CHIP_NO_ERROR)
        return 0;
    // The hash is the first non-zero pair of adjacent digest bytes, read little-endian, because 0
    // marks a free slot. Example: a digest starting 00 00 7f gives 0x0000 and then 0x7f00, so the
    // hash is 0x7f00.
    for (size_t i = 0; i + 1 < sizeof digest; ++i) {
        const uint16_t hash = static_cast<uint16_t>(digest[i] | (digest[i + 1] << 8));
        if (hash != 0) return hash;
    }
    return 0;
}

// The range is inclusive, so both the first and the last slot keys count.
bool KeyValueStoreManagerImpl::IsValidKvsNvm3Key(uint32_t nvm3Key) {
    return nvm3Key >= SilabsConfig::kConfigKey_KvsFirstKeySlot &&
           nvm3Key <= SilabsConfig::kConfigKey_KvsLastKeySlot;
}

// Scans every slot once. A slot whose hash matches has its stored key text read back and compared,
// and the first exact match is returned. A free slot is remembered along the way for a write.
// Without a match, a lookup gets VALUE_NOT_FOUND, and a write gets the first free slot, or
// PERSISTED_STORAGE_FAILED when all kMaxEntries slots are used.
CHIP_ERROR KeyValueStoreManagerImpl::MapKvsKeyToNvm3(const char* key, uint16_t hash, uint32_t& nvm3Key,
                                                     bool isSlotNeeded) {
    const size_t keyLength = strlen(key);
    char* stored = nullptr;
    bool freeSlotFound = false;
    size_t freeSlot = 0;
    for (size_t i = 0; i < kMaxEntries; ++i) {
        if (mKvsKeyMap[i] == hash && hash != 0) {
            if (stored == nullptr) {
                // One buffer of keyLength + 1 bytes is reused for every matching slot; the extra
                // zero byte keeps it a C string for strcmp.
                stored = static_cast<char*>(calloc(1, keyLength + 1));
                if (stored == nullptr) return CHIP_ERROR_NO_MEMORY;
            }
            memset(stored, 0, keyLength + 1);
            size_t readLength = 0;
            // Only keyLength bytes are read, which is enough to compare the record's key prefix
            // without loading the value.
            CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(SlotKey(i), reinterpret_cast<uint8_t*>(stored),
                                                              keyLength, readLength);
            // A hash in the map with no record behind it is only logged, and the scan goes on.
            if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
                ChipLogError(DeviceLayer,
                             "Key Hash with no associated NVM3 entry - potential Shadow key detected");
            } else if (readLength == keyLength && strcmp(stored, key) == 0) {
                free(stored);
                nvm3Key = SlotKey(i);
                return CHIP_NO_ERROR;
            }
        }
        // Only the first slot with hash 0 is kept, and only when a slot is wanted.
        if (isSlotNeeded && !freeSlotFound && mKvsKeyMap[i] == 0) {
            freeSlotFound = true;
            freeSlot = i;
        }
    }
    free(stored);
    if (!isSlotNeeded) return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    if (!freeSlotFound) return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
    nvm3Key = SlotKey(freeSlot);
    return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Get(const char* key, void* value, size_t value_size,
                                          size_t* read_bytes_size, size_t offset_bytes) {
    if (key == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
    uint32_t nvm3Key = 0;
    // The key must already own a slot; an unknown key returns the mapping's VALUE_NOT_FOUND.
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hashKvsKeyString(key), nvm3Key));

    size_t readLength = 0;
    // offset_bytes counts within the value, so the key text at the record's start is skipped.
    // Example: key "ab" with offset 3 reads from byte 5 of the record.
    CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(nvm3Key, static_cast<uint8_t*>(value), value_size,
                                                      readLength, offset_bytes + strlen(key));
    // Optional, and set even when the read fails.
    if (read_bytes_size != nullptr) *read_bytes_size = readLength;
    return err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND ? CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND : err;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Put(const char* key, const void* value, size_t value_size) {
    // An empty value may be passed as nullptr with size 0.
    if (key == nullptr || (value == nullptr && value_size != 0)) return CHIP_ERROR_INVALID_ARGUMENT;
    const uint16_t hash = hashKvsKeyString(key);
    uint32_t nvm3Key = 0;
    // Uses the key's existing slot, or else the first free one.
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hash, nvm3Key, true));

    const size_t keyLength = strlen(key);
    auto* record = static_cast<uint8_t*>(malloc(keyLength + value_size + 1));
    if (record == nullptr) return CHIP_ERROR_NO_MEMORY;
    // The record is the key text without its terminator, then the value. Key "ab" with 3 value
    // bytes is written as 5 bytes.
    memcpy(record, key, keyLength);
    if (value_size > 0) memcpy(record + keyLength, value, value_size);
    CHIP_ERROR err = SilabsConfig::WriteConfigValueBin(nvm3Key, record, keyLength + value_size);
    free(record);
    ReturnErrorOnFailure(err);

    // The map is saved at once when it changes: a value written under a key the stored map does not name
    // could not be found after a restart.
    const size_t slot = nvm3Key - SilabsConfig::kConfigKey_KvsFirstKeySlot;
    // Rewriting a key that already owns the slot leaves the map unchanged and does not save it.
    if (mKvsKeyMap[slot] != hash) {
        mKvsKeyMap[slot] = hash;
        return ForceKeyMapSave();
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Delete(const char* key) {
    if (key == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
    uint32_t nvm3Key = 0;
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hashKvsKeyString(key), nvm3Key));
    // The record is cleared before the map entry, so a failed clear leaves both in place.
    ReturnErrorOnFailure(SilabsConfig::ClearConfigValue(nvm3Key));
    mKvsKeyMap[nvm3Key - SilabsConfig::kConfigKey_KvsFirstKeySlot] = 0;
    return ForceKeyMapSave();
}

void KeyValueStoreManagerImpl::ErasePartition() {
    // Clears every key from the map's key through the last slot and ignores failures on single
    // keys, then empties the RAM map. The map is stored again by the next _Put or _Delete that
    // changes it.
    for (uint32_t key = SilabsConfig::kConfigKey_KvsStringKeyMap;
         key <= SilabsConfig::kConfigKey_KvsLastKeySlot; ++key)
        (void)SilabsConfig::ClearConfigValue(key);
    memset(mKvsKeyMap, 0, sizeof mKvsKeyMap);
}

CHIP_ERROR KeyValueStoreManagerImpl::ForceKeyMapSave() {
    uint8_t stored[kKeyMapSize];
    // Writes two bytes per slot, little-endian, which is the reverse of the load in Init; the
    // whole map is rewritten each time.
    for (size_t i = 0; i < kMaxEntries; ++i) {
        stored[2 * i] = static_cast<uint8_t>(mKvsKeyMap[i]);
        stored[2 * i + 1] = static_cast<uint8_t>(mKvsKeyMap[i] >> 8);
    }
    return SilabsConfig::WriteConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap, stored, sizeof stored);
}

int32_t KeyValueStoreManagerImpl::KvsKeyMapCleanup(void* context) {
    (void)context;
    // Under the stack lock: the Matter thread changes the map in _Put and _Delete.
    PlatformMgr().LockChipStack();
    bool changed = false;
    for (size_t i = 0; i < kMaxEntries; ++i) {
        // A slot whose record is gone is freed in the map, so it can be reused and no longer
        // triggers the missing-entry log.
        if (mKvsKeyMap[i] != 0 && !SilabsConfig::ConfigValueExists(SlotKey(i))) {
            mKvsKeyMap[i] = 0;
            changed = true;
        }
    }
    // The map is saved only when an entry was cleared.
    if (changed) (void)ForceKeyMapSave();
    PlatformMgr().UnlockChipStack();
    // Returning ends the thread; FreeThreadWhenStopped then frees it.
    return 0;
}

// The legacy map stays in place until every slot is converted, so a power cut leaves it to be found again
// at the next start. Each slot's conversion (its value prefixed with its key text) is first written, with
// the slot's index, to a staging object: a re-run redoes the staged slot from there, skips the slots before
// it and converts those after it, so no record ever gets its key text twice.
void KeyValueStoreManagerImpl::KvsMapMigration() {
    size_t length = 0;
    // Only a map of exactly the legacy size is the legacy map: the current one is 510 bytes.
    if (!SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_KvsStringKeyMap, length) ||
        length != kLegacyMapSize) {
        // A cut after the new map was saved leaves the staging object behind.
        (void)SilabsConfig::ClearConfigValue(SilabsConfig::kConfigKey_KvsMigrationStaging);
        return;
    }

    auto* legacy = static_cast<char*>(malloc(kLegacyMapSize));
    if (legacy == nullptr) return;  // stays legacy; the migration runs again at the next start
    size_t readLength = 0;
    CHIP_ERROR err =
        SilabsConfig::ReadConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap,
                                         reinterpret_cast<uint8_t*>(legacy), kLegacyMapSize, readLength);
    // A map that cannot be read whole is unusable. The whole partition is erased and the staging
    // object dropped, so the device starts with an empty store.
    if (err != CHIP_NO_ERROR || readLength != kLegacyMapSize) {
        ChipLogError(DeviceLayer, "Migration failed ! Kvs Key map could not be recovered %lx",
                     ChipErrorFormat(err));
        free(legacy);
        KeyValueStoreMgrImpl().ErasePartition();
        (void)SilabsConfig::ClearConfigValue(SilabsConfig::kConfigKey_KvsMigrationStaging);
        return;
    }

    // The index of the first slot still to convert; slots below it already hold records in the new
    // format.
    size_t firstToConvert = 0;
    size_t stagedLength = 0;
    if (SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_KvsMigrationStaging, stagedLength) &&
        stagedLength > 0) {
        auto* staged = static_cast<uint8_t*>(malloc(stagedLength));
        if (staged == nullptr) {
            free(legacy);
            return;  // runs again at the next start
        }
        size_t stagedRead = 0;
        // The staged record is written back whole over its slot, which repairs a cut during that
        // slot's own write. Example: staged slot 7 rewrites slot 7, skips slots 0–6 and resumes at
        // 8. A staged index of 120 or more is refused.
        if (SilabsConfig::ReadConfigValueBin(SilabsConfig::kConfigKey_KvsMigrationStaging, staged,
                                             stagedLength, stagedRead) == CHIP_NO_ERROR &&
            stagedRead == stagedLength && staged[0] < kLegacyEntries &&
            SilabsConfig::WriteConfigValueBin(SlotKey(staged[0]), staged + 1, stagedLength - 1) ==
                CHIP_NO_ERROR)
            firstToConvert = staged[0] + 1u;
        free(staged);
        if (firstToConvert == 0) {
            free(legacy);
            return;  // the staged slot could not be redone: leave everything for the next start
        }
    }

    // Rebuilt from scratch: entries with an empty key text or no slot record stay 0.
    memset(mKvsKeyMap, 0, sizeof mKvsKeyMap);
    for (size_t i = 0; i < kLegacyEntries; ++i) {
        char* keyText = legacy + i * kLegacyKeyTextSize;
        // Byte 32 of each 33-byte entry is forced to 0, so a key text has at most 32 characters.
        keyText[kLegacyKeyTextSize - 1] = '\0';  // a stored entry may lack its terminator
        size_t valueLength = 0;
        if (keyText[0] == '\0' || !SilabsConfig::ConfigValueExists(SlotKey(i), valueLength)) continue;
        // Slots before firstToConvert are already converted and only get their hash. A slot whose
        // conversion fails keeps hash 0 in the new map, so it counts as free.
        if (i < firstToConvert || ConvertLegacySlot(i, keyText, valueLength))
            mKvsKeyMap[i] = hashKvsKeyString(keyText);
    }
    free(legacy);
    // The staging object is dropped only after the new map is saved. If the save fails, the
    // legacy-sized map is still stored and the next start resumes after the staged slot.
    if (ForceKeyMapSave() == CHIP_NO_ERROR)
        (void)SilabsConfig::ClearConfigValue(SilabsConfig::kConfigKey_KvsMigrationStaging);
}

// Returns false if the allocation fails or if the read or either of the two writes fails. The &&
// chain stops at the first failure, so the slot is overwritten only after staging succeeded.
// valueRead, not valueLength, sizes both writes.
bool KeyValueStoreManagerImpl::ConvertLegacySlot(size_t slot, const char* keyText, size_t valueLength) {
    const size_t keyLength = strlen(keyText);
    // The staging layout: the slot's index, then its new record (key text, value).
    auto* staged = static_cast<uint8_t*>(malloc(1 + keyLength + valueLength));
    if (staged == nullptr) return false;
    // Every legacy slot index is below 120, so it fits in the single index byte.
    staged[0] = static_cast<uint8_t>(slot);
    memcpy(staged + 1, keyText, keyLength);
    size_t valueRead = 0;
    const bool converted =
        SilabsConfig::ReadConfigValueBin(SlotKey(slot), staged + 1 + keyLength, valueLength, valueRead) ==
            CHIP_NO_ERROR &&
        SilabsConfig::WriteConfigValueBin(SilabsConfig::kConfigKey_KvsMigrationStaging, staged,
                                          1 + keyLength + valueRead) == CHIP_NO_ERROR &&
        SilabsConfig::WriteConfigValueBin(SlotKey(slot), staged + 1, keyLength + valueRead) == CHIP_NO_ERROR;
    free(staged);
    return converted;
}

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip
