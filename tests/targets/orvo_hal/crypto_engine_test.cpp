// The crypto engine on the simulated network processor: published vectors for every primitive, keys
// wrapped by the chip, accelerator failures, and the calls that are programming errors.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crypto_fixture.h"
#include "orvo_hal_crypto.h"
#include "orvo_hal_crypto_storage.h"

using test::bytes;
using test::CryptoTest;
using ::testing::HasSubstr;

namespace {

// An empty subclass gives these tests their own suite name on the shared fixture.
class CryptoEngineTest : public CryptoTest {};

// Only the characters go in, with no terminating zero, so "abc" is three bytes.
std::vector<uint8_t> text(const std::string& s) {
    return {s.begin(), s.end()};
}

// An ASN.1 DER ECDSA signature of the big-endian integers r and s.
std::vector<uint8_t> der_signature(const std::vector<uint8_t>& r, const std::vector<uint8_t>& s) {
    // A DER INTEGER is two's complement, so the lambda trims surplus leading zeros, adds one where
    // the top bit is set, then prefixes tag 0x02 and the length.
    auto integer = [](std::vector<uint8_t> value) {
        // A zero is dropped only if the byte after it has its top bit clear: 00 80 keeps its 00,
        // since dropping it would make the value negative.
        while (value.size() > 1 && value[0] == 0 && !(value[1] & 0x80))
            value.erase(value.begin());
        // With r starting 0xEF, as kP256SampleR does, the integer becomes 02 21 00 EF and 31 more
        // bytes: 35 bytes for 32 bytes of value.
        if (value[0] & 0x80) value.insert(value.begin(), 0);
        value.insert(value.begin(), static_cast<uint8_t>(value.size()));
        value.insert(value.begin(), 0x02);
        return value;
    };
    std::vector<uint8_t> body = integer(r);
    const std::vector<uint8_t> second = integer(s);
    body.insert(body.end(), second.begin(), second.end());
    // The sequence gets one length byte, DER's short form for up to 127 bytes: the P-256 sample
    // comes to 35 + 35 = 70, giving 30 46 and 72 bytes in all.
    body.insert(body.begin(), static_cast<uint8_t>(body.size()));
    body.insert(body.begin(), 0x30);
    return body;
}

// The key pairs of the deterministic ECDSA examples (RFC 6979, A.2.4 and A.2.5).
const char* const kP256Private = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
// The leading 04 marks an uncompressed SEC1 point with both coordinates in full: 1 + 32 + 32 = 65
// bytes here, 1 + 28 + 28 = 57 for P-224.
const char* const kP256Public =
    "04 60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
    "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";
const char* const kP224Private = "F220266E1105BFE3083E03EC7A3A654651F45E37167E88600BF257C1";
const char* const kP224Public =
    "04 00CF08DA5AD719E42707FA431292DEA11244D64FC51610D94B130D6C"
    "EEAB6F3DEBE455E3DBF85416F7030CBD94F34F2D6F232C69F3C1385A";

// RFC 6979 A.2.5: P-256, message "sample", SHA-256.
const char* const kP256SampleR = "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716";
const char* const kP256SampleS = "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8";

}  // namespace

