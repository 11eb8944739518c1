// The simulated network processor's persistent parts: the common flash with its NOR rules and injected
// failures, the seeded random generator, and key wrapping bound to the device secret of the state directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/nwp/nwp.h"
#include "sim/simulation.h"
#include "sl_si91x_common_flash.h"
#include "sl_si91x_crypto.h"
#include "state_dir.h"

using sim::nwp::CommonFlash;
using sim::nwp::Nwp;

namespace {

// Thin wrappers over the common-flash commands. `dir` gives each test a state directory of its
// own.
class NwpTest : public ::testing::Test {
  protected:
    static std::vector<uint8_t> flash(uint32_t address, size_t length) {
        std::vector<uint8_t> out(length);
        // The read is expected to succeed. If it fails, the returned bytes stay zero.
        EXPECT_EQ(sl_si91x_command_to_read_common_flash(address, length, out.data()), SL_STATUS_OK);
        return out;
    }
    // The last argument 0 selects programming `data` at `address`.
    static sl_status_t program(uint32_t address, std::vector<uint8_t> data) {
        return sl_si91x_command_to_write_common_flash(address, data.data(),
                                                      static_cast<uint32_t>(data.size()), 0);
    }
    // The last argument 1 with null data erases `length` bytes. The tests require whole sectors
    // starting on a sector boundary.
    static sl_status_t erase(uint32_t address, uint32_t length) {
        return sl_si91x_command_to_write_common_flash(address, nullptr, length, 1);
    }

    // AES-128-ECB of one zero block under `key` (16 bytes, or its 16-byte wrapped form).
    static std::vector<uint8_t> encrypt_zero_block(const std::vector<uint8_t>& key, bool wrapped,
                                                   uint8_t iv_byte = 1) {
        sl_si91x_aes_config_t config{};
        const uint8_t block[16] = {};
        config.aes_mode = SL_SI91X_AES_ECB;
        config.encrypt_decrypt = SL_SI91X_AES_ENCRYPT;
        config.msg = block;
        config.msg_length = 16;
        // `wrapped` says whether key_buffer holds the wrapped form. The wrap IV is filled with
        // `iv_byte`, so a test can show that a different IV yields a different key.
        config.key_config.key_type = wrapped ? SL_SI91X_WRAPPED_KEY : SL_SI91X_TRANSPARENT_KEY;
        config.key_config.key_size = 16;
        config.key_config.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
        std::fill(std::begin(config.key_config.wrap_iv), std::end(config.key_config.wrap_iv), iv_byte);
        std::copy(key.begin(), key.end(), config.key_config.key_buffer);
        std::vector<uint8_t> out(16);
        EXPECT_EQ(sl_si91x_aes(&config, out.data()), SL_STATUS_OK);
        return out;
    }

    static std::vector<uint8_t> wrap(const std::vector<uint8_t>& key, uint8_t iv_byte = 1) {
        sl_si91x_wrap_config_t config{};
        config.key_type = SL_SI91X_TRANSPARENT_KEY;
        config.key_size = static_cast<uint32_t>(key.size());
        config.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
        std::fill(std::begin(config.wrap_iv), std::end(config.wrap_iv), iv_byte);
        std::copy(key.begin(), key.end(), config.key_buffer);
        // The output size is rounded up to a multiple of 16, so 24 bytes give 32.
        std::vector<uint8_t> out((key.size() + 15) / 16 * 16);
        EXPECT_EQ(sl_si91x_wrap(&config, out.data()), SL_STATUS_OK);
        // The call writes config.key_size back. Without padding it stays the plain size.
        EXPECT_EQ(config.key_size, key.size()) << "without padding the plain size is reported";
        return out;
    }

    static std::vector<uint8_t> random_bytes(uint16_t size) {
        // The generator answers only after a key is programmed. Any key these calls accept will
        // do.
        uint32_t key[4] = {1, 2, 3, 4};
        EXPECT_EQ(sl_si91x_trng_program_key(key, 4), SL_STATUS_OK);
        std::vector<uint8_t> out(size);
        EXPECT_EQ(sl_si91x_trng_get_random_num(out.data(), size), SL_STATUS_OK);
        return out;
    }

