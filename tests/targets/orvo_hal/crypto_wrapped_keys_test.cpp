// PSA keys in the network processor's location: imported wrapped, signing ready hashes on the processor, and
// the signatures checked against the plain key's public key with the library's own (software) verification.
#include <cstring>
#include <string>
#include <vector>

#include "crypto_fixture.h"
#include "orvo_hal_crypto.h"
#include "orvo_hal_crypto_wrapped_keys.h"

using test::bytes;
using test::CryptoTest;
using ::testing::HasSubstr;

namespace {

// Fixture whose only addition is start(); the test bodies call it first inside boot().
class WrappedKeysTest : public CryptoTest {
  protected:
    // Registers the driver and starts the library, as the firmware does at start-up.
    static void start() {
        // The driver is registered before psa_crypto_init, and a later call to the same function
        // returns PSA_ERROR_ALREADY_EXISTS. A failed ASSERT in this void helper returns only from
        // start(), so the test body still runs.
        ASSERT_EQ(orvo_hal_crypto_wrapped_keys_register(), PSA_SUCCESS);
        ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS);
    }
};

// The key pairs of the deterministic ECDSA examples (RFC 6979, A.2.4 and A.2.5).
const char* const kP256Private = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
// Uncompressed points, 0x04 then X then Y: 1 + 2 × 32 = 65 bytes for P-256 and 1 + 2 × 28 = 57 for
// P-224. So the 65-byte export buffer in the first test fits both curves.
const char* const kP256Public =
    "04 60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
    "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";
const char* const kP224Private = "F220266E1105BFE3083E03EC7A3A654651F45E37167E88600BF257C1";
const char* const kP224Public =
    "04 00CF08DA5AD719E42707FA431292DEA11244D64FC51610D94B130D6C"
    "EEAB6F3DEBE455E3DBF85416F7030CBD94F34F2D6F232C69F3C1385A";
// RFC 6979 A.2.5: P-256, message "sample", SHA-256 (r then s).
const char* const kP256SampleSignature =
    "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716"
    "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8";

// The wrapped form is always 32 bytes, even for the 28-byte P-224 key. The wrap call's result is
// not read: only the imports that follow show whether wrapping worked.
std::vector<uint8_t> wrapped_form(const char* private_key) {
    std::vector<uint8_t> plain = bytes(private_key);
    std::vector<uint8_t> wrapped(32);
    orvo_hal_crypto_wrap_key(static_cast<uint32_t>(plain.size()), plain.data(), wrapped.data());
    return wrapped;
}

// The bits must be given because the 32 wrapped bytes do not tell P-224 from P-256. EXPORT is
// among the usage flags, so a refused psa_export_key comes from the location and not from a
// missing flag.
psa_key_attributes_t wrapped_attributes(size_t bits, psa_algorithm_t alg) {
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attributes, bits);
    psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_SIGN_MESSAGE |
                                             PSA_KEY_USAGE_VERIFY_HASH | PSA_KEY_USAGE_EXPORT);
    psa_set_key_algorithm(&attributes, alg);
    psa_set_key_lifetime(&attributes, ORVO_HAL_CRYPTO_WRAPPED_KEY_LIFETIME);
    return attributes;
}

// The status is an optional out-parameter, so callers that expect a failure can check it and drop
// the returned id.
psa_key_id_t import_wrapped(const std::vector<uint8_t>& wrapped, size_t bits, psa_algorithm_t alg,
                            psa_status_t* status = nullptr) {
    const psa_key_attributes_t attributes = wrapped_attributes(bits, alg);
    psa_key_id_t id = 0;
    const psa_status_t result = psa_import_key(&attributes, wrapped.data(), wrapped.size(), &id);
    if (status) *status = result;
    return id;
}

// Verifies in software with the public key, as any peer holding it would.
psa_status_t verify(const char* public_key, psa_algorithm_t alg, const uint8_t* hash, size_t hash_length,
                    const std::vector<uint8_t>& signature) {
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_PUBLIC_KEY(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_VERIFY_HASH);
    psa_set_key_algorithm(&attributes, alg);
    const std::vector<uint8_t> point = bytes(public_key);
    psa_key_id_t id = 0;
    psa_status_t status = psa_import_key(&attributes, point.data(), point.size(), &id);
    if (status != PSA_SUCCESS) return status;
    status = psa_verify_hash(id, alg, hash, hash_length, signature.data(), signature.size());
    psa_destroy_key(id);
    return status;
}

