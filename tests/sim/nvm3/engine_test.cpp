// The store: its reading rules and refusals, persistence across restarts, repacking, wear and a full store,
// and the calls of the default instance under the application's lock.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>

#include "nvm3.h"
#include "nvm3_fixture.h"
#include "sim/nvm3/instance.h"
#include "sim/nwp/nwp.h"

namespace {

using sim::nvm3::Engine;
using sim::nvm3::Flash;
using test::Nvm3Test;
using test::pattern;
using test::read_all;
using ::testing::Each;
using ::testing::ElementsAreArray;

// Counts every nvm3_lockBegin call. The default-instance test sets it back to zero after
// nvm3_initDefault, so only the API calls made after that point are counted.
int g_locks_taken = 0;
// Goes up on each begin and down on each end. A zero after a run of calls shows that every begin
// was matched by an end.
int g_locks_held = 0;

}  // namespace

// The application's lock hooks, counted.
extern "C" void nvm3_lockBegin(void) {
    // Both counters go up together. nvm3_lockEnd undoes only the held count, so g_locks_taken
    // keeps the running total.
    ++g_locks_taken;
    ++g_locks_held;
}
// The only hook that lowers g_locks_held.
extern "C" void nvm3_lockEnd(void) {
    --g_locks_held;
}

namespace {

// Reads a 10-byte object at 0x10000 using a table of offsets and lengths. Each read lands in a
// 32-byte buffer filled with 0xA5, so any byte written past the copied count would stand out.
TEST_F(Nvm3Test, ReadsGiveTheFirstBytesAndNeverWritePastTheirLength) {
    Engine& store = reopen();
    const std::vector<uint8_t> value = pattern(10, 1);
    ASSERT_EQ(store.write(0x10000, value.data(), value.size()), NVM3_OK);

    struct Case {
        const char* name;
        size_t offset, length;
        nvm3_Status_t status;
        // How many bytes must match the object from `offset` on. For example, offset 7 and length
        // 8 on a 10-byte object give 10 - 7 = 3.
        size_t copied;  // bytes copied from `offset`
    };
    // An offset of 10, equal to the size, is accepted and copies nothing, while 11 is out of
    // range. So an offset is valid up to and including the object's size.
    const Case cases[] = {
        {"whole", 0, 10, NVM3_OK, 10},
        {"shorter gives the first bytes", 0, 4, NVM3_OK, 4},
        {"longer gives what there is", 0, 16, NVM3_OK, 10},
        {"partial", 3, 5, NVM3_OK, 5},
        {"partial past the end", 7, 8, NVM3_OK, 3},
        {"offset at the end", 10, 4, NVM3_OK, 0},
        {"offset beyond the end", 11, 1, NVM3_ERR_READ_OUT_OF_RANGE, 0},
        {"nothing asked", 0, 0, NVM3_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new filled buffer for each case, so bytes left by one case cannot satisfy the checks
        // of the next.
        std::vector<uint8_t> buffer(32, 0xA5);
        EXPECT_EQ(store.read(0x10000, c.offset, buffer.data(), c.length), c.status);
        // With `copied` at 0 this compares two empty ranges, so only the fill check below has any
        // effect.
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.copied, value.begin() + c.offset));
        EXPECT_THAT(std::vector<uint8_t>(buffer.begin() + c.copied, buffer.end()), Each(0xA5))
            << "nothing written past what was copied";
    }
}

