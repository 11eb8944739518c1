// The flash under NVM3: NOR rules, wear, timing, and what a power loss leaves in the file.
#include <gmock/gmock.h>

#include <cstring>

#include "nvm3_fixture.h"

namespace {

using sim::nvm3::Flash;
using sim::nvm3::FlashGeometry;
using sim::nvm3::PowerLost;
using test::Nvm3Test;
using ::testing::Each;
using ::testing::ElementsAreArray;

// Copies bytes straight from data(), so callers must keep address + size within flash.size().
std::vector<uint8_t> bytes_at(const Flash& flash, uint32_t address, size_t size) {
    return {flash.data() + address, flash.data() + address + size};
}

// The part starts erased. The program at 8192 + 4 lies in page 1, so erasing page 0 leaves it
// alone.
TEST_F(Nvm3Test, ProgrammingClearsBitsEraseSetsThePageAndBothReachTheFile) {
    {
        Flash flash(path);
        ASSERT_TRUE(flash.usable());
        EXPECT_THAT(bytes_at(flash, 0, flash.size()), Each(0xFF)) << "a new part is erased";
        const uint8_t first[] = {0x0F, 0xF0, 0xAA, 0xFF};
        const uint8_t second[] = {0xF0, 0xFF, 0x55, 0x00};
        flash.program(8192 + 4, first, 4);
        flash.program(8192 + 4, second, 4);  // a 1 over a 0 stays 0
        // Each byte is the AND of both writes: 0x0F & 0xF0 = 0x00, 0xF0 & 0xFF = 0xF0, 0xAA & 0x55
        // = 0x00.
        EXPECT_THAT(bytes_at(flash, 8192 + 4, 4), ElementsAreArray({0x00, 0xF0, 0x00, 0x00}));
        ASSERT_TRUE(flash.erase_page(0));
        ASSERT_TRUE(flash.erase_page(0));
        EXPECT_EQ(flash.erase_count(0), 2u);
        EXPECT_EQ(flash.erase_count(1), 0u);
    }
    // A new Flash object on the same path reads back both the bytes and the erase counts.
    Flash again(path);
    EXPECT_THAT(bytes_at(again, 8192 + 4, 4), ElementsAreArray({0x00, 0xF0, 0x00, 0x00}));
    EXPECT_EQ(again.erase_count(0), 2u) << "wear survives a restart";
    ASSERT_TRUE(again.erase_page(1));
    // Erasing page 1 returns all 8192 bytes from 8192 to 0xFF, including the programmed ones.
    EXPECT_THAT(bytes_at(again, 8192, 8192), Each(0xFF));
}

// With an endurance of 3, page 1 accepts three erases and refuses the fourth.
TEST_F(Nvm3Test, AWornOutPageRefusesToErase) {
    Flash flash(path, FlashGeometry{.page_size = 1024, .page_count = 2, .endurance = 3});
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(flash.erase_page(1));
    const uint32_t zero = 0;
    // Clears a word first, so a refused erase that still changed the page would be visible.
    flash.program(1024, &zero, 4);
    EXPECT_FALSE(flash.erase_page(1));
    EXPECT_EQ(flash.word(1024), 0u) << "a refused erase changes nothing";
    EXPECT_EQ(flash.erase_count(1), 3u);
}

TEST_F(Nvm3Test, ProgrammingAndErasingTakeTheirTime) {
    Flash flash(path);
    const std::vector<uint8_t> data(32, 0);
    flash.program(0, data.data(), 32);
    // 32 bytes are 8 four-byte words, each charged kWordProgramTime.
    EXPECT_EQ(flash.busy_time(), 8 * Flash::kWordProgramTime);
    flash.erase_page(0);
    EXPECT_EQ(flash.busy_time(), 8 * Flash::kWordProgramTime + Flash::kPageEraseTime);
}

TEST_F(Nvm3Test, APowerLossLeavesTheOperationHalfDoneInTheFile) {
    const uint8_t words[16] = {0x00, 0x00, 0x00, 0x00, 0x11, 0x11, 0x11, 0x11,
                               0x22, 0x22, 0x22, 0x22, 0x33, 0x33, 0x33, 0x33};
    {
        Flash flash(path);
        flash.program(8192 + 5000, words, 16);
        // Arms the cut at the second flash operation counted from here.
        flash.cut_power_at(2);
        flash.program(0, words, 16);  // the first operation from the cut's arming completes
        EXPECT_THROW(flash.program(32, words, 16), PowerLost);
        // The interrupted program also counts as an operation.
        EXPECT_EQ(flash.operations(), 3u);
    }
    Flash after(path);
    // The program that finished before the cut reached the file intact.
    EXPECT_THAT(bytes_at(after, 0, 16), ElementsAreArray(words));
    // Two words programmed, the third half programmed, the fourth untouched.
    EXPECT_THAT(bytes_at(after, 32, 16), ElementsAreArray({0x00, 0x00, 0x00, 0x00, 0x11, 0x11, 0x11, 0x11,
                                                           0x22, 0x22, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Here the cut falls on the very next operation, the erase.
    after.cut_power_at(1);
    EXPECT_THROW(after.erase_page(1), PowerLost);
    Flash erased_half(path);
    // The first 4096 bytes of page 1 read as erased, while the data at offset 5000 stay.
    EXPECT_THAT(bytes_at(erased_half, 8192, 4096), Each(0xFF));
    EXPECT_THAT(bytes_at(erased_half, 8192 + 5000, 16), ElementsAreArray(words))
        << "the second half is as it was";
}

}  // namespace