// The buffer is PSA_HASH_LENGTH long: 32 bytes for SHA-256, 48 for SHA-384 and 64 for SHA-512.
// EXPECT_EQ is used because gtest's ASSERT macros cannot return from a function that returns a
// value.
std::vector<uint8_t> hash_of(psa_algorithm_t hash_alg, const std::string& message) {
    std::vector<uint8_t> hash(PSA_HASH_LENGTH(hash_alg));
    size_t length = 0;
    EXPECT_EQ(psa_hash_compute(hash_alg, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                               hash.data(), hash.size(), &length),
              PSA_SUCCESS);
    return hash;
}

}  // namespace

// Four cases: each curve with a hash as long as its order and one longer (SHA-384 for P-256,
// SHA-512 for P-224). In the longer cases ECDSA truncates the hash, and the processor and the
// software verifier must agree on that.
TEST_F(WrappedKeysTest, SignaturesOfAWrappedKeyVerifyWithItsPublicKey) {
    struct Case {
        const char* name;
        const char* private_key;
        const char* public_key;
        size_t bits;
        psa_algorithm_t hash;
    };
    boot([&] {
        start();
        for (const Case& c : {Case{"P-256 SHA-256", kP256Private, kP256Public, 256, PSA_ALG_SHA_256},
                              Case{"P-256 SHA-384", kP256Private, kP256Public, 256, PSA_ALG_SHA_384},
                              Case{"P-224 SHA-256", kP224Private, kP224Public, 224, PSA_ALG_SHA_256},
                              Case{"P-224 SHA-512", kP224Private, kP224Public, 224, PSA_ALG_SHA_512}}) {
            // Tags every failure in this iteration with the case's name, since all four cases
            // share the same assertions.
            SCOPED_TRACE(c.name);
            const psa_algorithm_t alg = PSA_ALG_ECDSA(c.hash);
            psa_status_t status = PSA_ERROR_GENERIC_ERROR;
            const psa_key_id_t id = import_wrapped(wrapped_form(c.private_key), c.bits, alg, &status);
            ASSERT_EQ(status, PSA_SUCCESS);
            psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
            ASSERT_EQ(psa_get_key_attributes(id, &attributes), PSA_SUCCESS);
            EXPECT_EQ(psa_get_key_bits(&attributes), c.bits);
            EXPECT_EQ(psa_get_key_lifetime(&attributes), 0x00000100u);
            // The processor derives the public key of the wrapped key: the plain key's.
            std::vector<uint8_t> public_key(65);
            // A P-256 export fills all 65 bytes; a P-224 export gives 57, and the resize trims the
            // rest before comparing with the plain key's point.
            size_t public_length = 0;
            ASSERT_EQ(psa_export_public_key(id, public_key.data(), public_key.size(), &public_length),
                      PSA_SUCCESS);
            public_key.resize(public_length);
            EXPECT_EQ(public_key, bytes(c.public_key));

            const std::vector<uint8_t> hash = hash_of(c.hash, "sample");
            // The buffer is sized for the largest signature, then resized to the length written,
            // so the comparisons and the bit flip below see only r and s.
            std::vector<uint8_t> signature(PSA_SIGNATURE_MAX_SIZE);
            size_t length = 0;
            ASSERT_EQ(
                psa_sign_hash(id, alg, hash.data(), hash.size(), signature.data(), signature.size(), &length),
                PSA_SUCCESS);
            // 2 × 256 / 8 = 64 bytes for P-256 and 2 × 224 / 8 = 56 for P-224.
            EXPECT_EQ(length, 2 * c.bits / 8) << "r then s, each the curve's size";
            signature.resize(length);
            EXPECT_EQ(verify(c.public_key, alg, hash.data(), hash.size(), signature), PSA_SUCCESS);
            // Only this case has a published signature to compare against; the others are checked
            // by verification alone.
            if (c.bits == 256 && c.hash == PSA_ALG_SHA_256) {
                // The processor's nonces are deterministic: the published signature, so the processor used
                // the original key.
                EXPECT_EQ(signature, bytes(kP256SampleSignature));
            }
            // The wrapped key verifies its own signatures too.
            EXPECT_EQ(psa_verify_hash(id, alg, hash.data(), hash.size(), signature.data(), signature.size()),
                      PSA_SUCCESS);
            // Flips the lowest bit of the last byte of s. Both the software check and the wrapped
            // key must then reject the signature.
            signature.back() ^= 0x01;
            EXPECT_EQ(verify(c.public_key, alg, hash.data(), hash.size(), signature),
                      PSA_ERROR_INVALID_SIGNATURE);
            EXPECT_EQ(psa_verify_hash(id, alg, hash.data(), hash.size(), signature.data(), signature.size()),
                      PSA_ERROR_INVALID_SIGNATURE);

            // Signing a message: the library hashes it, the processor signs the hash.
            std::vector<uint8_t> message_signature(PSA_SIGNATURE_MAX_SIZE);
            // The result is verified against the hash from hash_of, so the library's hashing of
            // the message must match it exactly.
            const std::string message = "sample";
            ASSERT_EQ(
                psa_sign_message(id, alg, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                                 message_signature.data(), message_signature.size(), &length),
                PSA_SUCCESS);
            message_signature.resize(length);
            EXPECT_EQ(verify(c.public_key, alg, hash.data(), hash.size(), message_signature), PSA_SUCCESS);
            // Destroying the key frees its slot before the next case imports another.
            EXPECT_EQ(psa_destroy_key(id), PSA_SUCCESS);
        }
    });
    expect_clean_end();
}