TEST_F(Nvm3Test, TheEdgeCasesOfTheStore) {
    Engine& store = reopen();
    // Both start at 99, not 0, so the later checks show that info really wrote the type and size.
    size_t size = 99;
    uint32_t type = 99;
    uint32_t value = 0;
    uint8_t byte = 0;

    // Never written.
    EXPECT_EQ(store.info(0x10002, &type, &size), NVM3_ERR_KEY_NOT_FOUND);
    // Reading, reading a counter and removing all report KEY_NOT_FOUND on a key that was never
    // written.
    EXPECT_EQ(store.read(0x10002, 0, &byte, 1), NVM3_ERR_KEY_NOT_FOUND);
    EXPECT_EQ(store.read_counter(0x10002, &value), NVM3_ERR_KEY_NOT_FOUND);
    EXPECT_EQ(store.remove(0x10002), NVM3_ERR_KEY_NOT_FOUND);

    // Presence without asking for the size; an empty object exists.
    ASSERT_EQ(store.write(0x10003, nullptr, 0), NVM3_OK);
    // info accepts null for both outputs and still reports whether the key exists.
    EXPECT_EQ(store.info(0x10003, nullptr, nullptr), NVM3_OK);
    EXPECT_EQ(store.info(0x10003, &type, &size), NVM3_OK);
    EXPECT_EQ(type, NVM3_OBJECTTYPE_DATA);
    // A null pointer with length 0 is stored as a data object of size 0. A null pointer with
    // length 1 is refused in the refusals test.
    EXPECT_EQ(size, 0u);

    // A fresh counter: created at 1 by its first increment, then counts on.
    EXPECT_EQ(store.increment_counter(0x10004, &value), NVM3_OK);
    // No prior write_counter is needed. The first increment creates the key from zero, so it
    // returns 1.
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(store.increment_counter(0x10004, &value), NVM3_OK);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(store.info(0x10004, &type, &size), NVM3_OK);
    EXPECT_EQ(type, NVM3_OBJECTTYPE_COUNTER);
    // A counter reports a size of 4, the width of its uint32_t value.
    EXPECT_EQ(size, 4u);

    // Erase all: every key is gone, and the store goes on working.
    ASSERT_EQ(store.erase_all(), NVM3_OK);
    for (uint32_t key : {0x10003u, 0x10004u})
        EXPECT_EQ(store.info(key, nullptr, nullptr), NVM3_ERR_KEY_NOT_FOUND);
    EXPECT_TRUE(store.objects().empty());
    // After erase_all the store still accepts writes. The reopen then shows that this one counter
    // is all the file holds.
    EXPECT_EQ(store.write_counter(0x10004, 7), NVM3_OK);
    EXPECT_EQ(reopen().objects().size(), 1u);
}

// A key holds either data or a counter. Every call of the other kind fails with WRONG_TYPE and
// writes nothing to its outputs.
TEST_F(Nvm3Test, DataAndCountersAreNeverReinterpreted) {
    Engine& store = reopen();
    const std::vector<uint8_t> four = {1, 2, 3, 4};
    ASSERT_EQ(store.write(0x20, four.data(), 4), NVM3_OK);
    ASSERT_EQ(store.write_counter(0x21, 9), NVM3_OK);
    uint32_t value = 0;
    uint8_t buffer[4] = {};
    EXPECT_EQ(store.read_counter(0x20, &value), NVM3_ERR_WRONG_TYPE);
    EXPECT_EQ(store.increment_counter(0x20, &value), NVM3_ERR_WRONG_TYPE);
    EXPECT_EQ(store.write_counter(0x20, 1), NVM3_ERR_WRONG_TYPE);
    EXPECT_EQ(store.read(0x21, 0, buffer, 4), NVM3_ERR_WRONG_TYPE);
    EXPECT_EQ(store.write(0x21, four.data(), 4), NVM3_ERR_WRONG_TYPE);
    // Still the initial zeros, so none of the five refused calls wrote to `value` or `buffer`.
    EXPECT_EQ(value, 0u);
    EXPECT_THAT(buffer, Each(0));
    // Both stay as they were; a deleted key may take the other kind.
    EXPECT_EQ(read_all(store, 0x20), four);
    ASSERT_EQ(store.read_counter(0x21, &value), NVM3_OK);
    EXPECT_EQ(value, 9u);
    // Once 0x21 is removed, the earlier type no longer applies and data may take the key.
    ASSERT_EQ(store.remove(0x21), NVM3_OK);
    EXPECT_EQ(store.write(0x21, four.data(), 4), NVM3_OK);
}