    test::NwpStateDir dir{"nwp-test"};
};

TEST_F(NwpTest, FlashProgrammingOnlyClearsBitsAndErasingSetsWholeSectors) {
    EXPECT_EQ(flash(0, CommonFlash::kSize), std::vector<uint8_t>(CommonFlash::kSize, 0xFF))
        << "a new part is erased";
    ASSERT_EQ(program(0x10, {0xF0, 0xAA}), SL_STATUS_OK);
    // Programming ANDs the bytes: 0xF0 & 0x0F = 0x00, and 0xAA & 0xFF = 0xAA.
    ASSERT_EQ(program(0x10, {0x0F, 0xFF}), SL_STATUS_OK);
    EXPECT_EQ(flash(0x10, 2), (std::vector<uint8_t>{0x00, 0xAA}));
    // A byte in the sector starting at 0x1000, to show that erasing the first sector keeps it.
    ASSERT_EQ(program(0x1010, {0x12}), SL_STATUS_OK);

    // Both refused erases leave the programmed bytes as they were, as the next read shows.
    EXPECT_EQ(erase(0x0100, 0x1000), SL_STATUS_INVALID_PARAMETER) << "not on a sector boundary";
    EXPECT_EQ(erase(0x0000, 0x0800), SL_STATUS_INVALID_PARAMETER) << "not a whole sector";
    EXPECT_EQ(flash(0x10, 2), (std::vector<uint8_t>{0x00, 0xAA}));
    ASSERT_EQ(erase(0x0000, 0x1000), SL_STATUS_OK);
    EXPECT_EQ(flash(0x10, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(flash(0x1010, 1), std::vector<uint8_t>{0x12}) << "the next sector is kept";

    uint8_t out[8];
    // Four bytes fit in range but four run past kSize, so the whole read is refused. The program
    // and erase below likewise cross the end.
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(CommonFlash::kSize - 4, 8, out),
              SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(program(CommonFlash::kSize - 1, {0, 0}), SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(erase(CommonFlash::kSize, CommonFlash::kSectorSize), SL_STATUS_INVALID_PARAMETER);
}

TEST_F(NwpTest, FlashContentsSurviveARestartInTheStateDirectory) {
    ASSERT_EQ(program(0x4000, {1, 2, 3}), SL_STATUS_OK);
    // `corrupt` sets a byte directly, and it persists across a restart just like a programmed
    // byte.
    Nwp::current().common_flash().corrupt(0x4FFF, 0x5A);
    Nwp::restart();
    EXPECT_EQ(flash(0x4000, 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(flash(0x4FFF, 1), std::vector<uint8_t>{0x5A});

    std::ifstream file(dir.file(CommonFlash::kFileName), std::ios::binary);
    const std::vector<uint8_t> on_disk{std::istreambuf_iterator<char>(file), {}};
    // The file on disk matches the in-memory contents byte for byte.
    EXPECT_EQ(on_disk, Nwp::current().common_flash().contents()) << "written through at once";
}

TEST_F(NwpTest, InjectedFlashFailuresFailTheCommandsTheyHit) {
    auto& flash_part = Nwp::current().common_flash();
    uint8_t out[4];
    // skip 1, count 2: the first read passes, the next two fail with 0x1234, and then reads work
    // again.
    flash_part.read_faults().set({.skip = 1, .count = 2, .status = 0x1234});
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 4, out), SL_STATUS_OK);
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 4, out), 0x1234u);
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 4, out), 0x1234u);
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 4, out), SL_STATUS_OK);

    flash_part.write_faults().set({.count = 1, .status = SL_STATUS_FAIL});
    EXPECT_EQ(program(0, {0}), SL_STATUS_FAIL);
    // A fault with an OK status drops the write but still reports success.
    flash_part.write_faults().set({.count = 1, .status = SL_STATUS_OK});
    EXPECT_EQ(program(0, {0}), SL_STATUS_OK) << "a lost write reports success";
    EXPECT_EQ(flash(0, 1), std::vector<uint8_t>{0xFF}) << "but neither programmed anything";
    // With the fault used up, programming works and clears the byte.
    EXPECT_EQ(program(0, {0}), SL_STATUS_OK);
    EXPECT_EQ(flash(0, 1), std::vector<uint8_t>{0x00});
}

