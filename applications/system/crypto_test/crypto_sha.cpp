// SHA-1, SHA-256, SHA-384, SHA-512 and SHA-224 of the two-block message against the published digests.
#include <stdio.h>
#include <string.h>

#include "system/crypto_test/crypto_common.h"
#include "system/crypto_test/crypto_vectors.h"
#include "orvo_hal_crypto.h"
#include "system/crypto_test/crypto_test.h"

namespace {

using namespace crypto_test;

constexpr uint16_t kMessageLength = sizeof(sha_message) - 1;  // the terminator is not hashed

struct ShaMode {
    OrvoHalCryptoShaMode mode;
    const char* tag;
    const uint8_t* expected;
    size_t length;
};

// Each requested digest length is the size of its expected vector, so each call asks for exactly
// the bytes that are compared.
constexpr ShaMode kModes[] = {
    {OrvoHalCryptoShaModeSha1, "SHA1", sha_expected_sha1, sizeof(sha_expected_sha1)},
    {OrvoHalCryptoShaModeSha256, "SHA256", sha_expected_sha256, sizeof(sha_expected_sha256)},
    {OrvoHalCryptoShaModeSha384, "SHA384", sha_expected_sha384, sizeof(sha_expected_sha384)},
    {OrvoHalCryptoShaModeSha512, "SHA512", sha_expected_sha512, sizeof(sha_expected_sha512)},
    {OrvoHalCryptoShaModeSha244, "SHA224", sha_expected_sha224, sizeof(sha_expected_sha224)},
};

}  // namespace

extern "C" void crypto_sha(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    uint8_t message[sizeof(sha_message)];
    memcpy(message, sha_message, sizeof(message));
    for (const ShaMode& mode : kModes) {
        // 64 bytes holds the longest digest. The buffer is fresh for each mode and zeroed again on
        // failure, so a failed or shorter digest shows nothing from a previous mode.
        uint8_t digest[64] = {};
        if (!orvo_hal_crypto_sha(mode.mode, message, kMessageLength, digest, mode.length))
            memset(digest, 0, sizeof(digest));
        // The comparison covers only mode.length bytes of the digest.
        crypto_common_check_digest(mode.tag, "Message =\t\t", message, sizeof(message), "Digest =\t\t",
                                   digest, mode.expected, mode.length);
    }
    puts("Crypto SHA done\r");
}
