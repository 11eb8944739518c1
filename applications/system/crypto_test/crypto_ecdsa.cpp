// ECDSA on P-256 and P-224 with SHA-256, SHA-384 and SHA-512: a fixed signature, then sign-and-verify with
// the plain and with the wrapped private key.
#include <stdio.h>
#include <string.h>

#include "system/crypto_test/crypto_common.h"
#include "system/crypto_test/crypto_vectors.h"
#include "orvo_hal_crypto.h"
#include "system/crypto_test/crypto_test.h"

namespace {

using namespace crypto_test;

// Pairs each hash mode with the line announced before its sign-and-verify round. Every curve runs
// all three modes.
struct EcdsaMode {
    OrvoHalCryptoEcdsaMode mode;
    const char* announcement;
};

constexpr EcdsaMode kModes[] = {
    {OrvoHalCryptoEcdsaModeSha256, "ECDSA SHA256 mode\r"},
    {OrvoHalCryptoEcdsaModeSha384, "ECDSA SHA384 mode\r"},
    {OrvoHalCryptoEcdsaModeSha512, "ECDSA SHA512 mode\r"},
};

// Key material and report texts for one curve. The two sizes decide how many bytes are copied into
// Buffers and passed to the sign and verify calls.
struct Curve {
    const uint8_t* private_key;
    size_t private_size;
    const uint8_t* public_key;
    size_t public_size;
    const char* wrap_off_title;
    const char* wrap_on_title;
    // P-256 without wrapping reports with its own pair of texts.
    const char* plain_success;
    const char* plain_failure;
};

constexpr const char* kSuccess = "\e[32m ECDSA mode success\e[0m\r\n";
constexpr const char* kFailure = "\e[31m ECDSA mode failed\e[0m\r\n";

// P-256 runs first, then P-224. Only P-256's plain round uses its own success text, with no
// leading space and the colour reset after the line end. Every other round reports with kSuccess
// and kFailure.
constexpr Curve kCurves[] = {
    {private_key, sizeof(private_key), public_key, sizeof(public_key),
     "\e[33mECDSA SECP256R1 key wrap off test\e[0m\r", "\e[33mECDSA SECP256R1 key wrap on test\e[0m\r",
     "\e[32mECDSA mode success\r\n\e[0m", kFailure},
    {private_key_224, sizeof(private_key_224), public_key_224, sizeof(public_key_224),
     "\e[33mECDSA SECP224R1 key wrap off test\e[0m\r", "\e[33mECDSA SECP224R1 key wrap on test\e[0m\r",
     kSuccess, kFailure},
};

constexpr size_t kWrappedSize = 32;  // a wrapped private key on either curve

// Working copies shared by every round. The key fields are sized to hold either curve, and
// run_curve copies in only the current curve's sizes.
struct Buffers {
    uint8_t message[sizeof(input_data)];
    uint8_t private_key[32];
    uint8_t wrapped_key[kWrappedSize];
    uint8_t public_key[65];
    uint8_t signature[ORVO_HAL_CRYPTO_ECDSA_SIGNATURE_MAX];
};

// Builds a verifier over the first public_size bytes of b.public_key and checks the signature
// against the whole message. The context is freed before the result is returned, and the length is
// narrowed to 16 bits for the engine call.
bool verify(OrvoHalCryptoEcdsaMode mode, Buffers& b, size_t public_size, uint8_t* signature, size_t length) {
    OrvoHalCryptoEcdsa* ecdsa = orvo_hal_crypto_ecdsa_verify_init(mode, b.public_key, public_size);
    const bool ok = orvo_hal_crypto_ecdsa_verify(ecdsa, b.message, sizeof(b.message), signature,
                                                 static_cast<uint16_t>(length));
    orvo_hal_crypto_ecdsa_deinit(ecdsa);
    return ok;
}

void sign_and_verify(const Curve& curve, Buffers& b, OrvoHalCryptoWrappingMode wrapping, const char* success,
                     const char* failure) {
    // With wrapping on, the engine gets the wrapped key that run_curve produced, but still with
    // the plain key's size.
    uint8_t* key = wrapping == OrvoHalCryptoWrappingModeOn ? b.wrapped_key : b.private_key;
    for (const EcdsaMode& mode : kModes) {
        puts(mode.announcement);
        // Cleared so that a failed sign shows no bytes left over from the previous mode.
        memset(b.signature, 0, sizeof(b.signature));
        size_t length = 0;
        OrvoHalCryptoEcdsa* ecdsa =
            orvo_hal_crypto_ecdsa_sign_init(mode.mode, key, curve.private_size, wrapping);
        const bool signed_ok =
            orvo_hal_crypto_ecdsa_sign(ecdsa, b.message, sizeof(b.message), b.signature, &length);
        orvo_hal_crypto_ecdsa_deinit(ecdsa);
        // After a failed sign, or a reported length larger than the buffer, an empty signature is
        // printed instead of reading past the buffer, and the && below skips verification.
        if (!signed_ok || length > sizeof(b.signature)) length = 0;
        crypto_common_print_buffer_hex("Signature =\t", b.signature, length);
        const bool ok = signed_ok && verify(mode.mode, b, curve.public_size, b.signature, length);
        printf("%s", ok ? success : failure);
    }
}

void run_curve(const Curve& curve, Buffers& b) {
    // Loads this curve's keys over the previous curve's. The plain round has to run before
    // wrapping, because wrap_key reads b.private_key.
    memcpy(b.private_key, curve.private_key, curve.private_size);
    memcpy(b.public_key, curve.public_key, curve.public_size);
    puts(curve.wrap_off_title);
    sign_and_verify(curve, b, OrvoHalCryptoWrappingModeOff, curve.plain_success, curve.plain_failure);
    puts(curve.wrap_on_title);
    memset(b.wrapped_key, 0, sizeof(b.wrapped_key));
    // Wraps curve.private_size plain bytes into the 32-byte buffer that was cleared just above.
    orvo_hal_crypto_wrap_key(curve.private_size, b.private_key, b.wrapped_key);
    crypto_common_print_buffer_hex("Wrapped key =\t", b.wrapped_key, kWrappedSize);
    sign_and_verify(curve, b, OrvoHalCryptoWrappingModeOn, kSuccess, kFailure);
}

}  // namespace

// First checks the stored SHA-256 signature against the P-256 public key, then runs both curves. b
// is shared, so the message is copied only once.
extern "C" void crypto_ecdsa(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    Buffers b = {};
    memcpy(b.message, input_data, sizeof(b.message));
    memcpy(b.public_key, public_key, sizeof(public_key));
    crypto_common_print_buffer_hex("message =\t\t", b.message, sizeof(b.message));
    uint8_t signature[sizeof(signature_test)];
    memcpy(signature, signature_test, sizeof(signature));
    if (verify(OrvoHalCryptoEcdsaModeSha256, b, sizeof(public_key), signature, sizeof(signature)))
        puts("\e[32m ECDSA signature_test success\e[0m\r");
    else
        puts("\e[31m ECDSA signature_test failed\e[0m\r");
    for (const Curve& curve : kCurves)
        run_curve(curve, b);
    puts("Crypto ECDSA done\r");
}
