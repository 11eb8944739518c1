// The crypto back end against published vectors (FIPS 180-2, RFC 5869, RFC 3610, RFC 6979, NIST CAVS ECDH),
// PBKDF2 against OpenSSL, and the argument rules, on the booted Kernel (Mbed TLS allocates from its heap and
// keys draw on the chip's random generator).
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "crypto/CHIPCryptoPAL.h"
#include "kernel_fixture.h"
#include "orvo_hal_random.h"

namespace {

using namespace chip::Crypto;
using Bytes = std::vector<uint8_t>;

// Reads the text two characters at a time as one base-16 byte, so an odd trailing character is
// dropped: "0a1" gives {0x0a}. std::stoul throws on a pair that is not hexadecimal, which fails
// the test instead of returning a wrong byte.
Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Both ends are included, so range(0x00, 0x0c) gives 13 bytes. The counter is an int so that a
// last value of 0xFF still ends the loop; a uint8_t counter would wrap to 0 and never pass it.
Bytes range(uint8_t first, uint8_t last) {
    Bytes out;
    for (int b = first; b <= last; ++b)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

// Each test hands its body to run(), which boots the Kernel and runs the body inside it, then
// checks the end of the run after boot returns.
class CryptoTest : public test::KernelTest {
  protected:
    void run(std::function<void()> body) {
        boot([body] {
            // The random generator is started before the body because key generation and
            // DRBG_get_bytes draw on it.
            orvo_hal_random_init();
            body();
        });
        expect_clean_end();
    }
};

// The streamed half takes a digest of "ab" partway through, then adds "c". The final digest still
// equals the one-shot digest of "abc", so GetDigest must leave the stream open for more data.
TEST_F(CryptoTest, Sha256OfAbcIsThePublishedVectorWholeAndStreamed) {
    run([] {
        uint8_t digest[32];
        ASSERT_EQ(Hash_SHA256(reinterpret_cast<const uint8_t*>("abc"), 3, digest), CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(digest, digest + 32),
                  hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

        Hash_SHA256_stream stream;
        ASSERT_EQ(stream.Begin(), CHIP_NO_ERROR);
        ASSERT_EQ(stream.AddData(chip::ByteSpan(reinterpret_cast<const uint8_t*>("ab"), 2)), CHIP_NO_ERROR);
        // The buffer is larger than a digest, so the test can check that GetDigest shrinks the
        // span to exactly 32 bytes.
        uint8_t partial[40];
        chip::MutableByteSpan partial_span(partial);
        ASSERT_EQ(stream.GetDigest(partial_span), CHIP_NO_ERROR);
        EXPECT_EQ(partial_span.size(), 32u);
        ASSERT_EQ(stream.AddData(chip::ByteSpan(reinterpret_cast<const uint8_t*>("c"), 1)), CHIP_NO_ERROR);
        // 31 bytes is one short of a SHA-256 digest. After this refused Finish, the stream still
        // finishes correctly into a full buffer, so a refusal must not consume the stream.
        uint8_t small[31];
        chip::MutableByteSpan small_span(small);
        EXPECT_EQ(stream.Finish(small_span), CHIP_ERROR_BUFFER_TOO_SMALL);
        chip::MutableByteSpan full(digest);
        ASSERT_EQ(stream.Finish(full), CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(digest, digest + 32),
                  hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    });
}

TEST_F(CryptoTest, HkdfGivesRfc5869TestCaseOneAndRefusesEmptyInputs) {
    run([] {
        // RFC 5869 test case 1: a 22-byte IKM of 0x0b, a 13-byte salt 0x00..0x0c, a 10-byte info
        // 0xf0..0xf9 and a 42-byte output.
        const Bytes ikm(22, 0x0b), salt = range(0x00, 0x0c), info = range(0xf0, 0xf9);
        Bytes okm(42);
        HKDF_sha hkdf;
        ASSERT_EQ(hkdf.HKDF_SHA256(ikm.data(), ikm.size(), salt.data(), salt.size(), info.data(), info.size(),
                                   okm.data(), okm.size()),
                  CHIP_NO_ERROR);
        EXPECT_EQ(
            okm, hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
        // An IKM length of zero is refused even though the pointer is valid.
        EXPECT_EQ(hkdf.HKDF_SHA256(ikm.data(), 0, salt.data(), salt.size(), info.data(), info.size(),
                                   okm.data(), 42),
                  CHIP_ERROR_INVALID_ARGUMENT);
        // A null salt is refused when a length is given, but accepted with length 0 on the next
        // call, which is how HKDF runs without a salt.
        EXPECT_EQ(hkdf.HKDF_SHA256(ikm.data(), 22, nullptr, 13, info.data(), info.size(), okm.data(), 42),
                  CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(hkdf.HKDF_SHA256(ikm.data(), 22, nullptr, 0, info.data(), info.size(), okm.data(), 42),
                  CHIP_NO_ERROR);
    });
}

TEST_F(CryptoTest, Pbkdf2MatchesOpenSslAndKeepsTheSaltBetween16And32Bytes) {
    // The body lambda captures nothing, so the values it shares with the OpenSSL check after run()
    // are static. The comparison with OpenSSL runs on the host after the Kernel has ended.
    static Bytes ours;
    static const std::string password = "passwd";
    static const Bytes salt = hex("53504b453250204b65792053616c7431");  // 16 bytes
    run([] {
        PBKDF2_sha256 pbkdf2;
        ours.assign(64, 0);
        const auto* pw = reinterpret_cast<const uint8_t*>(password.data());
        ASSERT_EQ(pbkdf2.pbkdf2_sha256(pw, password.size(), salt.data(), salt.size(), 1000, 64, ours.data()),
                  CHIP_NO_ERROR);
        // These cases probe the salt bounds. 15 and 33 bytes lie just outside the 16..32 range and
        // are refused; 32 is accepted. A zero password length or a zero key length is also
        // refused.
        const Bytes salt15(15, 1), salt33(33, 1), salt32(32, 1);
        uint8_t out[32];
        EXPECT_EQ(pbkdf2.pbkdf2_sha256(pw, 6, salt15.data(), 15, 1, 32, out), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(pbkdf2.pbkdf2_sha256(pw, 6, salt33.data(), 33, 1, 32, out), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(pbkdf2.pbkdf2_sha256(pw, 6, salt32.data(), 32, 1, 32, out), CHIP_NO_ERROR);
        EXPECT_EQ(pbkdf2.pbkdf2_sha256(pw, 0, salt32.data(), 32, 1, 32, out), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(pbkdf2.pbkdf2_sha256(pw, 6, salt32.data(), 32, 1, 0, out), CHIP_ERROR_INVALID_ARGUMENT);
    });
    // PKCS5_PBKDF2_HMAC returns 1 on success. Its 64-byte output must match ours byte for byte,
    // for the same password, salt and 1000 iterations.
    Bytes reference(64);
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt.data(), int(salt.size()), 1000,
                                EVP_sha256(), 64, reference.data()),
              1);
    EXPECT_EQ(ours, reference);
}

TEST_F(CryptoTest, AesCcmGivesRfc3610PacketOneAndRefusesBadTagsAndDamage) {
    run([] {
        Aes128KeyHandle key;
        // RFC 3610 packet vector 1: key C0..CF, a 13-byte nonce, 8 bytes of associated data, 23
        // plaintext bytes 0x08..0x1e and an 8-byte tag.
        const Bytes raw_key = range(0xC0, 0xCF);
        std::copy(raw_key.begin(), raw_key.end(), key.AsMutable());
        const Bytes nonce = hex("00000003020100a0a1a2a3a4a5"), aad = range(0x00, 0x07),
                    plain = range(0x08, 0x1e);
        Bytes cipher(plain.size()), tag(8);
        ASSERT_EQ(AES_CCM_encrypt(plain.data(), plain.size(), aad.data(), aad.size(), key, nonce.data(),
                                  nonce.size(), cipher.data(), tag.data(), tag.size()),
                  CHIP_NO_ERROR);
        EXPECT_EQ(cipher, hex("588c979a61c663d2f066d0c2c0f989806d5f6b61dac384"));
        EXPECT_EQ(tag, hex("17e8d12cfdf926e0"));

        Bytes back(plain.size());
        ASSERT_EQ(AES_CCM_decrypt(cipher.data(), cipher.size(), aad.data(), aad.size(), tag.data(),
                                  tag.size(), key, nonce.data(), nonce.size(), back.data()),
                  CHIP_NO_ERROR);
        EXPECT_EQ(back, plain);
        // Flipping one tag bit makes decryption fail with CHIP_ERROR_INTERNAL rather than return
        // the plaintext.
        tag[3] ^= 1;
        EXPECT_EQ(AES_CCM_decrypt(cipher.data(), cipher.size(), aad.data(), aad.size(), tag.data(),
                                  tag.size(), key, nonce.data(), nonce.size(), back.data()),
                  CHIP_ERROR_INTERNAL);
        // This back end refuses a 10-byte tag, and the next call refuses a zero-length nonce.
        Bytes tag10(10);
        EXPECT_EQ(AES_CCM_encrypt(plain.data(), plain.size(), aad.data(), aad.size(), key, nonce.data(),
                                  nonce.size(), cipher.data(), tag10.data(), tag10.size()),
                  CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(AES_CCM_encrypt(plain.data(), plain.size(), aad.data(), aad.size(), key, nonce.data(), 0,
                                  cipher.data(), tag.data(), 8),
                  CHIP_ERROR_INVALID_ARGUMENT);
    });
}

// RFC 6979 A.2.5: the P-256 key and its SHA-256 signature of "sample".
P256PublicKey rfc6979_key() {
    // A 65-byte uncompressed point: the 0x04 prefix, then 32 bytes of X and 32 bytes of Y.
    const Bytes point =
        hex("04"
            "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
            "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
    return P256PublicKey(chip::ByteSpan(point.data(), point.size()));
}

// Copies a raw r-then-s signature into the signature buffer and sets its length. EXPECT is used
// rather than ASSERT so that a failed SetLength is reported while the helper still returns.
P256ECDSASignature signature_of(const Bytes& raw) {
    P256ECDSASignature signature;
    std::copy(raw.begin(), raw.end(), signature.Bytes());
    EXPECT_EQ(signature.SetLength(raw.size()), CHIP_NO_ERROR);
    return signature;
}

TEST_F(CryptoTest, EcdsaVerifiesTheRfc6979SignatureAndRefusesAChangedBit) {
    run([] {
        const P256PublicKey key = rfc6979_key();
        Bytes raw =
            hex("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
                "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
        const auto* sample = reinterpret_cast<const uint8_t*>("sample");
        EXPECT_EQ(key.ECDSA_validate_msg_signature(sample, 6, signature_of(raw)), CHIP_NO_ERROR);
        // Byte 40 lies in s (bytes 32..63), so one bit of s changes and the signature no longer
        // verifies.
        raw[40] ^= 0x10;
        EXPECT_EQ(key.ECDSA_validate_msg_signature(sample, 6, signature_of(raw)),
                  CHIP_ERROR_INVALID_SIGNATURE);
        // The damaged signature here yields CHIP_ERROR_INVALID_ARGUMENT, not
        // CHIP_ERROR_INVALID_SIGNATURE. This shows that a zero-length message is rejected before
        // any verification takes place.
        EXPECT_EQ(key.ECDSA_validate_msg_signature(sample, 0, signature_of(raw)),
                  CHIP_ERROR_INVALID_ARGUMENT);
        // A 31-byte hash is one short of a SHA-256 digest and is refused as an argument.
        uint8_t hash[31] = {};
        EXPECT_EQ(key.ECDSA_validate_hash_signature(hash, sizeof hash, signature_of(raw)),
                  CHIP_ERROR_INVALID_ARGUMENT);
        // A signature longer than its buffer is refused, never cut short.
        P256ECDSASignature signature;
        EXPECT_EQ(signature.SetLength(65), CHIP_ERROR_INVALID_ARGUMENT);
    });
}

TEST_F(CryptoTest, ASerialisedKeyPairSignsWhatItsPublicKeyVerifies) {
    run([] {
        P256Keypair keypair;
        const auto* message = reinterpret_cast<const uint8_t*>("operational");
        P256ECDSASignature signature;
        // Signing before Initialize is refused as uninitialised.
        EXPECT_EQ(keypair.ECDSA_sign_msg(message, 11, signature), CHIP_ERROR_UNINITIALIZED);
        ASSERT_EQ(keypair.Initialize(ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        // The 0x04 prefix shows the public key is held in uncompressed form.
        EXPECT_EQ(keypair.Pubkey().ConstBytes()[0], 0x04);

        P256SerializedKeypair serialized;
        ASSERT_EQ(keypair.Serialize(serialized), CHIP_NO_ERROR);
        // 97 bytes is the 65-byte public point followed by the 32-byte private scalar.
        ASSERT_EQ(serialized.Length(), 97u);
        P256Keypair restored;
        ASSERT_EQ(restored.Deserialize(serialized), CHIP_NO_ERROR);
        ASSERT_EQ(restored.ECDSA_sign_msg(message, 11, signature), CHIP_NO_ERROR);
        EXPECT_EQ(signature.Length(), 64u);
        // The original key pair's public key verifies a signature made by the restored pair, so
        // Deserialize recovered the same private key.
        EXPECT_EQ(keypair.Pubkey().ECDSA_validate_msg_signature(message, 11, signature), CHIP_NO_ERROR);
        EXPECT_EQ(restored.ECDSA_sign_msg(message, 0, signature), CHIP_ERROR_INVALID_ARGUMENT);

        // A serialised pair cut to 96 bytes is refused instead of being read short.
        ASSERT_EQ(serialized.SetLength(96), CHIP_NO_ERROR);
        EXPECT_EQ(restored.Deserialize(serialized), CHIP_ERROR_INVALID_ARGUMENT);
    });
}

TEST_F(CryptoTest, EcdhGivesTheNistVectorAgreesBetweenFreshPairsAndRefusesAPointOffTheCurve) {
    run([] {
        // NIST CAVS ECDH P-256, first case: our key (d, Q) and the peer's point.
        P256SerializedKeypair serialized;
        // The layout follows the serialised form: the 65-byte point Q, then the 32-byte scalar d,
        // which makes 97 bytes.
        const Bytes ours =
            hex("04"
                "ead218590119e8876b29146ff89ca61770c4edbbf97d38ce385ed281d8a6b230"
                "28af61281fd35e2fa7002523acc85a429cb06ee6648325389f59edfce1405141"
                "7d7dc5f71eb29ddaf80d6214632eeae03d9058af1fb6d22ed80badb62bc1a534");
        std::copy(ours.begin(), ours.end(), serialized.Bytes());
        ASSERT_EQ(serialized.SetLength(97), CHIP_NO_ERROR);
        P256Keypair keypair;
        ASSERT_EQ(keypair.Deserialize(serialized), CHIP_NO_ERROR);
        Bytes peer_point =
            hex("04"
                "700c48f77f56584c5cc632ca65640db91b6bacce3a4df6b42ce7cc838833d287"
                "db71e509e3fd9b060ddb20ba5c51dcc5948d46fbf640dfe0441782cab85fa4ac");
        P256ECDHDerivedSecret secret;
        ASSERT_EQ(keypair.ECDH_derive_secret(P256PublicKey(chip::ByteSpan(peer_point.data(), 65)), secret),
                  CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(secret.ConstBytes(), secret.ConstBytes() + secret.Length()),
                  hex("46fc62106420ff012e54a434fbdd2d25ccc5852060561e68040dd7778997bd7b"));

        peer_point[64] ^= 1;  // no longer on the curve
        EXPECT_EQ(keypair.ECDH_derive_secret(P256PublicKey(chip::ByteSpan(peer_point.data(), 65)), secret),
                  CHIP_ERROR_INVALID_ARGUMENT);

        // Two fresh pairs each derive a secret from the other's public key. Both results must be
        // the same 32 bytes.
        P256Keypair a, b;
        ASSERT_EQ(a.Initialize(ECPKeyTarget::ECDH), CHIP_NO_ERROR);
        ASSERT_EQ(b.Initialize(ECPKeyTarget::ECDH), CHIP_NO_ERROR);
        P256ECDHDerivedSecret ab, ba;
        ASSERT_EQ(a.ECDH_derive_secret(b.Pubkey(), ab), CHIP_NO_ERROR);
        ASSERT_EQ(b.ECDH_derive_secret(a.Pubkey(), ba), CHIP_NO_ERROR);
        EXPECT_EQ(ab.Length(), 32u);
        EXPECT_EQ(Bytes(ab.ConstBytes(), ab.ConstBytes() + 32), Bytes(ba.ConstBytes(), ba.ConstBytes() + 32));
    });
}

// Whether `openssl req -verify` accepts the DER request (its signature checks with its own public key).
bool openssl_verifies(const Bytes& der) {
    // mkstemp replaces the X characters with a unique name and opens the file. The file is removed
    // after the check on every path once it has been created.
    char path[] = "/tmp/csr_test_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    const bool written = write(fd, der.data(), der.size()) == static_cast<ssize_t>(der.size());
    close(fd);
    // OpenSSL 3.0 exits 0 whether the signature checks or not: its verdict is in what it prints.
    const std::string command = std::string("openssl req -inform DER -in ") + path + " -verify -noout 2>&1";
    std::string output;
    // If the write was short, OpenSSL is never run and the empty output gives false.
    if (FILE* pipe = written ? popen(command.c_str(), "r") : nullptr) {
        char chunk[256];
        while (fgets(chunk, sizeof chunk, pipe) != nullptr)
            output += chunk;
        pclose(pipe);
    }
    unlink(path);
    return output.find("verify OK") != std::string::npos;
}

// The uncompressed public key the request carries, read by OpenSSL.
Bytes requested_public_key(const Bytes& der) {
    // d2i_X509_REQ moves the cursor past what it parses. If parsing fails, the result is empty,
    // and empty matches no public key.
    const unsigned char* cursor = der.data();
    X509_REQ* request = d2i_X509_REQ(nullptr, &cursor, static_cast<long>(der.size()));
    if (request == nullptr) return {};
    Bytes key;
    unsigned char* encoded = nullptr;
    // For an EC key, this gives the encoded point, which is compared with the 65-byte uncompressed
    // key. A length of 0 leaves the result empty.
    const size_t length = EVP_PKEY_get1_encoded_public_key(X509_REQ_get0_pubkey(request), &encoded);
    if (length > 0) key.assign(encoded, encoded + length);
    OPENSSL_free(encoded);
    X509_REQ_free(request);
    return key;
}

TEST_F(CryptoTest, CertificateSigningRequestsVerifyWithOpenSslAndCarryTheKey) {
    run([] {
        // Several keys, so that signatures with and without a leading one bit or zero byte are encoded.
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(round);
            P256Keypair keypair;
            ASSERT_EQ(keypair.Initialize(ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
            // length goes in as the buffer size and comes back as the size of the request written,
            // which the vector is then trimmed to.
            Bytes csr(kMIN_CSR_Buffer_Size);
            size_t length = csr.size();
            ASSERT_EQ(keypair.NewCertificateSigningRequest(csr.data(), length), CHIP_NO_ERROR);
            csr.resize(length);
            EXPECT_TRUE(openssl_verifies(csr));
            EXPECT_EQ(
                requested_public_key(csr),
                Bytes(keypair.Pubkey().ConstBytes(), keypair.Pubkey().ConstBytes() + kP256_PublicKey_Length));
            if (round == 0) {
                Bytes damaged = csr;
                damaged[damaged.size() - 1] ^= 0x01;  // the signature's last byte
                EXPECT_FALSE(openssl_verifies(damaged));

                // One byte less than the request just written must be refused as too small. The
                // call reuses the same buffer, which holds at least that many bytes.
                size_t short_length = length - 1;
                EXPECT_EQ(keypair.NewCertificateSigningRequest(csr.data(), short_length),
                          CHIP_ERROR_BUFFER_TOO_SMALL);
            }
        }
        // A pair that was never initialised cannot make a request.
        P256Keypair empty;
        uint8_t csr[kMIN_CSR_Buffer_Size];
        size_t length = sizeof csr;
        EXPECT_EQ(empty.NewCertificateSigningRequest(csr, length), CHIP_ERROR_UNINITIALIZED);
    });
}

TEST_F(CryptoTest, RandomBytesNeedABufferAndALength) {
    run([] {
        uint8_t first[16] = {}, second[16] = {};
        // A null buffer and a zero length are each refused.
        EXPECT_EQ(DRBG_get_bytes(nullptr, 4), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(DRBG_get_bytes(first, 0), CHIP_ERROR_INVALID_ARGUMENT);
        ASSERT_EQ(DRBG_get_bytes(first, sizeof first), CHIP_NO_ERROR);
        ASSERT_EQ(DRBG_get_bytes(second, sizeof second), CHIP_NO_ERROR);
        // Two 16-byte draws that were equal would point to a generator that is not advancing.
        EXPECT_NE(Bytes(first, first + 16), Bytes(second, second + 16));
        // Constant-time comparison reports a buffer equal to itself and different from the second
        // draw.
        EXPECT_TRUE(IsBufferContentEqualConstantTime(first, first, 16));
        EXPECT_FALSE(IsBufferContentEqualConstantTime(first, second, 16));
    });
}

}  // namespace
