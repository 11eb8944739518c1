// The crypto backup server of the booted device as the host uses it: the key area copied out block by
// block, written back, wiped; commands one after another; refused and random input; and the one lock that
// keeps the area's writers apart.
#include <atomic>
#include <cstring>
#include <random>

#include "key_device.h"
#include "orvo/core/kernel.h"
#include "orvo_hal_common_flash_lock.h"
#include "sim/host/link_frame.h"

using test::KeyDeviceTest;
using test::text_bytes;
using ::testing::HasSubstr;
using ::testing::Not;

namespace backup = sim::host::backup;
namespace tls = sim::host::tls;

namespace {

// Each command as the 32-bit value that backup::encode takes and that decoded events carry in
// `cmd`, so the tests can compare and build frames without casting at every use.
constexpr uint32_t kRead = static_cast<uint32_t>(backup::Cmd::Read);
constexpr uint32_t kWrite = static_cast<uint32_t>(backup::Cmd::Write);
constexpr uint32_t kWipe = static_cast<uint32_t>(backup::Cmd::UserDataWipe);
constexpr uint32_t kAsk = static_cast<uint32_t>(backup::Cmd::Ask);
constexpr uint32_t kNack = static_cast<uint32_t>(backup::Cmd::Nack);
constexpr uint32_t kError = static_cast<uint32_t>(backup::Cmd::Error);

// The area as erased flash holds it: kAreaSize bytes, all 0xFF. A wiped area, read directly
// through flash(), should equal it.
const std::vector<uint8_t> kErased(backup::kAreaSize, 0xFF);

// An event with the virtual time at which next() took it in, so tests can check how the device
// paces its answers.
struct Received {
    sim::Time at;
    backup::Event event;
};

class CryptoBackupTest : public KeyDeviceTest {
  protected:
    // The next event on the backup channel, with its arrival time; every event the device sends is 524 bytes.
    std::optional<Received> next(sim::Time timeout = sim::seconds(2)) {
        // A timeout gives nullopt. A wrong-sized frame is only an EXPECT failure, so decoding is
        // still tried. A frame that does not decode also gives nullopt, which callers treat as no
        // answer.
        const auto frame = link().wait_frame(backup::kChannel, timeout);
        if (!frame) return std::nullopt;
        EXPECT_EQ(frame->data.size(), backup::kEventSize);
        const auto event = backup::decode(*frame);
        if (!event) return std::nullopt;
        // The time is read after wait_frame returns, so it is the moment the frame was taken in,
        // not when it was sent.
        return Received{sim::now(), *event};
    }

    void send(const std::vector<uint8_t>& bytes) {
        // The payload is wrapped as given, without going through backup::encode, so tests can send
        // empty, cut-short or random frames.
        link().send_raw_frame(sim::host::encode_frame(backup::kChannel, bytes.data(), bytes.size()));
    }