// Each refusal is checked by status only, and then every slot is filled, freed and refilled. A
// destroyed id is then checked to no longer sign.
TEST_F(WrappedKeysTest, RefusesWhatTheLocationCannotHold) {
    boot([&] {
        start();
        const std::vector<uint8_t> wrapped = wrapped_form(kP256Private);
        const psa_algorithm_t alg = PSA_ALG_ECDSA(PSA_ALG_SHA_256);
        psa_key_id_t id = 0;

        // A persistent key would outlive the wrapped bytes held in RAM.
        psa_key_attributes_t attributes = wrapped_attributes(256, alg);
        // Key id 7 with default persistence in the wrapped location is refused as NOT_SUPPORTED.
        psa_set_key_id(&attributes, 7);
        psa_set_key_lifetime(&attributes,
                             PSA_KEY_LIFETIME_FROM_PERSISTENCE_AND_LOCATION(
                                 PSA_KEY_PERSISTENCE_DEFAULT, ORVO_HAL_CRYPTO_WRAPPED_KEY_LOCATION));
        EXPECT_EQ(psa_import_key(&attributes, wrapped.data(), wrapped.size(), &id), PSA_ERROR_NOT_SUPPORTED);
        // Nor does any other key persist: the library's storage keeps its own records only (the library
        // reports its storage's refusal as invalid data).
        attributes = wrapped_attributes(256, alg);
        psa_set_key_id(&attributes, 7);
        psa_set_key_lifetime(&attributes, PSA_KEY_LIFETIME_PERSISTENT);
        const std::vector<uint8_t> plain = bytes(kP256Private);
        EXPECT_EQ(psa_import_key(&attributes, plain.data(), plain.size(), &id), PSA_ERROR_DATA_INVALID);
        // The refused import must not leave a key 7 behind.
        EXPECT_NE(psa_get_key_attributes(7, &attributes), PSA_SUCCESS);

        psa_status_t status = PSA_SUCCESS;
        // 31 bytes, one short of the wrapped size.
        import_wrapped({wrapped.begin(), wrapped.end() - 1}, 256, alg, &status);
        EXPECT_EQ(status, PSA_ERROR_INVALID_ARGUMENT) << "a wrapped key is 32 bytes";
        // Zero bits leaves the curve unknown.
        import_wrapped(wrapped, 0, alg, &status);
        EXPECT_EQ(status, PSA_ERROR_INVALID_ARGUMENT) << "the curve cannot be told from the wrapped bytes";
        attributes = wrapped_attributes(256, alg);
        // Only ECC key pairs are accepted at the wrapped location; an AES type is refused as
        // NOT_SUPPORTED.
        psa_set_key_type(&attributes, PSA_KEY_TYPE_AES);
        EXPECT_EQ(psa_import_key(&attributes, wrapped.data(), wrapped.size(), &id), PSA_ERROR_NOT_SUPPORTED);

        // Every slot taken: the next import is refused, and a destroyed key frees its slot.
        std::vector<psa_key_id_t> ids;
        // Fills every slot with the same wrapped key; each import gets a distinct id.
        for (int i = 0; i < ORVO_HAL_CRYPTO_WRAPPED_KEY_SLOTS; i++) {
            ids.push_back(import_wrapped(wrapped, 256, alg, &status));
            ASSERT_EQ(status, PSA_SUCCESS);
        }
        import_wrapped(wrapped, 256, alg, &status);
        EXPECT_EQ(status, PSA_ERROR_INSUFFICIENT_MEMORY);
        EXPECT_EQ(psa_destroy_key(ids[1]), PSA_SUCCESS);
        // The new id replaces ids[1], so the final loop destroys each live key exactly once.
        ids[1] = import_wrapped(wrapped, 256, alg, &status);
        EXPECT_EQ(status, PSA_SUCCESS);

        // The plain key never leaves the processor, even from a key that may be exported.
        uint8_t out[65];
        // out holds 65 bytes, so the public-key export with a length of 64 is one byte short of a
        // P-256 point.
        size_t length = 0;
        EXPECT_EQ(psa_export_key(ids[0], out, sizeof(out), &length), PSA_ERROR_NOT_SUPPORTED);
        EXPECT_EQ(psa_export_public_key(ids[0], out, 64, &length), PSA_ERROR_BUFFER_TOO_SMALL);

        // A signature room short of r and s, and a hash of the wrong length.
        const std::vector<uint8_t> hash = hash_of(PSA_ALG_SHA_256, "sample");
        // 63 bytes is one short of r and s for P-256. 31 bytes is one short of a SHA-256 hash. A
        // 63-byte signature cannot verify whatever its contents.
        uint8_t signature[64];
        EXPECT_EQ(psa_sign_hash(ids[0], alg, hash.data(), hash.size(), signature, 63, &length),
                  PSA_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(psa_sign_hash(ids[0], alg, hash.data(), 31, signature, sizeof(signature), &length),
                  PSA_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(psa_verify_hash(ids[0], alg, hash.data(), hash.size(), signature, 63),
                  PSA_ERROR_INVALID_SIGNATURE);
        for (psa_key_id_t key : ids)
            EXPECT_EQ(psa_destroy_key(key), PSA_SUCCESS);
        // ids[0] was destroyed by the loop above, so its handle is no longer valid.
        EXPECT_EQ(psa_sign_hash(ids[0], alg, hash.data(), hash.size(), signature, sizeof(signature), &length),
                  PSA_ERROR_INVALID_HANDLE);
        EXPECT_EQ(orvo_hal_crypto_wrapped_keys_register(), PSA_ERROR_ALREADY_EXISTS);
    });
    expect_clean_end();
}

TEST_F(WrappedKeysTest, FailuresOnTheProcessorAreReportedAndTheNextRequestWorks) {
    boot([&] {
        start();
        const psa_algorithm_t alg = PSA_ALG_ECDSA(PSA_ALG_SHA_256);
        // The import asks the processor for the public key: when that fails, no key is made and no slot is
        // spent.
        const std::vector<uint8_t> wrapped = wrapped_form(kP256Private);
        psa_status_t status = PSA_SUCCESS;
        // Each pass injects one failure before the import. If a failed import spent a slot, then
        // after ORVO_HAL_CRYPTO_WRAPPED_KEY_SLOTS failures the next import would find every slot
        // taken and fail.
        for (int i = 0; i < ORVO_HAL_CRYPTO_WRAPPED_KEY_SLOTS; i++) {
            nwp().public_key_faults().set({.skip = 0, .count = 1, .status = SL_STATUS_FAIL});
            import_wrapped(wrapped, 256, alg, &status);
            EXPECT_EQ(status, PSA_ERROR_HARDWARE_FAILURE);
        }
        const psa_key_id_t id = import_wrapped(wrapped, 256, alg, &status);
        ASSERT_EQ(status, PSA_SUCCESS);
        const std::vector<uint8_t> hash = hash_of(PSA_ALG_SHA_256, "sample");
        uint8_t signature[64];
        size_t length = 0;
        // A timeout while signing is reported as a hardware failure. The retry right after it
        // succeeds and gives the published signature, so the failed request left nothing behind.
        nwp().digest_sign_faults().set({.skip = 0, .count = 1, .status = SL_STATUS_TIMEOUT});
        EXPECT_EQ(psa_sign_hash(id, alg, hash.data(), hash.size(), signature, sizeof(signature), &length),
                  PSA_ERROR_HARDWARE_FAILURE);
        ASSERT_EQ(psa_sign_hash(id, alg, hash.data(), hash.size(), signature, sizeof(signature), &length),
                  PSA_SUCCESS);
        EXPECT_EQ(bytes(signature, length), bytes(kP256SampleSignature));
        EXPECT_EQ(psa_destroy_key(id), PSA_SUCCESS);
    });
    expect_clean_end();
    // The log is checked after boot returns and must hold one error line for each of the two kinds
    // of fault.
    EXPECT_THAT(log,
                HasSubstr("[E][Crypto] \x1b[0mFailed to derive the public key, Error Code : 0x00000001\r\n"));
    EXPECT_THAT(log, HasSubstr("[E][Crypto] \x1b[0mFailed to sign data\r\n"));
}
