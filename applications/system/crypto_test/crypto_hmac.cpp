// HMAC-SHA1/256/384/512 of the block-size-key message, with the plain key and with the key wrapped per mode.
#include <stdio.h>
#include <string.h>

#include "system/crypto_test/crypto_common.h"
#include "system/crypto_test/crypto_vectors.h"
#include "orvo_hal_crypto.h"
#include "system/crypto_test/crypto_test.h"

namespace {

using namespace crypto_test;

// The string terminator of the vector is left out of the HMAC input.
constexpr size_t kMessageSize = sizeof(hmac_message) - 1;
// Room offered to the wrap call; the number of bytes actually written comes back through
// wrapped_size.
constexpr size_t kWrapRoom = 256;

struct HmacMode {
    OrvoHalCryptoHmacShaMode mode;
    const char* tag;
    const uint8_t* expected;
    size_t length;
};

constexpr HmacMode kModes[] = {
    {OrvoHalCryptoHmacShaModeSha1, "HMAC_SHA1", hmac_expected_sha1, sizeof(hmac_expected_sha1)},
    {OrvoHalCryptoHmacShaModeSha256, "HMAC_SHA256", hmac_expected_sha256, sizeof(hmac_expected_sha256)},
    {OrvoHalCryptoHmacShaModeSha384, "HMAC_SHA384", hmac_expected_sha384, sizeof(hmac_expected_sha384)},
    {OrvoHalCryptoHmacShaModeSha512, "HMAC_SHA512", hmac_expected_sha512, sizeof(hmac_expected_sha512)},
};

struct Buffers {
    uint8_t key[kHmacKeySize];
    uint8_t message[kMessageSize];
    uint8_t wrapped_key[kWrapRoom];
    // 64 bytes holds the longest output, SHA-512.
    uint8_t digest[64];
};

// Runs one HMAC with the given form of the key and checks the first mode.length bytes. On a failed
// digest the buffer is zeroed, so no output from an earlier mode is shown as this mode's result.
void digest_and_check(const HmacMode& mode, Buffers& b, uint8_t* key, size_t key_size,
                      OrvoHalCryptoWrappingMode wrapping) {
    memset(b.digest, 0, sizeof(b.digest));
    OrvoHalCryptoHmac* hmac = orvo_hal_crypto_hmac_init(mode.mode, key, key_size, wrapping);
    const bool ok = orvo_hal_crypto_hmac_digest(hmac, b.message, kMessageSize, b.digest, mode.length);
    orvo_hal_crypto_hmac_deinit(hmac);
    if (!ok) memset(b.digest, 0, sizeof(b.digest));
    crypto_common_check_digest(mode.tag, "Message =\t", b.message, kMessageSize, "Digest =\t", b.digest,
                               mode.expected, mode.length);
}

}  // namespace

extern "C" void crypto_hmac(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    Buffers b = {};
    // The key is kHmacKeySize copies of a single byte value.
    memset(b.key, kHmacKeyByte, sizeof(b.key));
    memcpy(b.message, hmac_message, kMessageSize);
    puts("\e[33mHMAC key wrap off test\e[0m\r");
    for (const HmacMode& mode : kModes)
        digest_and_check(mode, b, b.key, sizeof(b.key), OrvoHalCryptoWrappingModeOff);
    puts("\e[33mHMAC key wrap on test\e[0m\r");
    // Each mode gets its own wrapped key, because the wrap call takes the hash mode as well as the
    // key.
    for (const HmacMode& mode : kModes) {
        memset(b.wrapped_key, 0, sizeof(b.wrapped_key));
        size_t wrapped_size = 0;
        orvo_hal_crypto_hmac_wrap_key(sizeof(b.key), b.key, mode.mode, b.wrapped_key, &wrapped_size);
        // The size comes from the network processor: never trust it beyond the room given.
        if (wrapped_size > sizeof(b.wrapped_key)) wrapped_size = sizeof(b.wrapped_key);
        printf("Wrapped key size = %d\r\n", static_cast<int>(wrapped_size));
        crypto_common_print_buffer_hex("Wrapped key =\t", b.wrapped_key, wrapped_size);
        digest_and_check(mode, b, b.wrapped_key, wrapped_size, OrvoHalCryptoWrappingModeOn);
    }
    puts("Crypto HMAC done\r");
}