    // An answer without data: only `cmd` set.
    static void expect_answer(const std::optional<Received>& answer, uint32_t cmd, const std::string& what) {
        // The data-less answers checked here have a zero address, a zero data_size and data of
        // kBlockSize zero bytes.
        ASSERT_TRUE(answer) << what;
        EXPECT_EQ(answer->event.cmd, cmd) << what << ": " << backup::cmd_name(answer->event.cmd);
        EXPECT_EQ(answer->event.address, 0u) << what;
        EXPECT_EQ(answer->event.data_size, 0u) << what;
        EXPECT_EQ(answer->event.data, std::vector<uint8_t>(backup::kBlockSize, 0)) << what;
    }
};

TEST_F(CryptoBackupTest, AWipedAreaReadsAsErasedBlocksAfterTheAskInAtLeast410Ms) {
    boot();
    as_host([&] {
        ASSERT_TRUE(ready());
        // Generating a key first means the area is not already erased, so the wipe has something
        // to undo.
        ASSERT_THAT(crypto("gen 0 8 10 0"), HasSubstr("RET: 0"));
        std::string why;
        ASSERT_TRUE(backup::wipe_area(link(), why)) << why;
        EXPECT_EQ(flash(), kErased);

        // Taken before the Read is sent, so the measured span covers the Ask and every block.
        const sim::Time start = sim::now();
        send(backup::encode(kRead));
        expect_answer(next(), kAsk, "Read");
        sim::Time last = 0;
        for (size_t block = 0; block < backup::kBlocks; ++block) {
            const auto received = next();
            ASSERT_TRUE(received) << "block " << block;
            EXPECT_EQ(received->event.cmd, kRead);
            EXPECT_EQ(received->event.address, 0u);
            EXPECT_EQ(received->event.data_size, backup::kBlockSize);
            EXPECT_EQ(received->event.data, std::vector<uint8_t>(backup::kBlockSize, 0xFF))
                << "block " << block;
            last = received->at;
        }
        // Per the message, 41 events (the Ask and 40 blocks) 10 ms apart need at least 400 ms
        // between the Read and the last block.
        EXPECT_GE(last - start, sim::ms(400)) << "41 events, 10 ms apart";
        // The Read ends after its last pause: a command sent at once is answered only then.
        send(backup::encode(static_cast<uint32_t>(backup::Cmd::NwpInit)));
        const auto init = next();
        expect_answer(init, kAsk, "NwpInit");
        // The device pauses once more after the last block, so the NwpInit answer comes no earlier
        // than 400 + 10 = 410 ms after the Read.
        EXPECT_GE(init->at - start, sim::ms(410));
        // If no frame arrives within 200 ms, nothing beyond the kBlocks blocks was sent.
        EXPECT_FALSE(next(sim::ms(200))) << "more than 40 blocks";
    });
    EXPECT_THAT(log(), HasSubstr("Wiped NWP flash"));
}

TEST_F(CryptoBackupTest, ABlockWrittenAt0x4000ComesBackInBlock32) {
    boot();
    as_host([&] {
        ASSERT_TRUE(ready());
        std::string why;
        ASSERT_TRUE(backup::wipe_area(link(), why)) << why;
        std::vector<uint8_t> block(backup::kBlockSize);
        // The pattern i * 7 + 3 (wrapping at 256) gives 3, 10, 17, …. It is not all 0xFF, so the
        // written block stands out from the erased ones.
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<uint8_t>(i * 7 + 3);
        send(backup::encode(kWrite, 0x4000, block));
        expect_answer(next(), kAsk, "Write");

        std::vector<uint8_t> image;
        ASSERT_TRUE(backup::read_area(link(), image, why)) << why;
        std::vector<uint8_t> expected = kErased;
        // With 512-byte blocks, 0x4000 = 16384 = 32 × 512, so the block lands at the start of
        // block 32.
        std::copy(block.begin(), block.end(), expected.begin() + 32 * backup::kBlockSize);
        EXPECT_EQ(image, expected);
        // The copy read over the link and the flash seen directly must agree byte for byte.
        EXPECT_EQ(flash(), expected);
    });
}

TEST_F(CryptoBackupTest, AfterAWipeTheKeyStorageFindsNothing) {
    const test::TlsCredentials credentials = test::make_tls_credentials("tavibox");
    boot();
    as_host([&] {
        ASSERT_TRUE(ready());
        provision(0, credentials);
        ASSERT_EQ(sign(0, text_bytes("before"))->type, static_cast<uint32_t>(tls::Type::SignResponse));
        std::string why;
        ASSERT_TRUE(backup::wipe_area(link(), why)) << why;
        EXPECT_THAT(crypto("read 0 8 10"), HasSubstr("Key not found"));
        const std::string list = crypto("list 0");
        EXPECT_THAT(list, HasSubstr("RET: 0"));
        EXPECT_THAT(list, Not(HasSubstr("key:")));
        // Once the key is gone, the sign answer has the type 0xFFFFFFFF instead of SignResponse.
        EXPECT_EQ(sign(0, text_bytes("after"))->type, 0xFFFFFFFFu);
    });
}

TEST_F(CryptoBackupTest, ACommandSentDuringAReadIsServedAfterItsLastBlock) {
    boot();
    as_host([&] {
        ASSERT_TRUE(ready());
        send(backup::encode(kRead));
        expect_answer(next(), kAsk, "Read");
        // Sent right after the Ask, while blocks are still coming. The loop then asserts that all
        // kBlocks events are Read blocks, so the NwpDeinit answer is not mixed in among them.
        send(backup::encode(static_cast<uint32_t>(backup::Cmd::NwpDeinit)));
        for (size_t block = 0; block < backup::kBlocks; ++block) {
            const auto received = next();
            ASSERT_TRUE(received) << "block " << block;
            ASSERT_EQ(received->event.cmd, kRead) << "block " << block;
        }
        expect_answer(next(), kAsk, "NwpDeinit");
    });
    EXPECT_THAT(log(), HasSubstr("NWP Deinit command received"));
}

// Keys listed, read and signed with are the same after the area was copied out, wiped and written back.
TEST_F(CryptoBackupTest, ABackupWrittenBackAfterAWipeRestoresEveryKey) {
    const test::TlsCredentials credentials = test::make_tls_credentials("tavibox");
    boot();
    as_host([&] {
        ASSERT_TRUE(ready());
        provision(0, credentials);
        ASSERT_THAT(crypto("gen_csr 0 11 0 CN=second"), HasSubstr("RET: 0"));
        ASSERT_THAT(crypto("gen 1 4 20 1"), HasSubstr("RET: 0"));
        const std::vector<std::string> commands = {
            "list 0", "list 1", "read 0 8 10", "read 0 8 11", "read 0 11 11", "read 1 4 20", "read 0 12 10"};
        const std::vector<uint8_t> data = text_bytes("restored keys sign alike");
        // Collects the shell's answer to each command plus a signature from slots 0 and 1 (as hex,
        // or "no answer"), so the comparison after restoring covers signing too.
        auto observe = [&] {
            std::vector<std::string> outputs;
            for (const auto& command : commands)
                outputs.push_back(crypto(command));
            for (uint8_t slot : {0, 1}) {
                const auto signature = sign(slot, data);
                outputs.push_back(signature ? test::hex_of(signature->data) : "no answer");
            }
            return outputs;
        };
        const std::vector<std::string> before = observe();
        const std::vector<uint8_t> stored = flash();

        std::vector<uint8_t> image;
        std::string why;
        ASSERT_TRUE(backup::read_area(link(), image, why)) << why;
        EXPECT_EQ(image, stored);
        ASSERT_TRUE(backup::wipe_area(link(), why)) << why;
        // Shows that the wipe took effect, so any later equality comes from write_area and not
        // from a wipe that did nothing.
        EXPECT_THAT(crypto("list 0"), Not(HasSubstr("key:")));
        ASSERT_TRUE(backup::write_area(link(), image, why)) << why;
        EXPECT_EQ(flash(), stored);
        EXPECT_EQ(observe(), before);
        const auto signature = sign(0, data);
        ASSERT_TRUE(signature);
        // Beyond matching the earlier output, the restored key's signature must verify against the
        // provisioned certificate.
        EXPECT_TRUE(tls::verify(credentials.certificate, data, signature->data).verified);
    });
}

TEST_F(CryptoBackupTest, RefusedCommandsAreAnsweredAndChangeNothing) {
    boot();
    as_host([&] {
        ASSERT_TRUE(ready());
        ASSERT_THAT(crypto("gen 0 8 10 0"), HasSubstr("RET: 0"));
        const std::vector<uint8_t> before = flash();
        const std::vector<uint8_t> zeros(backup::kBlockSize, 0);
        // Encodes a Write of zero bytes, then overwrites bytes 8 to 11 with `data_size`, least
        // significant byte first, so the announced size can differ from the payload. The event is
        // then resized to `frame_size`; for example, write(0x1000, 0, 8) keeps only the first 8
        // bytes.
        auto write = [&](uint32_t address, uint32_t data_size, size_t frame_size) {
            std::vector<uint8_t> event = backup::encode(kWrite, address, zeros);
            for (int i = 0; i < 4; ++i)
                event[8 + i] = static_cast<uint8_t>(data_size >> (8 * i));
            event.resize(frame_size);
            return event;
        };
        auto cut = [](std::vector<uint8_t> event, size_t size) {
            event.resize(size);
            return event;
        };
        struct Case {
            const char* what;
            std::vector<uint8_t> frame;
            uint32_t answer;
        };
        // Malformed or out-of-range frames get Nack, commands the host may not send get Error, and
        // NwpInit, NwpDeinit and a harmless write get Ask. Example: 0x4F00 + 512 = 0x5100 runs
        // past 0x5000, where a one-byte write is already refused. 0xFFFFFF00 + 512 wraps in 32
        // bits to 0x100.
        const std::vector<Case> cases = {
            {"an empty frame", {}, kNack},
            {"a frame shorter than a command", {0, 0, 0}, kNack},
            {"a write of 513 bytes", write(0x100, 513, 524), kNack},
            {"a write past the area", write(0x5000, 1, 524), kNack},
            {"a write across the end of the area", write(0x4F00, 512, 524), kNack},
            {"a write whose end wraps around", write(0xFFFFFF00, 512, 524), kNack},
            {"a write with fewer bytes than it announces", write(0x1000, 512, 12 + 100), kNack},
            {"a write without its header", write(0x1000, 0, 8), kNack},
            {"a Read cut short", cut(backup::encode(kRead), 3), kNack},
            {"an Ask from the host", backup::encode(kAsk), kError},
            {"a Nack from the host", backup::encode(kNack), kError},
            {"command 7", backup::encode(7), kError},
            {"command 0xFFFFFFFF", backup::encode(kError), kError},
            {"NwpInit", backup::encode(static_cast<uint32_t>(backup::Cmd::NwpInit)), kAsk},
            {"NwpDeinit", backup::encode(static_cast<uint32_t>(backup::Cmd::NwpDeinit)), kAsk},
            // Programming 0xFF changes no bit: a harmless write inside the area.
            {"a write of erased bytes", backup::encode(kWrite, 0x4F00, std::vector<uint8_t>(256, 0xFF)),
             kAsk},
        };
        // Each frame must get exactly one answer of the expected kind, and the flash must stay as
        // it was.
        for (const Case& c : cases) {
            send(c.frame);
            expect_answer(next(), c.answer, c.what);
            EXPECT_EQ(flash(), before) << c.what;
        }
        // If no frame arrives within 100 ms, no case drew a second answer.
        EXPECT_FALSE(next(sim::ms(100))) << "one answer per command";
    });
    EXPECT_THAT(log(), HasSubstr("Unknown command: 7"));
}

TEST_F(CryptoBackupTest, RandomFramesNeverHaltTheChipNorChangeTheFlash) {
    boot();
    as_host(
        [&] {
            ASSERT_TRUE(ready());
            ASSERT_THAT(crypto("gen 0 8 10 0"), HasSubstr("RET: 0"));
            const std::vector<uint8_t> before = flash();
            // A fixed seed of 11 gives the same 200 frames on every run, so a failure repeats.
            std::mt19937 random(11);
            for (int i = 0; i < 200; ++i) {
                // The length runs from 0 to kFramePayload inclusive, so empty and full frames both
                // occur.
                std::vector<uint8_t> noise(random() % (sim::host::kFramePayload + 1));
                for (auto& byte : noise)
                    byte = static_cast<uint8_t>(random());
                // Only Read, Write and UserDataWipe touch the area: noise that would be one of them stays
                // noise.
                uint32_t cmd = 0;
                if (noise.size() >= 4) memcpy(&cmd, noise.data(), 4);
                if (noise.size() >= 4 && (cmd == kRead || cmd == kWrite || cmd == kWipe)) noise[3] = 0x80;
                send(noise);
                // Every frame, however malformed, must be answered within next()'s default 2 s.
                ASSERT_TRUE(next()) << "frame " << i << " of " << noise.size() << " bytes not answered";
            }
            EXPECT_EQ(flash(), before);
            std::vector<uint8_t> image;
            std::string why;
            ASSERT_TRUE(backup::read_area(link(), image, why)) << why;
            EXPECT_EQ(image, before);
        },
        sim::seconds(120));
}

// The area's writers wait for each other: a wipe for whoever holds the common flash, a key written through
// the shell for a Read in progress, so that the copy shows the area as it was when the Read began.
std::atomic<bool> hold_lock{false};
// lock_held is set by the Test thread only after orvo_hal_common_flash_lock returns. Waiting on it
// ensures the wipe is sent while the lock is really held.
std::atomic<bool> lock_held{false};
// The host sets this to let the Test thread unlock. All three flags are atomics because a kernel
// thread and the host actor both touch them.
std::atomic<bool> release_lock{false};

TEST_F(CryptoBackupTest, AWipeWaitsForTheHolderOfTheCommonFlash) {
    boot_with_thread([] {
        // The thread polls in 1 ms steps until the host asks it to take the lock.
        while (!hold_lock)
            orvo_delay_ms(1);
        orvo_hal_common_flash_lock();
        lock_held = true;
        while (!release_lock)
            orvo_delay_ms(1);
        orvo_hal_common_flash_unlock();
    });
    as_host([&] {
        ASSERT_TRUE(ready());
        ASSERT_THAT(crypto("gen 0 8 10 0"), HasSubstr("RET: 0"));
        const std::vector<uint8_t> before = flash();
        hold_lock = true;
        // The host waits up to 1 s for the thread to report that it holds the lock before sending
        // the wipe.
        ASSERT_TRUE(sim::wait_until([] { return lock_held.load(); }, sim::seconds(1)));
        send(backup::encode(kWipe));
        // Silence for 300 ms shows the wipe is waiting for the lock, and the unchanged flash shows
        // nothing was erased early.
        EXPECT_FALSE(next(sim::ms(300))) << "wiped while the flash was held";
        EXPECT_EQ(flash(), before);
        release_lock = true;
        // Once the lock is released, the delayed wipe runs, answers Ask and leaves the area
        // erased.
        expect_answer(next(), kAsk, "UserDataWipe");
        EXPECT_EQ(flash(), kErased);
    });
}

TEST_F(CryptoBackupTest, AKeyWrittenDuringAReadWaitsUntilTheCopyIsTaken) {
    boot();
    as_host([&] {
        ASSERT_TRUE(ready());
        ASSERT_THAT(crypto("gen 0 8 10 0"), HasSubstr("RET: 0"));
        const std::vector<uint8_t> before = flash();
        send(backup::encode(kRead));
        expect_answer(next(), kAsk, "Read");
        // Earlier shell output is dropped, so the later read_until finds this command's RET and
        // not an older one.
        cli().drain();
        // type sends the line without waiting for a prompt, so the host keeps reading blocks while
        // the key write is pending.
        cli().type("crypto gen 0 8 11 0\r");
        std::vector<uint8_t> image;
        for (size_t block = 0; block < backup::kBlocks; ++block) {
            const auto received = next();
            ASSERT_TRUE(received) << "block " << block;
            image.insert(image.end(), received->event.data.begin(), received->event.data.end());
        }
        // The copy shows the area as it was when the Read began, without the new key.
        EXPECT_EQ(image, before);
        EXPECT_EQ(flash(), before) << "a key was written while the area was being copied";
        // The key write completes only after the last block, and then the flash differs.
        ASSERT_TRUE(cli().read_until("RET: ", sim::seconds(5)));
        EXPECT_THAT(cli().output, HasSubstr("Key 0:8:11 write SUCCESS"));
        EXPECT_NE(flash(), before);
    });
}

}  // namespace
