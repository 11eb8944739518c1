// AES in ECB, CTR and CBC with 128-, 192- and 256-bit keys, plain and with the key wrapped for decryption.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "system/crypto_test/crypto_common.h"
#include "system/crypto_test/crypto_vectors.h"
#include "orvo_hal_crypto.h"
#include "system/crypto_test/crypto_test.h"

namespace {

using namespace crypto_test;

// Two 16-byte AES blocks, so ECB and CBC get whole blocks.
constexpr size_t kMessageSize = 32;
constexpr size_t kResultSize = 128;  // room the results are kept in; 64 bytes of it are shown
constexpr size_t kShownSize = 64;

struct AesMode {
    OrvoHalCryptoAesMode mode;
    const char* name;
    const char* wrapped_name;
};

// Each mode is run with its plain name and again, under its wrapped name, with a wrapped key.
constexpr AesMode kModes[] = {
    {OrvoHalCryptoAesModeECB, "OrvoHalCryptoAesModeECB", "OrvoHalCryptoAesModeECB, Wrap key"},
    {OrvoHalCryptoAesModeCTR, "OrvoHalCryptoAesModeCTR", "OrvoHalCryptoAesModeCTR, Wrap key"},
    {OrvoHalCryptoAesModeCBC, "OrvoHalCryptoAesModeCBC", "OrvoHalCryptoAesModeCBC, Wrap key"},
};

// key holds the largest key, 32 bytes; smaller key sizes use its leading bytes.
struct Buffers {
    uint8_t message[kMessageSize];
    uint8_t key[32];
    uint8_t iv[16];
    uint8_t wrapped_key[32];
    uint8_t encrypted[kResultSize];
    uint8_t decrypted[kResultSize];
};

void aes_check(const char* tag, Buffers& b) {
    crypto_common_print_buffer_char("msg =\t\t", b.message, kMessageSize);
    crypto_common_print_buffer_hex("msg =\t\t", b.message, kMessageSize);
    crypto_common_print_buffer_hex("msg ecrypt =\t", b.encrypted, kShownSize);
    crypto_common_print_buffer_hex("msg decrypt= \t", b.decrypted, kShownSize);
    // Only the 32 message bytes decide success; the rest of the 64 shown bytes should stay zero
    // from clear_results.
    if (memcmp(b.decrypted, b.message, kMessageSize) == 0) {
        crypto_common_print_buffer_char("msg decrypt= \t", b.decrypted, kMessageSize);
        printf("\e[32m%s mode success\r\n\e[0m", tag);
    } else {
        printf("\e[31m%s mode failed\r\n\e[0m", tag);
    }
}

uint8_t* iv_for(OrvoHalCryptoAesMode mode, Buffers& b) {
    // ECB takes no IV; the other modes share one IV for encryption and decryption, which their
    // round trip needs.
    return mode == OrvoHalCryptoAesModeECB ? nullptr : b.iv;
}

// Cleared before every run, so a call that writes nothing leaves zeros rather than the previous
// mode's output.
void clear_results(Buffers& b) {
    memset(b.encrypted, 0, sizeof(b.encrypted));
    memset(b.decrypted, 0, sizeof(b.decrypted));
}

// Encrypts and decrypts with one handle on the plain key.
void run_plain(const AesMode& mode, size_t key_size, Buffers& b) {
    printf("Crypto AES %s\r\n", mode.name);
    clear_results(b);
    OrvoHalCryptoAes* aes =
        orvo_hal_crypto_aes_init(mode.mode, b.key, key_size, OrvoHalCryptoWrappingModeOff);
    orvo_hal_crypto_aes_encrypt(aes, iv_for(mode.mode, b), b.message, kMessageSize, b.encrypted);
    orvo_hal_crypto_aes_decrypt(aes, iv_for(mode.mode, b), b.encrypted, kMessageSize, b.decrypted);
    orvo_hal_crypto_aes_deinit(aes);
    aes_check(mode.name, b);
}

// Encrypts with the plain key and decrypts with its wrapped form on a second handle.
void run_wrapped(const AesMode& mode, size_t key_size, Buffers& b) {
    printf("Crypto AES %s\r\n", mode.wrapped_name);
    clear_results(b);
    OrvoHalCryptoAes* plain =
        orvo_hal_crypto_aes_init(mode.mode, b.key, key_size, OrvoHalCryptoWrappingModeOff);
    orvo_hal_crypto_aes_encrypt(plain, iv_for(mode.mode, b), b.message, kMessageSize, b.encrypted);
    orvo_hal_crypto_aes_deinit(plain);
    OrvoHalCryptoAes* wrapped =
        orvo_hal_crypto_aes_init(mode.mode, b.wrapped_key, key_size, OrvoHalCryptoWrappingModeOn);
    orvo_hal_crypto_aes_decrypt(wrapped, iv_for(mode.mode, b), b.encrypted, kMessageSize, b.decrypted);
    orvo_hal_crypto_aes_deinit(wrapped);
    aes_check(mode.wrapped_name, b);
}

}  // namespace

extern "C" void crypto_aes(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    // Kept off the command's stack; the heap's memory comes zeroed.
    auto* b = static_cast<Buffers*>(malloc(sizeof(Buffers)));
    memcpy(b->message, message_const, kMessageSize);
    memcpy(b->key, key_const, sizeof(b->key));
    memcpy(b->iv, iv_const, sizeof(b->iv));
    // The same key is run at 16, 24 and 32 bytes, that is at 128, 192 and 256 bits.
    for (size_t key_size : {16u, 24u, 32u}) {
        printf("\r\n\r\nCrypto AES %u bit key\r\n", static_cast<unsigned>(key_size * 8));
        for (const AesMode& mode : kModes)
            run_plain(mode, key_size, *b);
        puts("Crypto AES Wrap key\r");
        memset(b->wrapped_key, 0, sizeof(b->wrapped_key));
        // Rewrapped for each key size, after clearing, so no bytes of a longer earlier wrap
        // remain.
        orvo_hal_crypto_wrap_key(key_size, b->key, b->wrapped_key);
        crypto_common_print_buffer_hex("Wrapped key =\t", b->wrapped_key, key_size);
        for (const AesMode& mode : kModes)
            run_wrapped(mode, key_size, *b);
    }
    puts("Crypto AES Encryption done\r");
    free(b);
}