TEST_F(NwpTest, TheGeneratorNeedsItsKeyRepeatsPerSeedAndAnswersBusyWhenTold) {
    std::vector<uint8_t> first;
    {
        // Each block restarts the Nwp under a Simulation seeded with the given seed.
        sim::Simulation simulation(sim::Simulation::Options{.seed = 7});
        Nwp::restart();
        uint8_t byte;
        // Right after the restart no key is programmed, so the generator refuses.
        EXPECT_EQ(sl_si91x_trng_get_random_num(&byte, 1), SL_STATUS_NOT_INITIALIZED);
        first = random_bytes(1024);
        // random_bytes programs the same key again, yet the output differs, so reprogramming the
        // key does not restart the stream.
        EXPECT_NE(random_bytes(1024), first) << "the stream goes on";
        uint8_t big[1025];
        // 1024 bytes are accepted, and 1025 is one too many.
        EXPECT_EQ(sl_si91x_trng_get_random_num(big, 1025), SL_STATUS_INVALID_PARAMETER);

        // set_busy(2): the next two calls answer busy, and the third succeeds.
        Nwp::current().trng().set_busy(2);
        EXPECT_EQ(sl_si91x_trng_get_random_num(&byte, 1), SL_STATUS_TRNG_BUSY);
        EXPECT_EQ(sl_si91x_trng_get_random_num(&byte, 1), SL_STATUS_TRNG_BUSY);
        EXPECT_EQ(sl_si91x_trng_get_random_num(&byte, 1), SL_STATUS_OK);
    }
    {
        sim::Simulation simulation(sim::Simulation::Options{.seed = 7});
        Nwp::restart();
        // Seed 7 again reproduces the first 1024 bytes.
        EXPECT_EQ(random_bytes(1024), first) << "same seed, same numbers";
    }
    {
        sim::Simulation simulation(sim::Simulation::Options{.seed = 8});
        Nwp::restart();
        EXPECT_NE(random_bytes(1024), first);
    }
}

TEST_F(NwpTest, WrappedKeysAreBoundToTheDeviceSecretAndTheWrapIv) {
    const std::vector<uint8_t> key = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                      0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    const std::vector<uint8_t> wrapped = wrap(key);
    EXPECT_NE(wrapped, key);
    // 24 bytes round up to 32.
    EXPECT_EQ(wrap(std::vector<uint8_t>(24, 1)).size(), 32u) << "rounded up to 16 bytes";
    const std::vector<uint8_t> expected = encrypt_zero_block(key, false);
    // Encrypting with the wrapped key and the same IV gives the result of the plain key.
    EXPECT_EQ(encrypt_zero_block(wrapped, true), expected);
    // IV byte 2 instead of 1.
    EXPECT_NE(encrypt_zero_block(wrapped, true, 2), expected) << "another wrap IV unwraps to another key";

    // The secret lives in the state directory: a restart keeps it, another device's secret does not fit.
    Nwp::restart();
    EXPECT_EQ(encrypt_zero_block(wrapped, true), expected);
    // The device secret is stored as a file in the state directory, kSecretSize bytes long.
    const std::string secret_path = dir.file(sim::nwp::KeyWrap::kFileName);
    ASSERT_EQ(std::filesystem::file_size(secret_path), sim::nwp::KeyWrap::kSecretSize);
    // Replacing the secret with 32 bytes of 'x' makes the same wrapped key unwrap to a different
    // key after the restart.
    std::ofstream(secret_path, std::ios::binary | std::ios::trunc) << std::string(32, 'x');
    Nwp::restart();
    EXPECT_NE(encrypt_zero_block(wrapped, true), expected);
}

// With padding set, a 20-byte HMAC key is reported back with its wrapped length of 32.
TEST_F(NwpTest, HmacKeysWrapWithPaddingAndReportTheirWrappedLength) {
    sl_si91x_wrap_config_t config{};
    config.padding = 1;
    config.hmac_sha_mode = SL_SI91X_HMAC_SHA_1;
    config.key_size = 20;
    config.wrap_iv_mode = SL_SI91X_WRAP_IV_ECB_MODE;
    std::vector<uint8_t> out(32);
    ASSERT_EQ(sl_si91x_wrap(&config, out.data()), SL_STATUS_OK);
    EXPECT_EQ(config.key_size, 32u);

    // A key size of zero is refused, and so is hmac_sha_mode 9.
    config.key_size = 0;
    EXPECT_EQ(sl_si91x_wrap(&config, out.data()), SL_STATUS_INVALID_PARAMETER);
    config.key_size = 20;
    config.hmac_sha_mode = 9;
    EXPECT_EQ(sl_si91x_wrap(&config, out.data()), SL_STATUS_INVALID_PARAMETER);
}

}  // namespace