TEST_F(Nvm3Test, RefusalsLeaveTheStoreAsItWas) {
    Engine& store = reopen();
    ASSERT_EQ(store.write_counter(0x30, UINT32_MAX), NVM3_OK);
    uint32_t value = 0;
    // Incrementing at UINT32_MAX is refused rather than wrapping to 0, and the stored value stays
    // where it was.
    EXPECT_EQ(store.increment_counter(0x30, &value), NVM3_ERR_COUNTER_OVERFLOW);
    ASSERT_EQ(store.read_counter(0x30, &value), NVM3_OK);
    EXPECT_EQ(value, UINT32_MAX) << "a counter never wraps back";

    // One byte over NVM3_MAX_OBJECT_SIZE is refused, while exactly the limit is stored.
    const std::vector<uint8_t> big = pattern(NVM3_MAX_OBJECT_SIZE + 1, 2);
    EXPECT_EQ(store.write(0x31, big.data(), big.size()), NVM3_ERR_OBJECT_TOO_LARGE);
    EXPECT_EQ(store.write(0x31, big.data(), NVM3_MAX_OBJECT_SIZE), NVM3_OK);
    // NVM3_KEY_MAX is the largest accepted key, and one above it is invalid.
    EXPECT_EQ(store.write(NVM3_KEY_MAX + 1, big.data(), 1), NVM3_ERR_KEY_INVALID);
    EXPECT_EQ(store.write(NVM3_KEY_MAX, big.data(), 1), NVM3_OK);
    // A null pointer with a nonzero length is refused, unlike the zero-length null write in the
    // edge-case test.
    EXPECT_EQ(store.write(0x32, nullptr, 1), NVM3_ERR_NULL_ARGUMENT);
    // Exactly three objects: 0x30, 0x31 and NVM3_KEY_MAX. None of the refused writes left an
    // object behind.
    EXPECT_EQ(store.objects().size(), 3u);
}

// The first store is used only inside the block. The reopen below builds a new flash and engine
// from the file, so only what reached the file can be read back.
TEST_F(Nvm3Test, ObjectsAndCountersSurviveARestart) {
    {
        Engine& store = reopen();
        ASSERT_EQ(store.write(0x10001, pattern(116, 3).data(), 116), NVM3_OK);
        ASSERT_EQ(store.write(0x87500, pattern(510, 4).data(), 510), NVM3_OK);
        // After the restart, the second write must win over the older record for the same key.
        ASSERT_EQ(store.write(0x87500, pattern(510, 5).data(), 510), NVM3_OK);
        ASSERT_EQ(store.write_counter(0x87400, 41), NVM3_OK);
        // A null output is accepted, and 41 becomes 42.
        ASSERT_EQ(store.increment_counter(0x87400, nullptr), NVM3_OK);
        ASSERT_EQ(store.write(0x10000, pattern(12, 6).data(), 12), NVM3_OK);
        // Written and then removed, so only the deletion needs to survive.
        ASSERT_EQ(store.remove(0x10000), NVM3_OK);
    }
    Engine& store = reopen();
    EXPECT_EQ(read_all(store, 0x10001), pattern(116, 3));
    EXPECT_EQ(read_all(store, 0x87500), pattern(510, 5));
    uint32_t value = 0;
    ASSERT_EQ(store.read_counter(0x87400, &value), NVM3_OK);
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(store.info(0x10000, nullptr, nullptr), NVM3_ERR_KEY_NOT_FOUND) << "a deletion survives too";
    // Three keys: 0x10001, 0x87500 and counter 0x87400.
    EXPECT_EQ(store.objects().size(), 3u);
}