TEST_F(CryptoEngineTest, ShaDigestsMatchFips180Vectors) {
    struct Case {
        OrvoHalCryptoShaMode mode;
        const char* message;
        const char* digest;
    };
    // 56 bytes leave no room in one 64-byte block for the 0x80 pad byte and the 8-byte length, so
    // these digests run over a second block.
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // At 112 bytes the same holds for 128-byte blocks: 112 + 1 + 16 = 129 exceeds 128.
    const std::string long_two_blocks =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnop"
        "qrst"
        "nopqrstu";
    const std::vector<Case> cases = {
        {OrvoHalCryptoShaModeSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {OrvoHalCryptoShaModeSha1, two_blocks.c_str(), "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {OrvoHalCryptoShaModeSha244, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {OrvoHalCryptoShaModeSha244, two_blocks.c_str(),
         "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
        {OrvoHalCryptoShaModeSha256, "abc",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {OrvoHalCryptoShaModeSha256, two_blocks.c_str(),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {OrvoHalCryptoShaModeSha384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {OrvoHalCryptoShaModeSha384, long_two_blocks.c_str(),
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {OrvoHalCryptoShaModeSha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454"
         "d4423"
         "643ce80e2a9ac94fa54ca49f"},
        {OrvoHalCryptoShaModeSha512, long_two_blocks.c_str(),
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d"
         "329eeb6"
         "dd26545e96e55b874be909"},
    };
    boot([&] {
        for (const Case& c : cases) {
            std::vector<uint8_t> message = text(c.message);
            const std::vector<uint8_t> expected = bytes(c.digest);
            // The digest buffer takes its size from the expected value, so each mode is asked for
            // exactly its own digest length.
            std::vector<uint8_t> digest(expected.size());
            // The message length goes in as uint16_t, so messages are limited to 65535 bytes.
            EXPECT_TRUE(orvo_hal_crypto_sha(c.mode, message.data(), static_cast<uint16_t>(message.size()),
                                            digest.data(), digest.size()));
            EXPECT_EQ(digest, expected) << "mode " << c.mode << ", message " << c.message;
        }
    });
    expect_clean_end();
}

TEST_F(CryptoEngineTest, HmacDigestsMatchPublishedVectors) {
    struct Case {
        OrvoHalCryptoHmacShaMode mode;
        std::vector<uint8_t> key;
        std::string message;
        const char* digest;
    };
    // Twenty bytes of 0x0b is the key of the first vector in both RFCs.
    const std::vector<uint8_t> key_0b(20, 0x0b);
    const std::vector<Case> cases = {
        // RFC 4231 test cases 1, 2 and 6 (a key longer than the block is hashed first).
        {OrvoHalCryptoHmacShaModeSha256, key_0b, "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {OrvoHalCryptoHmacShaModeSha256, text("Jefe"), "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {OrvoHalCryptoHmacShaModeSha256, std::vector<uint8_t>(131, 0xaa),
         "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {OrvoHalCryptoHmacShaModeSha384, key_0b, "Hi There",
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
        {OrvoHalCryptoHmacShaModeSha512, key_0b, "Hi There",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9"
         "d914e"
         "eb61f1702e696c203a126854"},
        // RFC 2202 test case 1.
        {OrvoHalCryptoHmacShaModeSha1, key_0b, "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
    };
    boot([&] {
        for (Case c : cases) {
            // Each case gets its own context with the plain key, freed after its one digest.
            OrvoHalCryptoHmac* hmac =
                orvo_hal_crypto_hmac_init(c.mode, c.key.data(), c.key.size(), OrvoHalCryptoWrappingModeOff);
            std::vector<uint8_t> message = text(c.message);
            const std::vector<uint8_t> expected = bytes(c.digest);
            std::vector<uint8_t> digest(expected.size());
            EXPECT_TRUE(orvo_hal_crypto_hmac_digest(
                hmac, message.data(), static_cast<uint16_t>(message.size()), digest.data(), digest.size()));
            EXPECT_EQ(digest, expected) << "mode " << c.mode << ", message " << c.message;
            orvo_hal_crypto_hmac_deinit(hmac);
        }
    });
    expect_clean_end();
}

TEST_F(CryptoEngineTest, AesModesMatchSp80038aVectors) {
    struct Case {
        OrvoHalCryptoAesMode mode;
        const char* key;
        const char* iv;  // nullptr: none (ECB)
        const char* ciphertext;
    };
    // Four 16-byte blocks, 64 bytes, the length passed to encrypt and decrypt below.
    const char* const plaintext =
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
        "f69f2445df4f9b17ad2b417be66c3710";
    const char* const k128 = "2b7e151628aed2a6abf7158809cf4f3c";
    const char* const k192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
    const char* const k256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
    const char* const cbc_iv = "000102030405060708090a0b0c0d0e0f";
    const char* const counter = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
    const std::vector<Case> cases = {
        {OrvoHalCryptoAesModeECB, k128, nullptr,
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed030688"
         "7b0c785e27e8ad3f8223207104725dd4"},
        {OrvoHalCryptoAesModeCBC, k128, cbc_iv,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e22229516"
         "3ff1caa1681fac09120eca307586e1a7"},
        {OrvoHalCryptoAesModeCTR, k128, counter,
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab"
         "1e031dda2fbe03d1792170a0f3009cee"},
        {OrvoHalCryptoAesModeECB, k192, nullptr,
         "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eefef7afd2270e2e60adce0ba2face6444e"
         "9a4b41ba738d6c72fb16691603c18e0e"},
        {OrvoHalCryptoAesModeCBC, k192, cbc_iv,
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e0"
         "08b0e27988598881d920a9e64f5615cd"},
        {OrvoHalCryptoAesModeCTR, k192, counter,
         "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e941e36b26bd1ebc670d1bd1d665620abf7"
         "4f78a7f6d29809585a97daec58c6b050"},
        {OrvoHalCryptoAesModeECB, k256, nullptr,
         "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1beafed1d"
         "23304b7a39f9f3ff067d8d8f9e24ecc7"},
        {OrvoHalCryptoAesModeCBC, k256, cbc_iv,
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461"
         "b2eb05e2c39be9fcda6c19078c6a9d1b"},
        {OrvoHalCryptoAesModeCTR, k256, counter,
         "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba2d84988d"
         "dfc9c58db67aada613c2dd08457941a6"},
    };
    boot([&] {
        for (const Case& c : cases) {
            std::vector<uint8_t> key = bytes(c.key);
            std::vector<uint8_t> input = bytes(plaintext);
            // ECB takes no IV: an empty vector and a null pointer.
            std::vector<uint8_t> iv = c.iv ? bytes(c.iv) : std::vector<uint8_t>();
            uint8_t* iv_pointer = c.iv ? iv.data() : nullptr;
            const std::vector<uint8_t> expected = bytes(c.ciphertext);
            OrvoHalCryptoAes* aes =
                orvo_hal_crypto_aes_init(c.mode, key.data(), key.size(), OrvoHalCryptoWrappingModeOff);
            std::vector<uint8_t> output(input.size());
            EXPECT_TRUE(orvo_hal_crypto_aes_encrypt(aes, iv_pointer, input.data(), 64, output.data()));
            EXPECT_EQ(output, expected) << "mode " << c.mode << ", key of " << key.size() << " bytes";
            std::vector<uint8_t> decrypted(input.size());
            // Decryption reuses the same IV buffer, so the round trip matches only if encryption
            // leaves that buffer as it was.
            EXPECT_TRUE(orvo_hal_crypto_aes_decrypt(aes, iv_pointer, output.data(), 64, decrypted.data()));
            EXPECT_EQ(decrypted, input);
            orvo_hal_crypto_aes_deinit(aes);
        }
    });
    expect_clean_end();
}

TEST_F(CryptoEngineTest, EcdsaVerifiesRfc6979SignaturesAndRejectsAlteredOnes) {
    struct Case {
        OrvoHalCryptoEcdsaMode mode;
        const char* public_key;
        const char* message;
        const char* r;
        const char* s;
    };
    const std::vector<Case> cases = {
        {OrvoHalCryptoEcdsaModeSha256, kP256Public, "sample", kP256SampleR, kP256SampleS},
        {OrvoHalCryptoEcdsaModeSha256, kP256Public, "test",
         "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
         "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
        {OrvoHalCryptoEcdsaModeSha384, kP256Public, "sample",
         "0EAFEA039B20E9B42309FB1D89E213057CBF973DC0CFC8F129EDDDC800EF7719",
         "4861F0491E6998B9455193E34E7B0D284DDD7149A74B95B9261F13ABDE940954"},
        {OrvoHalCryptoEcdsaModeSha512, kP256Public, "sample",
         "8496A60B5E9B47C825488827E0495B0E3FA109EC4568FD3F8D1097678EB97F00",
         "2362AB1ADBE2B8ADF9CB9EDAB740EA6049C028114F2460F96554F61FAE3302FE"},
        {OrvoHalCryptoEcdsaModeSha256, kP224Public, "sample",
         "61AA3DA010E8E8406C656BC477A7A7189895E7E840CDFE8FF42307BA",
         "BC814050DAB5D23770879494F9E0A680DC1AF7161991BDE692B10101"},
    };
    boot([&] {
        for (const Case& c : cases) {
            std::vector<uint8_t> public_key = bytes(c.public_key);
            std::vector<uint8_t> message = text(c.message);
            std::vector<uint8_t> signature = der_signature(bytes(c.r), bytes(c.s));
            OrvoHalCryptoEcdsa* ecdsa = orvo_hal_crypto_ecdsa_verify_init(
                c.mode, public_key.data(), static_cast<uint32_t>(public_key.size()));
            // Capturing by reference lets each later call see the altered message and signature.
            const auto verify = [&] {
                return orvo_hal_crypto_ecdsa_verify(ecdsa, message.data(),
                                                    static_cast<uint16_t>(message.size()), signature.data(),
                                                    static_cast<uint16_t>(signature.size()));
            };
            EXPECT_TRUE(verify()) << "mode " << c.mode << ", message " << c.message;
            // Flipping the low bit of the first byte and flipping it back leaves the message
            // intact for the signature checks that follow.
            message[0] ^= 1;
            EXPECT_FALSE(verify()) << "altered message";
            message[0] ^= 1;
            signature.back() ^= 1;
            EXPECT_FALSE(verify()) << "altered signature";
            // After pop_back the outer DER length claims one byte more than is given.
            signature.pop_back();
            EXPECT_FALSE(verify()) << "cut signature";
            orvo_hal_crypto_ecdsa_deinit(ecdsa);
        }
    });
    expect_clean_end();
    // A rejected signature is logged at debug level, unlike the accelerator failures logged at
    // error level in the failure test.
    EXPECT_THAT(log, HasSubstr("[D][Crypto] \x1b[0mFailed to verify data\r\n"));
}

TEST_F(CryptoEngineTest, SignaturesMadeWithAWrappedKeyVerifyWithThePublicKey) {
    struct Case {
        const char* private_key;
        const char* public_key;
    };
    boot([&] {
        for (const Case& c : {Case{kP256Private, kP256Public}, Case{kP224Private, kP224Public}}) {
            std::vector<uint8_t> private_key = bytes(c.private_key);
            std::vector<uint8_t> public_key = bytes(c.public_key);
            // Thirty-two bytes receive the wrapped form for the 28-byte key as well as for the
            // 32-byte one.
            std::vector<uint8_t> wrapped(32);
            orvo_hal_crypto_wrap_key(static_cast<uint32_t>(private_key.size()), private_key.data(),
                                     wrapped.data());
            // std::search for the key's first 8 bytes must find no match anywhere in the wrapped
            // bytes.
            EXPECT_EQ(
                std::search(wrapped.begin(), wrapped.end(), private_key.begin(), private_key.begin() + 8),
                wrapped.end())
                << "the wrapped form does not carry the key in the clear";

            // The length passed is the plain key's, 32 or 28, though the buffer holds the 32-byte
            // wrapped form.
            OrvoHalCryptoEcdsa* signer = orvo_hal_crypto_ecdsa_sign_init(
                OrvoHalCryptoEcdsaModeSha256, wrapped.data(), static_cast<uint32_t>(private_key.size()),
                OrvoHalCryptoWrappingModeOn);
            const std::vector<uint8_t> message = text("sample");
            // Eight bytes of 0xEE past the largest signature catch any write beyond the reported
            // length.
            uint8_t signature[ORVO_HAL_CRYPTO_ECDSA_SIGNATURE_MAX + 8];
            memset(signature, 0xEE, sizeof(signature));
            size_t length = 0;  // as the attestation signer passes it
            ASSERT_TRUE(orvo_hal_crypto_ecdsa_sign(
                signer, message.data(), static_cast<uint16_t>(message.size()), signature, &length));
            orvo_hal_crypto_ecdsa_deinit(signer);
            ASSERT_GT(length, 8u);
            EXPECT_LE(length, size_t{ORVO_HAL_CRYPTO_ECDSA_SIGNATURE_MAX});
            EXPECT_EQ(signature[0], 0x30) << "DER";
            // The short-form DER length is the total less its two header bytes, e.g. 70 for a
            // 72-byte signature.
            EXPECT_EQ(signature[1], length - 2);
            EXPECT_EQ(signature[length], 0xEE) << "nothing written past the signature";
            // Only the P-256 key has a published "sample" signature in this file.
            if (private_key.size() == 32) {
                // The processor's nonces are deterministic: the published signature, so the unwrapped key is
                // the original one.
                EXPECT_EQ(bytes(signature, length), der_signature(bytes(kP256SampleR), bytes(kP256SampleS)));
            }

            OrvoHalCryptoEcdsa* verifier = orvo_hal_crypto_ecdsa_verify_init(
                OrvoHalCryptoEcdsaModeSha256, public_key.data(), static_cast<uint32_t>(public_key.size()));
            std::vector<uint8_t> signed_message = message;
            EXPECT_TRUE(orvo_hal_crypto_ecdsa_verify(verifier, signed_message.data(),
                                                     static_cast<uint16_t>(signed_message.size()), signature,
                                                     static_cast<uint16_t>(length)));
            orvo_hal_crypto_ecdsa_deinit(verifier);
        }
    });
    expect_clean_end();
}

TEST_F(CryptoEngineTest, WrappedAesAndHmacKeysGiveThePlainKeysResults) {
    boot([&] {
        // "sixteen bytes.." is 15 characters plus the terminating zero, exactly one AES block.
        uint8_t block[16] = "sixteen bytes..";
        for (size_t key_size : {16, 24, 32}) {
            std::vector<uint8_t> key(key_size);
            // The bytes run 1, 8, 15, 22 and so on, so no two key bytes are equal.
            for (size_t i = 0; i < key_size; ++i)
                key[i] = static_cast<uint8_t>(i * 7 + 1);
            uint8_t plain_result[16], wrapped_result[16];
            OrvoHalCryptoAes* aes = orvo_hal_crypto_aes_init(OrvoHalCryptoAesModeECB, key.data(), key_size,
                                                             OrvoHalCryptoWrappingModeOff);
            ASSERT_TRUE(orvo_hal_crypto_aes_encrypt(aes, nullptr, block, 16, plain_result));
            orvo_hal_crypto_aes_deinit(aes);

            // AES-192 wraps to 32 bytes: all of them must reach the accelerator.
            std::vector<uint8_t> wrapped(32);
            // The wrapped bytes replace the plain key, while key_size still gives the plain
            // length.
            orvo_hal_crypto_wrap_key(static_cast<uint32_t>(key_size), key.data(), wrapped.data());
            aes = orvo_hal_crypto_aes_init(OrvoHalCryptoAesModeECB, wrapped.data(), key_size,
                                           OrvoHalCryptoWrappingModeOn);
            ASSERT_TRUE(orvo_hal_crypto_aes_encrypt(aes, nullptr, block, 16, wrapped_result));
            orvo_hal_crypto_aes_deinit(aes);
            EXPECT_EQ(bytes(wrapped_result, 16), bytes(plain_result, 16)) << "AES-" << key_size * 8;
        }

        // RFC 2202 test case 1 with its 20-byte key wrapped for HMAC-SHA-1.
        std::vector<uint8_t> key(20, 0x0b);
        // The 0xEE fill lets the check below see where the wrapped key ends.
        std::vector<uint8_t> wrapped(64, 0xEE);
        size_t wrapped_size = 0;
        orvo_hal_crypto_hmac_wrap_key(20, key.data(), OrvoHalCryptoHmacShaModeSha1, wrapped.data(),
                                      &wrapped_size);
        EXPECT_EQ(wrapped_size, 32u);
        EXPECT_EQ(wrapped[32], 0xEE) << "the wrapped key takes 32 bytes";
        OrvoHalCryptoHmac* hmac = orvo_hal_crypto_hmac_init(OrvoHalCryptoHmacShaModeSha1, wrapped.data(),
                                                            wrapped_size, OrvoHalCryptoWrappingModeOn);
        std::vector<uint8_t> message = text("Hi There");
        uint8_t digest[20];
        ASSERT_TRUE(orvo_hal_crypto_hmac_digest(hmac, message.data(), static_cast<uint16_t>(message.size()),
                                                digest, 20));
        orvo_hal_crypto_hmac_deinit(hmac);
        // The same RFC 2202 digest as in the plain HMAC test.
        EXPECT_EQ(bytes(digest, 20), bytes("b617318655057264e28bc0b6fb378c8ef146be00"));
    });
    expect_clean_end();
}

TEST_F(CryptoEngineTest, AcceleratorFailuresAreLoggedAndReturnedAsFalse) {
    boot([&] {
        // A point that is not on the curve.
        std::vector<uint8_t> public_key(65, 0x01);
        // Keeping the 04 prefix and 65 bytes passes verify_init's size check, so the failure comes
        // back from the accelerator instead of halting as the 33-byte key does in the misuse
        // cases.
        public_key[0] = 0x04;
        std::vector<uint8_t> message = text("sample");
        std::vector<uint8_t> signature = der_signature(bytes(kP256SampleR), bytes(kP256SampleS));
        OrvoHalCryptoEcdsa* ecdsa =
            orvo_hal_crypto_ecdsa_verify_init(OrvoHalCryptoEcdsaModeSha256, public_key.data(), 65);
        EXPECT_FALSE(orvo_hal_crypto_ecdsa_verify(ecdsa, message.data(), 6, signature.data(),
                                                  static_cast<uint16_t>(signature.size())));
        // A length the request's 8-bit field cannot carry is no signature, not a shorter one.
        std::vector<uint8_t> long_signature(256 + signature.size());
        // 256 + 72 = 328 bytes, whose low 8 bits are 72, the real signature's length, so a
        // cut-down length would point straight at the valid signature.
        std::copy(signature.begin(), signature.end(), long_signature.begin());
        EXPECT_FALSE(orvo_hal_crypto_ecdsa_verify(ecdsa, message.data(), 6, long_signature.data(),
                                                  static_cast<uint16_t>(long_signature.size())));
        orvo_hal_crypto_ecdsa_deinit(ecdsa);

        // An empty message is refused by the accelerator.
        std::vector<uint8_t> key(16, 1);
        // The context itself is valid; only the zero length below is refused.
        OrvoHalCryptoAes* aes =
            orvo_hal_crypto_aes_init(OrvoHalCryptoAesModeECB, key.data(), 16, OrvoHalCryptoWrappingModeOff);
        uint8_t block[16] = {};
        // A zero length is refused here with false, whereas a zero-length message to
        // orvo_hal_crypto_sha halts the chip in the misuse cases.
        EXPECT_FALSE(orvo_hal_crypto_aes_encrypt(aes, nullptr, block, 0, block));
        EXPECT_FALSE(orvo_hal_crypto_aes_decrypt(aes, nullptr, block, 0, block));
        orvo_hal_crypto_aes_deinit(aes);
    });
    expect_clean_end();
    EXPECT_THAT(log, HasSubstr("[E][Crypto] \x1b[0mFailed to verify data, Error Code : 0x00000021\r\n"));
    EXPECT_THAT(log, HasSubstr("[E][Crypto] \x1b[0mAES encryption failed, Error Code : 0x00000021\r\n"));
    EXPECT_THAT(log, HasSubstr("[E][Crypto] \x1b[0mAES decryption failed, Error Code : 0x00000021\r\n"));
}

// Calls that break the engine's rules halt the chip.
struct MisuseCase {
    // Each case names the call to run on the chip and the halt reason it must produce.
    const char* name;
    void (*call)();
    const char* halt_reason;
};

// gtest prints a case by this name in failure messages instead of its raw bytes.
void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class CryptoMisuseTest : public CryptoTest, public ::testing::WithParamInterface<MisuseCase> {};

// boot runs the call on the chip; the chip must halt, and its halt reason must match exactly.
TEST_P(CryptoMisuseTest, HaltsTheChip) {
    boot(GetParam().call);
    ASSERT_TRUE(halted());
    EXPECT_EQ(halt_reason(), GetParam().halt_reason);
}

// Each case's name field becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Engine, CryptoMisuseTest,
    ::testing::Values(MisuseCase{"CbcWithoutIv",
                                 [] {
                                     uint8_t key[16] = {}, block[16] = {};
                                     OrvoHalCryptoAes* aes = orvo_hal_crypto_aes_init(
                                         OrvoHalCryptoAesModeCBC, key, 16, OrvoHalCryptoWrappingModeOff);
                                     // CBC with a null IV halts on the check instead of returning
                                     // false.
                                     orvo_hal_crypto_aes_encrypt(aes, nullptr, block, 16, block);
                                 },
                                 "orvo_check failed"},
                      MisuseCase{"AesInputNotWholeBlocks",
                                 [] {
                                     uint8_t key[16] = {}, block[32] = {};
                                     OrvoHalCryptoAes* aes = orvo_hal_crypto_aes_init(
                                         OrvoHalCryptoAesModeECB, key, 16, OrvoHalCryptoWrappingModeOff);
                                     // Twenty bytes is not a whole number of 16-byte blocks.
                                     orvo_hal_crypto_aes_encrypt(aes, nullptr, block, 20, block);
                                 },
                                 "orvo_check failed"},
                      MisuseCase{"AesKeyOf20Bytes",
                                 [] {
                                     // Twenty is none of the AES key sizes 16, 24 and 32 used
                                     // above.
                                     uint8_t key[20] = {};
                                     orvo_hal_crypto_aes_init(OrvoHalCryptoAesModeECB, key, 20,
                                                              OrvoHalCryptoWrappingModeOff);
                                 },
                                 "orvo_check failed"},
                      MisuseCase{"Hmac384IntoThirtyTwoBytes",
                                 [] {
                                     uint8_t key[16] = {}, message[4] = {}, digest[48];
                                     OrvoHalCryptoHmac* hmac =
                                         orvo_hal_crypto_hmac_init(OrvoHalCryptoHmacShaModeSha384, key, 16,
                                                                   OrvoHalCryptoWrappingModeOff);
                                     // HMAC with SHA-384 yields 48 bytes, more than the 32 offered
                                     // here.
                                     orvo_hal_crypto_hmac_digest(hmac, message, 4, digest, 32);
                                 },
                                 "orvo_check failed"},
                      MisuseCase{"ShaOfNothing",
                                 [] {
                                     uint8_t message[1] = {}, digest[32];
                                     orvo_hal_crypto_sha(OrvoHalCryptoShaModeSha256, message, 0, digest, 32);
                                 },
                                 "orvo_check failed"},
                      MisuseCase{"SignKeyOf30Bytes",
                                 [] {
                                     uint8_t key[30] = {};
                                     // Thirty is neither 32 nor 28, the private key sizes used
                                     // above.
                                     orvo_hal_crypto_ecdsa_sign_init(OrvoHalCryptoEcdsaModeSha256, key, 30,
                                                                     OrvoHalCryptoWrappingModeOff);
                                 },
                                 "Invalid key size"},
                      MisuseCase{"VerifyCompressedKey",
                                 [] {
                                     uint8_t key[33] = {};
                                     // Thirty-three bytes is the compressed point form; the public
                                     // keys accepted above are uncompressed, 65 or 57 bytes.
                                     orvo_hal_crypto_ecdsa_verify_init(OrvoHalCryptoEcdsaModeSha256, key, 33);
                                 },
                                 "Invalid key size"},
                      MisuseCase{"WrapOfAnEmptyKey",
                                 [] {
                                     uint8_t key[1] = {}, wrapped[16];
                                     // A zero-length key halts with "Fatal Error", not with the
                                     // check message of the other cases.
                                     orvo_hal_crypto_wrap_key(0, key, wrapped);
                                 },
                                 "Fatal Error"}),
    [](const auto& info) { return std::string(info.param.name); });
