// The TLS crypto server of the booted device as the host's TLS stack uses it: signatures made with the key
// of slot 0 or 1 and checked by the host's own OpenSSL against the slot's certificate, certificates handed
// out as stored, errors, and input that is outside the protocol.
#include <algorithm>
#include <random>

#include "key_device.h"
#include "sim/host/link_frame.h"

using test::KeyDeviceTest;
using test::text_bytes;
using test::tls::Type;
using ::testing::HasSubstr;

namespace tls = sim::host::tls;

namespace {

constexpr uint32_t kErrorType = 0xFFFFFFFF;

bool contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    return text;
}

class TlsCryptoTest : public KeyDeviceTest {
  protected:
    // Everything the device sends, on every channel (the frames still reach their inboxes).
    void record_frames() {
        link().on_frame = [this](const sim::host::Frame& frame) {
            sent.push_back(frame);
            return false;
        };
    }

    std::vector<sim::host::Frame> sent;
};

// The 12-byte Error message and nothing else: the host learns no more.
void expect_error_message(const std::optional<tls::Message>& answer, const std::string& what) {
    ASSERT_TRUE(answer) << what;
    EXPECT_EQ(answer->type, kErrorType) << what;
    EXPECT_EQ(answer->key_slot, 0) << what;
    EXPECT_TRUE(answer->data.empty()) << what;
}

TEST_F(TlsCryptoTest, SignaturesVerifyAgainstTheCertificateOfTheirSlot) {
    const test::TlsCredentials slot0 = test::make_tls_credentials("tavibox slot 0");
    const test::TlsCredentials slot1 = test::make_tls_credentials("tavibox slot 1");
    boot();
    as_host([&] {
        ASSERT_TRUE(ready());
        provision(0, slot0);
        provision(1, slot1);

        // A certificate comes back exactly as stored in record 0x10 + slot.
        const auto certificate1 = certificate(1);
        ASSERT_TRUE(certificate1);
        EXPECT_EQ(certificate1->type, static_cast<uint32_t>(Type::CertResponse));
        EXPECT_EQ(certificate1->key_slot, 1);
        EXPECT_EQ(certificate1->data, slot1.certificate);
        const auto certificate0 = certificate(0);
        ASSERT_TRUE(certificate0);
        EXPECT_EQ(certificate0->data, slot0.certificate);

        const std::vector<uint8_t> transcript = text_bytes("client handshake transcript hash input");
        const std::vector<std::vector<uint8_t>> inputs = {transcript, {}, std::vector<uint8_t>(800, 0x5A)};
        for (uint8_t slot : {0, 1}) {
            const auto& own = slot == 0 ? slot0.certificate : slot1.certificate;
            const auto& other = slot == 0 ? slot1.certificate : slot0.certificate;
            for (const auto& data : inputs) {
                const auto signature = sign(slot, data);
                ASSERT_TRUE(signature) << "slot " << int(slot) << ", " << data.size() << " bytes";
                EXPECT_EQ(signature->type, static_cast<uint32_t>(Type::SignResponse));
                EXPECT_EQ(signature->key_slot, slot);
                EXPECT_LE(signature->data.size(), 72u);
                const tls::Verdict verdict = tls::verify(own, data, signature->data);
                EXPECT_TRUE(verdict.verified) << "slot " << int(slot) << ": " << verdict.detail;
                EXPECT_FALSE(tls::verify(other, data, signature->data).verified) << "slot " << int(slot);
            }
        }

        // Requests sent together are answered one at a time, in order.
        for (const auto& request :
             {tls::encode(Type::SignRequest, 1, transcript), tls::encode(Type::CertRequest, 0),
              tls::encode(Type::SignRequest, 2, transcript)})
            link().send(tls::kChannel, request.data(), request.size());
        std::vector<uint32_t> types;
        for (int i = 0; i < 3; ++i) {
            const auto frame = link().wait_frame(tls::kChannel, sim::seconds(2));
            ASSERT_TRUE(frame);
            types.push_back(tls::decode(*frame)->type);
        }
        EXPECT_EQ(types, (std::vector<uint32_t>{1, 3, kErrorType}));
    });
}