TEST_F(Nvm3Test, OverwritesRepackTheOldestPageAndSpreadTheWear) {
    Engine& store = reopen();
    // A working set of 1 KiB objects filling half the instance, overwritten round and round.
    constexpr uint32_t kObjects = 19;
    // The pattern seed is round * 19 + i, so after 40 rounds each key holds seed 39 * 19 + i,
    // which the reads below expect.
    for (uint32_t round = 0; round < 40; ++round) {
        for (uint32_t i = 0; i < kObjects; ++i)
            ASSERT_EQ(store.write(0x100 + i, pattern(1024, round * kObjects + i).data(), 1024), NVM3_OK)
                << "round " << round << " object " << i;
    }
    // The 760 writes of 1 KiB each must reclaim pages many times over.
    EXPECT_GT(store.repacks(), 100u);
    const Flash& flash = store_flash();
    uint32_t least = UINT32_MAX, most = 0;
    for (uint32_t page = 0; page < 5; ++page) {
        least = std::min(least, flash.erase_count(page));
        most = std::max(most, flash.erase_count(page));
    }
    // A spread of at most one erase across the five pages means no page was erased again while
    // another still waited its turn.
    EXPECT_LE(most - least, 1u) << "pages are taken in turn";
    for (uint32_t i = 0; i < kObjects; ++i)
        EXPECT_EQ(read_all(store, 0x100 + i), pattern(1024, 39 * kObjects + i));
    // The same final values must also come back from the file after a restart.
    Engine& after = reopen();
    for (uint32_t i = 0; i < kObjects; ++i)
        EXPECT_EQ(read_all(after, 0x100 + i), pattern(1024, 39 * kObjects + i));
}

TEST_F(Nvm3Test, ARepackShowsInTheTimeAWriteTakes) {
    Engine& store = reopen();
    const Flash& flash = store_flash();
    const std::vector<uint8_t> value = pattern(1024, 7);
    // Sixty writes rotating over four keys (i % 4). Comparing repacks() before and after each
    // write tells whether that write repacked.
    for (int i = 0; i < 60; ++i) {
        const sim::Time before = flash.busy_time();
        const uint64_t repacks = store.repacks();
        ASSERT_EQ(store.write(0x40 + i % 4, value.data(), value.size()), NVM3_OK);
        // The busy time added by this one write alone.
        const sim::Time cost = flash.busy_time() - before;
        // A record of 1040 bytes is 260 words, three more when it opens a page; a repack adds a page erase
        // and the moved records.
        if (store.repacks() == repacks)
            EXPECT_TRUE(cost == 260 * Flash::kWordProgramTime || cost == 263 * Flash::kWordProgramTime)
                << cost;
        else
            EXPECT_GE(cost, Flash::kPageEraseTime + 260 * Flash::kWordProgramTime);
    }
    // At least one write took the repack branch, so both branches of the check above ran.
    EXPECT_GT(store.repacks(), 0u);
}

TEST_F(Nvm3Test, AFullStoreRefusesWritesLosesNothingAndStillDeletes) {
    Engine& store = reopen();
    uint32_t stored = 0;
    nvm3_Status_t status = NVM3_OK;
    // `stored` counts successful writes, so after the loop, 0x500 + stored is the key that was
    // refused.
    while ((status = store.write(0x500 + stored, pattern(1000, stored).data(), 1000)) == NVM3_OK)
        ++stored;
    EXPECT_EQ(status, NVM3_ERR_STORAGE_FULL);
    // The lower bound the test accepts: 24 objects of 1000 bytes.
    EXPECT_GE(stored, 24u) << "most of the four pages besides the spare one hold data";
    // Overwrites of the same size still fit; the refused object is absent.
    for (int round = 0; round < 3; ++round)
        for (uint32_t i = 0; i < stored; ++i)
            ASSERT_EQ(store.write(0x500 + i, pattern(1000, 1000 + i).data(), 1000), NVM3_OK);
    // The refused write left no object under its key.
    EXPECT_EQ(store.info(0x500 + stored, nullptr, nullptr), NVM3_ERR_KEY_NOT_FOUND);
    for (uint32_t i = 0; i < stored; ++i)
        ASSERT_EQ(store.remove(0x500 + i), NVM3_OK);
    // Deleting every object frees the space, so a 4096-byte write succeeds after a 1000-byte write
    // was refused.
    EXPECT_TRUE(store.objects().empty());
    EXPECT_EQ(store.write(0x600, pattern(4096, 1).data(), 4096), NVM3_OK);
    // Only 0x600 survives the restart.
    EXPECT_EQ(reopen().objects().size(), 1u);
}

