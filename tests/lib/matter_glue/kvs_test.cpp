// The Matter configuration and key-value store on the NVM service, on the booted Kernel: the stored layout,
// reads and their bounds, collisions and slot reuse, the 255-key limit, migrations from older layouts,
// factory reset and boot count, restarts and power cuts.
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ConfigurationManagerImpl.h"
#include "KeyValueStoreManagerImpl.h"
#include "MigrationManager.h"
#include "SilabsConfig.h"
#include "crypto/CHIPCryptoPAL.h"
#include "matter_fixture.h"
#include "platform/KeyValueStoreManager.h"
#include "sim/nvm3/instance.h"

namespace {

using chip::DeviceLayer::ConfigurationManagerImpl;
using chip::DeviceLayer::Internal::SilabsConfig;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreManagerImpl;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgrImpl;

using Bytes = std::vector<uint8_t>;

// Copies the text's characters without a terminator, so bytes("a/b") has three elements; this is
// the form key texts take inside slot records.
Bytes bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The stored object, or nothing.
std::optional<Bytes> stored(uint32_t key) {
    // Gets the size first so the buffer matches the record exactly. A zero-size record gives an
    // empty vector without any read, and a failed read counts as absent.
    size_t size = 0;
    Nvm* nvm = static_cast<Nvm*>(orvo_record_open("nvm"));
    if (!nvm_exists(nvm, key, &size)) return std::nullopt;
    Bytes data(size);
    if (size > 0 && !nvm_read(nvm, key, data.data(), size)) return std::nullopt;
    return data;
}

void store(uint32_t key, const Bytes& data) {
    // Writes a raw record straight into the NVM service, past the stack, so a test can lay out a
    // state such as a legacy layout or a stray map entry before the stack starts.
    Nvm* nvm = static_cast<Nvm*>(orvo_record_open("nvm"));
    ASSERT_TRUE(nvm_write(nvm, key, data.data(), data.size()));
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes le32(uint32_t value) {
    // Little-endian bytes of the value: le32(0x01020304) is {0x04, 0x03, 0x02, 0x01}, the form
    // counters and sizes take in the records checked here.
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

// The key's hash by the stated rule, from an independent digest.
uint16_t expected_hash(const std::string& key) {
    // Slides a 16-bit little-endian window one byte at a time over the digest, from bytes 0 and 1
    // up to 30 and 31, and keeps the first non-zero one. Zero is what a free map entry holds (a
    // deleted key's entry reads 0), so a key only hashes to it when every window is zero.
    uint8_t digest[32];
    EXPECT_EQ(chip::Crypto::Hash_SHA256(reinterpret_cast<const uint8_t*>(key.data()), key.size(), digest),
              CHIP_NO_ERROR);
    for (int i = 0; i <= 30; ++i) {
        const uint16_t hash = uint16_t(digest[i] | digest[i + 1] << 8);
        if (hash != 0) return hash;
    }
    return 0;
}

// The value under `key`, or nothing when it is absent (any other error fails the test).
std::optional<Bytes> get(const std::string& key) {
    // Reads at most 256 bytes, enough for every value these tests store; the buffer is then cut to
    // the reported length.
    Bytes buffer(256);
    size_t read = 0;
    CHIP_ERROR err = test::MatterTest::locked(
        [&] { return KeyValueStoreMgr().Get(key.c_str(), buffer.data(), buffer.size(), &read); });
    if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) return std::nullopt;
    EXPECT_EQ(err, CHIP_NO_ERROR) << key;
    buffer.resize(read);
    return buffer;
}

CHIP_ERROR put(const std::string& key, const Bytes& value) {
    // Returns the error instead of asserting, so tests can check refusals such as the 256th key.
    return test::MatterTest::locked(
        [&] { return KeyValueStoreMgr().Put(key.c_str(), value.data(), value.size()); });
}

CHIP_ERROR erase(const std::string& key) {
    return test::MatterTest::locked([&] { return KeyValueStoreMgr().Delete(key.c_str()); });
}

class KvsTest : public test::MatterTest {
  protected:
    // Runs `body` on a device of its own in a child process (the firmware's state is global); true when the
    // body finished without failures, or, with `power_goes`, when the chip lost power in it.
    bool life(std::function<void()> body, bool power_goes = false, sim::Time duration = sim::seconds(30)) {
        // Forking gives each life a copy of the process in which the firmware's global state
        // starts fresh. The parent sees only the exit status, so any failure inside surfaces here
        // as false.
        const pid_t child = fork();
        if (child == 0) {
            boot(std::move(body), duration);
            // With power_goes the body is expected not to finish, and the run must end halted for
            // lost power. Otherwise the body must have finished and the chip must not have halted.
            const bool ok = power_goes ? halted() && halt_reason() == "power lost" : body_done && !halted();
            _exit(ok && !HasFailure() ? 0 : 1);
        }
        int status = 0;
        // Also false when fork fails or when the child ends by a signal rather than by exiting.
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }
};

TEST_F(KvsTest, APutLaysOutItsSlotAndTheMapAndReadsKeepToTheValue) {
    boot([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        const Bytes value = {1, 2, 3, 4, 5};
        ASSERT_EQ(put("a/b", value), CHIP_NO_ERROR);

        // The first key takes slot 0. Its record 0x87501 holds the key text followed by the value,
        // here "a/b" and then bytes 1 to 5.
        EXPECT_EQ(stored(0x87501), bytes("a/b") + value);
        const std::optional<Bytes> map = stored(0x87500);
        ASSERT_TRUE(map.has_value());
        // 510 bytes is 255 two-byte hashes, one per slot. Entry 0 is stored low byte first and
        // matches the map held in memory.
        ASSERT_EQ(map->size(), 510u);
        EXPECT_EQ(uint16_t((*map)[0] | (*map)[1] << 8), expected_hash("a/b"));
        EXPECT_EQ(KeyValueStoreManagerImpl::KeyMap()[0], expected_hash("a/b"));

        struct Read {
            size_t buffer, offset;
            CHIP_ERROR result;
            Bytes data;
        };
        // Each row gives a buffer size, an offset, the expected result and the bytes expected in
        // the buffer. A 2-byte buffer gets the first two bytes with BUFFER_TOO_SMALL, an offset
        // equal to the length 5 reads nothing successfully, and offset 6 is refused.
        const Read reads[] = {
            {2, 0, CHIP_ERROR_BUFFER_TOO_SMALL, {1, 2}},
            {64, 3, CHIP_NO_ERROR, {4, 5}},
            {64, 5, CHIP_NO_ERROR, {}},
            {64, 6, CHIP_ERROR_INVALID_ARGUMENT, {}},  // past the value's end
            {5, 0, CHIP_NO_ERROR, {1, 2, 3, 4, 5}},
        };
        for (const Read& r : reads) {
            // The 0xEE fill and read starting at 99 expose whatever Get leaves untouched. On the
            // offset-6 row, read must come back 0, because a leftover 99 would compare 64 bytes of
            // 0xEE against the empty expectation.
            Bytes buffer(r.buffer, 0xEE);
            size_t read = 99;
            EXPECT_EQ(locked([&] {
                          return KeyValueStoreMgr().Get("a/b", buffer.data(), buffer.size(), &read, r.offset);
                      }),
                      r.result)
                << r.buffer << "@" << r.offset;
            // Clamping to the buffer's size keeps the compare inside the buffer whatever read
            // holds.
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + std::min(read, buffer.size())), r.data);
        }
        // An absent key gives NOT_FOUND for a read and for a delete alike.
        EXPECT_EQ(get("a/c"), std::nullopt);
        EXPECT_EQ(erase("a/c"), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
        // A null key is refused as an argument error rather than stored.
        EXPECT_EQ(locked([] { return KeyValueStoreMgr().Put(nullptr, "x", 1); }),
                  CHIP_ERROR_INVALID_ARGUMENT);

        // Replaced in place, then deleted: the map entry goes with the record.
        ASSERT_EQ(put("a/b", {9}), CHIP_NO_ERROR);
        EXPECT_EQ(get("a/b"), Bytes{9});
        ASSERT_EQ(erase("a/b"), CHIP_NO_ERROR);
        EXPECT_EQ(get("a/b"), std::nullopt);
        // The delete removes the slot record and zeroes map entry 0, which frees the slot.
        EXPECT_EQ(stored(0x87501), std::nullopt);
        EXPECT_EQ((*stored(0x87500))[0], 0);
    });
    expect_clean_end();
}

TEST_F(KvsTest, KeysWithTheSameHashTakeTwoSlotsAndAFreedSlotIsReused) {
    boot([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        // Two keys whose 16-bit hashes collide.
        std::map<uint16_t, std::string> seen;
        std::string first, second;
        // Walks "fabric/0", "fabric/1" and on until a key hashes like an earlier one. seen keeps
        // the latest key for each hash, so first becomes that earlier key.
        for (int i = 0; second.empty(); ++i) {
            const std::string key = "fabric/" + std::to_string(i);
            const uint16_t hash = KeyValueStoreManagerImpl::hashKvsKeyString(key.c_str());
            // The stack's hash must match the independent one for every key tried, not only for
            // the colliding pair.
            EXPECT_EQ(hash, expected_hash(key));
            if (seen.count(hash)) {
                first = seen[hash];
                second = key;
            }
            seen[hash] = key;
        }
        ASSERT_EQ(put(first, bytes("one")), CHIP_NO_ERROR);
        ASSERT_EQ(put(second, bytes("two")), CHIP_NO_ERROR);
        // Colliding keys are not merged: the first put takes slot 0 and the second slot 1, and
        // both map entries hold the same hash. A read must therefore tell them apart by the key
        // text in the record.
        EXPECT_EQ(KeyValueStoreManagerImpl::KeyMap()[0], KeyValueStoreManagerImpl::KeyMap()[1]);
        EXPECT_EQ(get(first), bytes("one"));
        EXPECT_EQ(get(second), bytes("two"));

        ASSERT_EQ(erase(first), CHIP_NO_ERROR);
        // Erasing the first key of a colliding pair leaves the second readable.
        EXPECT_EQ(get(second), bytes("two"));
        ASSERT_EQ(put("acl/0", bytes("three")), CHIP_NO_ERROR);
        // The new key reuses the freed slot 0 rather than taking slot 2, so record 0x87501 now
        // holds "acl/0" followed by "three".
        EXPECT_EQ(stored(0x87501), bytes("acl/0three"));
    });
    expect_clean_end();
}

TEST_F(KvsTest, The256thKeyCannotBeStoredButTheOthersStillChange) {
    boot(
        [] {
            ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
            // 255 keys fill every map entry, each storing its own index as a little-endian value.
            for (int i = 0; i < 255; ++i)
                ASSERT_EQ(put("k" + std::to_string(i), le32(i)), CHIP_NO_ERROR) << i;
            // With no free slot left, the 256th key fails and leaves nothing readable. Replacing
            // k17 needs no new slot and still succeeds.
            EXPECT_EQ(put("k255", le32(255)), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
            EXPECT_EQ(get("k255"), std::nullopt);
            EXPECT_EQ(put("k17", le32(1700)), CHIP_NO_ERROR);
            EXPECT_EQ(get("k17"), le32(1700));
            EXPECT_EQ(get("k254"), le32(254));
        },
        sim::seconds(60));
    expect_clean_end();
}

TEST_F(KvsTest, ValuesAndTheMapSurviveARestart) {
    // The first life changes the store and exits. The boot below, in this process, reads what it
    // left: the deleted key stays gone and the put made after the delete is kept.
    ASSERT_TRUE(life([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        ASSERT_EQ(put("f/1/n", bytes("node")), CHIP_NO_ERROR);
        ASSERT_EQ(put("g/gk", bytes("groups")), CHIP_NO_ERROR);
        ASSERT_EQ(erase("f/1/n"), CHIP_NO_ERROR);
        ASSERT_EQ(put("f/2/n", bytes("second")), CHIP_NO_ERROR);
        // No time for any delayed save: the power goes right after.
    }));
    boot([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        EXPECT_EQ(get("f/1/n"), std::nullopt);
        EXPECT_EQ(get("g/gk"), bytes("groups"));
        EXPECT_EQ(get("f/2/n"), bytes("second"));
    });
    expect_clean_end();
}

// A record named by the stored map but missing (a shadow key) is dropped by the start-up clean-up.
TEST_F(KvsTest, TheStartUpCleanUpDropsShadowEntries) {
    boot([] {
        // Only the NVM service is started, so a record can be planted before the stack reads the
        // map.
        start_nvm();
        Bytes map(510, 0);
        // Entry 7 gets hash 0x1234, low byte first, with no record in its slot.
        map[2 * 7] = 0x34;
        map[2 * 7 + 1] = 0x12;
        store(0x87500, map);
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        // The clean-up runs after start-up has returned; 50 ms gives it time before both the map
        // in memory and the stored map are checked.
        orvo_delay_ms(50);
        EXPECT_EQ(KeyValueStoreManagerImpl::KeyMap()[7], 0);
        EXPECT_EQ((*stored(0x87500))[2 * 7], 0);
    });
    expect_clean_end();
}

class KvsPowerCutTest : public KvsTest, public ::testing::WithParamInterface<int> {};

// A power cut at the n-th flash operation of a put/update/delete/factory-reset sequence: every key has its
// old or its new value afterwards, and the store goes on working.
TEST_P(KvsPowerCutTest, EveryKeyHasItsOldOrItsNewValue) {
    // Static so the capture-less body, which runs later in the child, can read the parameter.
    static int cut_at;
    cut_at = GetParam();
    ASSERT_TRUE(life(
        [] {
            ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
            ASSERT_EQ(put("k1", bytes("old1")), CHIP_NO_ERROR);
            ASSERT_EQ(put("k2", bytes("old2")), CHIP_NO_ERROR);
            orvo_delay_ms(50);  // the clean-up has run
            // From here on, the n-th flash operation loses power. The calls below are left
            // unchecked because any of them may be the one cut.
            sim::nvm3::default_instance().flash.cut_power_at(cut_at);
            put("k1", bytes("new1"));
            put("k3", bytes("new3"));
            erase("k2");
            ConfigurationManagerImpl::DoFactoryReset(0);
        },
        true));
    boot([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        const auto k1 = get("k1"), k2 = get("k2"), k3 = get("k3");
        // Each key may hold only its old or its new value, or be gone. k2 is never given a new
        // value, and the factory reset at the end may remove all three keys.
        EXPECT_TRUE(k1 == bytes("old1") || k1 == bytes("new1") || k1 == std::nullopt);
        EXPECT_TRUE(k2 == bytes("old2") || k2 == std::nullopt);
        EXPECT_TRUE(k3 == bytes("new3") || k3 == std::nullopt);
        // Before the factory reset began, the put of k1 and k3 that returned are found.
        EXPECT_FALSE(k1 == std::nullopt && k3 == bytes("new3"));
        // Whatever the cut left behind, a new key must still be storable and readable.
        ASSERT_EQ(put("k4", bytes("after")), CHIP_NO_ERROR);
        EXPECT_EQ(get("k4"), bytes("after"));
    });
    expect_clean_end();
}

// One instance per cut position, from 1 to 24.
INSTANTIATE_TEST_SUITE_P(AtEachFlashOperation, KvsPowerCutTest, ::testing::Range(1, 25));

TEST_F(KvsTest, ConfigValuesKeepToTheirStoredSizes) {
    boot([] {
        start_nvm();
        ASSERT_EQ(SilabsConfig::Init(), CHIP_NO_ERROR);
        const uint32_t key = SilabsConfig::kConfigKey_RegulatoryLocation;
        uint32_t u32 = 0;
        uint16_t u16 = 0;
        bool flag = false;
        // A value written as 16 bits must be read at that size: a 32-bit read is refused, while a
        // 16-bit read returns 7.
        ASSERT_EQ(SilabsConfig::WriteConfigValue(key, uint16_t(7)), CHIP_NO_ERROR);
        EXPECT_EQ(SilabsConfig::ReadConfigValue(key, u32), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(SilabsConfig::ReadConfigValue(key, u16), CHIP_NO_ERROR);
        EXPECT_EQ(u16, 7);
        // A key that was never written reads as CONFIG_NOT_FOUND.
        EXPECT_EQ(SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_FailSafeArmed, flag),
                  CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
        // 0x90000 is refused as a config key.
        EXPECT_EQ(SilabsConfig::WriteConfigValue(0x90000, u32), CHIP_ERROR_INVALID_ARGUMENT);

        char text[8] = "xxxxxxx";
        size_t length = 99;
        // The empty string is stored as its terminator alone, one zero byte, and reads back with
        // length 0.
        ASSERT_EQ(SilabsConfig::WriteConfigValueStr(SilabsConfig::kConfigKey_CountryCode, ""), CHIP_NO_ERROR);
        EXPECT_EQ(stored(SilabsConfig::kConfigKey_CountryCode), Bytes{0});
        EXPECT_EQ(
            SilabsConfig::ReadConfigValueStr(SilabsConfig::kConfigKey_CountryCode, text, sizeof text, length),
            CHIP_NO_ERROR);
        EXPECT_EQ(length, 0u);
        EXPECT_STREQ(text, "");
        // Seven characters and the terminator fit in eight bytes; eight do not.
        ASSERT_EQ(SilabsConfig::WriteConfigValueStr(SilabsConfig::kConfigKey_UniqueId, "ABCDEFG"),
                  CHIP_NO_ERROR);
        EXPECT_EQ(
            SilabsConfig::ReadConfigValueStr(SilabsConfig::kConfigKey_UniqueId, text, sizeof text, length),
            CHIP_NO_ERROR);
        EXPECT_STREQ(text, "ABCDEFG");
        // Eight characters need nine bytes with the terminator, so the 8-byte buffer is too small
        // and length is reported as 0.
        ASSERT_EQ(SilabsConfig::WriteConfigValueStr(SilabsConfig::kConfigKey_UniqueId, "ABCDEFGH"),
                  CHIP_NO_ERROR);
        EXPECT_EQ(
            SilabsConfig::ReadConfigValueStr(SilabsConfig::kConfigKey_UniqueId, text, sizeof text, length),
            CHIP_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, 0u);
        // A null buffer of size 0 asks only for the length, which is 8 and leaves out the
        // terminator.
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(SilabsConfig::kConfigKey_UniqueId, nullptr, 0, length),
                  CHIP_NO_ERROR);
        EXPECT_EQ(length, 8u);
    });
    expect_clean_end();
}

TEST_F(KvsTest, AFactoryResetKeepsFactoryDataAndCountersAndTheBootCountStartsAgain) {
    ASSERT_TRUE(life([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        // The first start counts one boot.
        uint32_t boots = 0;
        EXPECT_EQ(locked([&] { return chip::DeviceLayer::ConfigurationMgr().GetRebootCount(boots); }),
                  CHIP_NO_ERROR);
        EXPECT_EQ(boots, 1u);
        locked([] {
            auto& config = chip::DeviceLayer::ConfigurationMgr();
            // The serial number, counter 5 and the fail-safe flag are written so the reset can
            // show which of them survive.
            EXPECT_EQ(config.StoreSerialNumber("SN-0042", 0), CHIP_NO_ERROR);
            EXPECT_EQ(config.WritePersistedStorageValue(5, 77), CHIP_NO_ERROR);
            EXPECT_EQ(config.SetFailSafeArmed(true), CHIP_NO_ERROR);
            return 0;
        });
        ASSERT_EQ(put("f/1/k", bytes("key")), CHIP_NO_ERROR);
        locked([] {
            chip::DeviceLayer::ConfigurationMgr().InitiateFactoryReset();
            return 0;
        });
        // The reset is only initiated, not carried out at once; 20 ms lets it run before the store
        // is checked.
        orvo_delay_ms(20);
        EXPECT_EQ(get("f/1/k"), std::nullopt);
        // Gone after the reset: the KVS key, the boot count, the fail-safe flag and the unique id.
        // Kept: the serial number, the migration counter at 4, and counter 5 with 77.
        EXPECT_EQ(stored(SilabsConfig::kConfigKey_BootCount), std::nullopt);
        EXPECT_EQ(stored(SilabsConfig::kConfigKey_FailSafeArmed), std::nullopt);
        EXPECT_EQ(stored(SilabsConfig::kConfigKey_UniqueId), std::nullopt);
        EXPECT_EQ(stored(SilabsConfig::kConfigKey_SerialNum), bytes("SN-0042"));
        EXPECT_EQ(stored(SilabsConfig::kConfigKey_MigrationCounter), le32(4));
        uint32_t counter = 0;
        EXPECT_EQ(locked([&] {
                      return chip::DeviceLayer::ConfigurationMgr().ReadPersistedStorageValue(5, counter);
                  }),
                  CHIP_NO_ERROR);
        EXPECT_EQ(counter, 77u);
    }));
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("Factory reset failed")));
    // The next boot writes a fresh boot count of 1, and counter 6, never written, is still absent.
    boot([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        EXPECT_EQ(stored(SilabsConfig::kConfigKey_BootCount), le32(1));
        uint32_t counter = 0;
        EXPECT_EQ(locked([&] {
                      return chip::DeviceLayer::ConfigurationMgr().ReadPersistedStorageValue(6, counter);
                  }),
                  CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    });
    expect_clean_end();
}

TEST_F(KvsTest, AFirstStartOnTheOldestLayoutRunsAllFourMigrationsInOrder) {
    boot([] {
        start_nvm();
        // The legacy map: 120 key texts of 33 bytes; slot 0 holds "fabric/1", its record the value alone.
        Bytes legacy(120 * 33, 0);
        const std::string key = "fabric/1";
        std::copy(key.begin(), key.end(), legacy.begin());
        store(0x87500, legacy);
        // The legacy slot record holds the value alone, without the key text.
        store(0x87501, bytes("value"));
        // Eight attestation records at 0x87321 onward hold 100 to 107; after start-up they are
        // expected at 0x87220 onward with the same values.
        for (uint32_t i = 0; i < 8; ++i)
            store(0x87321 + i, le32(100 + i));  // the attestation offsets and sizes
        store(0x87400, le32(41));               // the boot count
        store(0x87401, le32(9));                // the operational hours
        store(0x87308, {0x34, 0x12});           // the hardware version

        // Starting the stack runs the migrations. Afterwards the map has the current 510-byte size
        // and the old key still reads its value.
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        EXPECT_EQ(get(key), bytes("value"));
        EXPECT_EQ(stored(0x87500)->size(), 510u);
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(stored(0x87220 + i), le32(100 + i)) << i;
        // The stored boot count 41 moves to its current key and this boot raises it to 42; the old
        // record 0x87400 is removed.
        EXPECT_EQ(stored(SilabsConfig::kConfigKey_BootCount), le32(42));
        EXPECT_EQ(stored(SilabsConfig::kConfigKey_TotalOperationalHours), le32(9));
        EXPECT_EQ(stored(0x87400), std::nullopt);
        // The hardware version moves from 0x87308 to 0x87218 with its bytes unchanged.
        EXPECT_EQ(stored(0x87218), (Bytes{0x34, 0x12}));
        EXPECT_EQ(stored(0x87308), std::nullopt);
        // Counter 4 marks all four migrations as done.
        EXPECT_EQ(stored(SilabsConfig::kConfigKey_MigrationCounter), le32(4));
    });
    expect_clean_end();
}

// A store in the legacy layout: 120 key texts of 33 bytes, each slot record holding the value alone.
const std::vector<std::pair<std::string, Bytes>> kLegacyEntries = {
    {"fabric/1", bytes("first value")},
    {"acl/1/2", bytes("second")},
    {"g/a", bytes("g/athird value")},  // a value that starts with its own key text
};

// Key texts go at 33-byte offsets in a zero-filled map, so each is zero-terminated. The slot
// records are written first and the map last.
void store_legacy_layout() {
    Bytes legacy(120 * 33, 0);
    for (size_t i = 0; i < kLegacyEntries.size(); ++i) {
        std::copy(kLegacyEntries[i].first.begin(), kLegacyEntries[i].first.end(), legacy.begin() + 33 * i);
        store(SilabsConfig::kConfigKey_KvsFirstKeySlot + uint32_t(i), kLegacyEntries[i].second);
    }
    store(SilabsConfig::kConfigKey_KvsStringKeyMap, legacy);
}

class LegacyMigrationPowerCutTest : public KvsTest, public ::testing::WithParamInterface<int> {};

// A power cut at the n-th flash operation of the legacy-map migration: the next start finishes it, and
// every value reads back exactly once prefixed (never with its key text twice).
TEST_P(LegacyMigrationPowerCutTest, TheNextStartFinishesItWithEveryValueIntact) {
    static int cut_at;
    cut_at = GetParam();
    ASSERT_TRUE(life(
        [] {
            start_nvm();
            store_legacy_layout();
            // The cut lands somewhere in start-up, where the migration runs; its result is ignored
            // because start-up may not finish.
            sim::nvm3::default_instance().flash.cut_power_at(cut_at);
            (void)start_matter();
        },
        true));
    boot([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        for (size_t i = 0; i < kLegacyEntries.size(); ++i) {
            EXPECT_EQ(get(kLegacyEntries[i].first), kLegacyEntries[i].second) << kLegacyEntries[i].first;
            // Each record must be the key text followed by the value exactly once. For "g/a",
            // whose value already starts with "g/a", that means "g/a" then "g/athird value", so a
            // record's contents alone cannot show whether it was migrated.
            EXPECT_EQ(stored(SilabsConfig::kConfigKey_KvsFirstKeySlot + uint32_t(i)),
                      bytes(kLegacyEntries[i].first) + kLegacyEntries[i].second);
        }
        EXPECT_EQ(stored(SilabsConfig::kConfigKey_KvsStringKeyMap)->size(), 510u);
        // The staging record used during the migration is gone once the migration is finished.
        EXPECT_EQ(stored(SilabsConfig::kConfigKey_KvsMigrationStaging), std::nullopt);
        EXPECT_EQ(stored(SilabsConfig::kConfigKey_MigrationCounter), le32(4));
    });
    expect_clean_end();
}

// The start on the legacy layout takes 32 flash operations, all migrations and the boot count included.
INSTANTIATE_TEST_SUITE_P(AtEachFlashOperation, LegacyMigrationPowerCutTest, ::testing::Range(1, 33));

// One migration scenario: the counter stored before start (or none), the bytes placed at the old
// hardware-version key, the counter expected afterwards, and whether that value moved to 0x87218.
struct MigrationCase {
    const char* name;
    std::optional<uint32_t> counter_before;
    Bytes old_hardware_version;
    uint32_t counter_after;
    bool moved;
};

// Gives each parameter its name in the test output.
void PrintTo(const MigrationCase& c, std::ostream* out) {
    *out << c.name;
}

class MigrationTest : public KvsTest, public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(MigrationTest, TheCounterDecidesAndAFailureLeavesItBelow) {
    // Static so the capture-less body can read the case.
    static MigrationCase c;
    c = GetParam();
    boot([] {
        start_nvm();
        if (c.counter_before) store(SilabsConfig::kConfigKey_MigrationCounter, le32(*c.counter_before));
        // The old hardware-version record is written in every case, so where it ends up shows
        // whether the last migration ran.
        store(0x87308, c.old_hardware_version);
        // A current map is never taken for a legacy one.
        Bytes map(510, 0);
        // Map entry 0 holds the hash of "acl/1", low byte first, and slot record 0x87501 holds the
        // key text and value in the current form. Whatever migrations run, the read at the end
        // must still give "entry".
        map[0] = uint8_t(expected_hash("acl/1"));
        map[1] = uint8_t(expected_hash("acl/1") >> 8);
        store(0x87500, map);
        store(0x87501, bytes("acl/1entry"));

        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        EXPECT_EQ(stored(SilabsConfig::kConfigKey_MigrationCounter), le32(c.counter_after));
        EXPECT_EQ(stored(0x87218).has_value(), c.moved);
        EXPECT_EQ(stored(0x87308).has_value(), !c.moved);
        EXPECT_EQ(get("acl/1"), bytes("entry"));
    });
    expect_clean_end();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MigrationTest,
    ::testing::Values(MigrationCase{"none_run_at_4", 4u, {1, 0}, 4, false},
                      MigrationCase{"all_run_without_counter", std::nullopt, {1, 0}, 4, true},
                      MigrationCase{"the_last_runs_at_3", 3u, {1, 0}, 4, true},
                      MigrationCase{"a_failed_move_stays_at_3", 3u, {1, 0, 0, 0}, 3, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