// A key made on the device by `crypto gen_csr` is stored wrapped; with a certificate issued from its
// request it serves TLS like any other.
TEST_F(TlsCryptoTest, AWrappedKeyFromItsOwnSigningRequestSigns) {
    boot();
    as_host([&] {
        ASSERT_TRUE(ready());
        ASSERT_THAT(crypto("gen_csr 0 10 0 CN=Tavibox TLS client"), HasSubstr("RET: 0"));
        EXPECT_THAT(crypto("read 0 8 10"), HasSubstr("key_flags: 0x00000001"));
        const std::vector<uint8_t> request = test::key_data_of(crypto("read 0 11 10"));
        const std::vector<uint8_t> issued = test::certify_request(request);
        ASSERT_FALSE(issued.empty()) << "the device's signing request does not verify";
        ASSERT_THAT(cli().run(test::crypto_write_line(test::kCertificateType, 0x10, 0, issued)),
                    HasSubstr("RET: 0"));

        const std::vector<uint8_t> data = text_bytes("server key exchange parameters");
        const auto signature = sign(0, data);
        ASSERT_TRUE(signature);
        ASSERT_EQ(signature->type, static_cast<uint32_t>(Type::SignResponse));
        const tls::Verdict verdict = tls::verify(issued, data, signature->data);
        EXPECT_TRUE(verdict.verified) << verdict.detail;
        EXPECT_THAT(verdict.detail, HasSubstr("CN=Tavibox TLS client"));
    });
}

TEST_F(TlsCryptoTest, WhatCannotBeServedIsAnsweredWithTheErrorMessage) {
    const test::TlsCredentials credentials = test::make_tls_credentials("tavibox");
    boot();
    as_host([&] {
        ASSERT_TRUE(ready());
        // Slot 1: a key whose record is then damaged in flash. Slot 0: only a certificate, and a "key" of
        // 16 bytes, which is no P-256 key.
        ASSERT_THAT(
            cli().run(test::crypto_write_line(test::kPrivateKeyType, 0x11, 0, credentials.private_key)),
            HasSubstr("RET: 0"));
        sim::nwp::Nwp::current().common_flash().corrupt(28 + 5, flash()[28 + 5] ^ 0x01);
        ASSERT_THAT(
            cli().run(test::crypto_write_line(test::kCertificateType, 0x10, 0, credentials.certificate)),
            HasSubstr("RET: 0"));
        const std::vector<uint8_t> data = text_bytes("data");
        struct Case {
            const char* what;
            Type type;
            uint8_t slot;
            const char* logged;
        };
        const Case cases[] = {
            {"sign with slot 2", Type::SignRequest, 2, "Sign error"},
            {"sign with slot 255", Type::SignRequest, 255, "Sign error"},
            {"sign without a key", Type::SignRequest, 0, "Sign error"},
            {"sign with a damaged key", Type::SignRequest, 1, "Sign error"},
            {"certificate of slot 2", Type::CertRequest, 2, "Get cert error"},
            {"missing certificate", Type::CertRequest, 1, "Get cert error"},
        };
        for (const Case& c : cases) {
            const size_t logged_before = count_in_log(c.logged);
            expect_error_message(tls::ask(link(), tls::encode(c.type, c.slot, data)), c.what);
            EXPECT_EQ(count_in_log(c.logged), logged_before + 1) << c.what;
        }
        ASSERT_THAT(cli().run(test::crypto_write_line(test::kPrivateKeyType, 0x10, 0,
                                                      std::vector<uint8_t>(16, 0x42))),
                    HasSubstr("RET: 0"));
        expect_error_message(sign(0, data), "sign with a 16-byte key");
    });
}