TEST_F(Nvm3Test, TheDefaultInstanceLivesInTheStateDirectoryAndLocksEveryCall) {
    // Points the state directory at the fixture's directory, where the default instance's flash
    // file is later found under kFlashFileName.
    sim::nwp::set_state_dir(dir.path());
    uint32_t value = 0;
    // Before nvm3_initDefault, the default handle refuses with NOT_INITIALISED.
    EXPECT_EQ(nvm3_readCounter(nvm3_defaultHandle, 1, &value), NVM3_ERR_NOT_INITIALISED);
    ASSERT_EQ(nvm3_initDefault(), NVM3_OK);
    g_locks_taken = 0;
    const uint8_t data[] = {1, 2, 3};
    uint8_t back[3] = {};
    size_t size = 0;
    EXPECT_EQ(nvm3_writeData(nvm3_defaultHandle, 5, data, 3), NVM3_OK);
    EXPECT_EQ(nvm3_getObjectInfo(nvm3_defaultHandle, 5, nullptr, &size), NVM3_OK);
    EXPECT_EQ(nvm3_readData(nvm3_defaultHandle, 5, back, 3), NVM3_OK);
    EXPECT_EQ(nvm3_readPartialData(nvm3_defaultHandle, 5, back, 1, 2), NVM3_OK);
    EXPECT_EQ(nvm3_writeCounter(nvm3_defaultHandle, 6, 1), NVM3_OK);
    EXPECT_EQ(nvm3_incrementCounter(nvm3_defaultHandle, 6, &value), NVM3_OK);
    EXPECT_EQ(nvm3_readCounter(nvm3_defaultHandle, 6, &value), NVM3_OK);
    EXPECT_EQ(nvm3_deleteObject(nvm3_defaultHandle, 6), NVM3_OK);
    // Eight API calls since the reset, each taking the lock once. A held count of zero means each
    // call released it.
    EXPECT_EQ(g_locks_taken, 8);
    EXPECT_EQ(g_locks_held, 0);
    // A null handle is refused with HANDLE_INVALID. This call comes after the lock checks, so
    // whether it takes the lock is not tested.
    EXPECT_EQ(nvm3_readData(nullptr, 5, back, 3), NVM3_ERR_HANDLE_INVALID);
    // Counter 6 was written as 1 and incremented, and the later read also gives 2.
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(size, 3u);

    // The default instance is restarted and initialized again, so the data at key 5 must come from
    // the file.
    sim::nvm3::restart();
    ASSERT_EQ(nvm3_initDefault(), NVM3_OK);
    std::fill(std::begin(back), std::end(back), 0);
    EXPECT_EQ(nvm3_readData(nvm3_defaultHandle, 5, back, 3), NVM3_OK);
    EXPECT_THAT(back, ElementsAreArray(data));
    EXPECT_EQ(nvm3_eraseAll(nvm3_defaultHandle), NVM3_OK);
    EXPECT_EQ(nvm3_getObjectInfo(nvm3_defaultHandle, 5, nullptr, nullptr), NVM3_ERR_KEY_NOT_FOUND);
    EXPECT_TRUE(std::filesystem::exists(dir.file(sim::nvm3::kFlashFileName)));
    sim::nvm3::restart();
    sim::nwp::set_state_dir("");
}

}  // namespace