// The server hands out signatures and certificates only: neither the key nor its wrapped form crosses the
// link or reaches the log.
TEST_F(TlsCryptoTest, NoKeyMaterialLeavesTheDevice) {
    const test::TlsCredentials plain = test::make_tls_credentials("plain");
    const test::TlsCredentials wrapped = test::make_tls_credentials("wrapped");
    boot();
    record_frames();
    std::vector<uint8_t> wrapped_form;
    as_host([&] {
        ASSERT_TRUE(ready());
        provision(0, plain);
        provision(1, wrapped, test::kWrapFlag);
        wrapped_form = test::key_data_of(crypto("read 0 8 11"));
        ASSERT_EQ(wrapped_form.size(), 32u);
        ASSERT_NE(wrapped_form, wrapped.private_key);
        for (uint8_t slot : {0, 1}) {
            ASSERT_TRUE(sign(slot, text_bytes("to be signed")));
            ASSERT_TRUE(certificate(slot));
        }
        // A request that names the key records' ids directly is refused.
        expect_error_message(sign(0x10, text_bytes("x")), "slot 0x10");
    });
    const std::string log = this->log();
    for (const auto& secret : {plain.private_key, wrapped.private_key, wrapped_form}) {
        // The shell's output shows records as hexadecimal text, never as raw bytes.
        for (const auto& frame : sent)
            EXPECT_FALSE(contains(frame.data, secret)) << "on channel " << int(frame.channel);
        const std::string hex = test::hex_of(secret);
        EXPECT_EQ(log.find(hex), std::string::npos);
        EXPECT_EQ(log.find(upper(hex)), std::string::npos);
        EXPECT_FALSE(contains(std::vector<uint8_t>(log.begin(), log.end()), secret));
    }
}

TEST_F(TlsCryptoTest, FramesOutsideTheProtocolAreNotActedOn) {
    const test::TlsCredentials credentials = test::make_tls_credentials("tavibox");
    boot();
    as_host([&] {
        ASSERT_TRUE(ready());
        provision(0, credentials);
        const std::vector<uint8_t> before = flash();
        auto with_size = [](uint32_t type, uint32_t data_size, size_t frame_size) {
            std::vector<uint8_t> message(frame_size, 0xA5);
            for (int i = 0; i < 4; ++i) {
                if (message.size() > size_t(i)) message[i] = static_cast<uint8_t>(type >> (8 * i));
                if (message.size() > size_t(4 + i))
                    message[4 + i] = static_cast<uint8_t>(data_size >> (8 * i));
            }
            if (message.size() > 8) message[8] = 0;
            return message;
        };
        const std::vector<std::vector<uint8_t>> malformed = {
            {},                            // nothing
            with_size(0, 0, 11),           // a header cut short
            with_size(0, 10, 12 + 5),      // fewer bytes than announced
            with_size(0, 5, 12 + 10),      // more bytes than announced
            with_size(0, 801, 12 + 801),   // more than 800 data bytes
            with_size(2, 900, 12 + 900),   // the same for a certificate request
            with_size(0, 0xFFFFFFFF, 12),  // a size that would wrap 12 + data_size to 11
            with_size(1, 4, 16),           // a response type from the host: ignored
            with_size(0x1234, 0, 12),      // an unknown type: ignored
        };
        for (const auto& message : malformed)
            link().send_raw_frame(sim::host::encode_frame(tls::kChannel, message.data(), message.size()));
        std::mt19937 random(7);
        for (int i = 0; i < 300; ++i) {
            std::vector<uint8_t> noise(random() % (sim::host::kFramePayload + 1));
            for (auto& byte : noise)
                byte = static_cast<uint8_t>(random());
            link().send_raw_frame(sim::host::encode_frame(tls::kChannel, noise.data(), noise.size()));
        }
        EXPECT_FALSE(link().wait_frame(tls::kChannel, sim::ms(500)))
            << "an answer to a frame outside the protocol";
        EXPECT_EQ(count_in_log("Sign error") + count_in_log("Get cert error"), 0u);
        EXPECT_EQ(flash(), before);

        // The server still serves.
        const std::vector<uint8_t> data = text_bytes("after the noise");
        const auto signature = sign(0, data);
        ASSERT_TRUE(signature);
        EXPECT_TRUE(tls::verify(credentials.certificate, data, signature->data).verified);
    });
}

}  // namespace
