/*
 * Wraps the network processor's AES, ECDSA, HMAC and SHA accelerators behind opaque handles and
 * wraps keys for them. Each init call maps our mode enum through a table to the accelerator's
 * value, allocates a handle and fills its configuration with the key settings. Each operation then
 * writes its message, length and IV into that same configuration and passes it to the accelerator,
 * so the handle carries state from init to every call until deinit frees it. Wrapping copies the
 * plain key into a temporary configuration, which is wiped after use. The shared wrap IV ties
 * wrapped keys to the handles that use them.
 */
#include "orvo_hal_crypto.h"

#include <stdlib.h>
#include <string.h>

#include "mbedtls/platform_util.h"
#include "orvo/core/check.h"
#include "orvo/core/log.h"
#include "orvo_hal_crypto_settings.h"
#include "sl_si91x_crypto.h"

constexpr const char* kTag = "Crypto";

// A handle holds only the accelerator configuration. Each call rewrites its per-call fields
// (direction, message, length, IV), so one handle serves one operation at a time.
struct OrvoHalCryptoAes {
    sl_si91x_aes_config_t config;
};

struct OrvoHalCryptoEcdsa {
    sl_si91x_ecdsa_config_t config;
};

struct OrvoHalCryptoHmac {
    sl_si91x_hmac_config_t config;
};

namespace {

// The accelerator's values of our modes, indexed by the mode.
constexpr uint8_t orvo_hal_crypto_aes_mode[] = {SL_SI91X_AES_CBC, SL_SI91X_AES_ECB, SL_SI91X_AES_CTR};
// Indexed by OrvoHalCryptoEcdsaMode: 0 gives SHA-256, 1 SHA-384, 2 SHA-512.
constexpr uint8_t orvo_hal_crypto_ecdsa_sha_mode[] = {SL_SI91X_ECDSA_SHA_256, SL_SI91X_ECDSA_SHA_384,
                                                      SL_SI91X_ECDSA_SHA_512};
// Indexed by OrvoHalCryptoHmacShaMode, from SHA-1 (0) to SHA-512 (3).
constexpr uint8_t orvo_hal_crypto_hmac_sha_mode[] = {SL_SI91X_HMAC_SHA_1, SL_SI91X_HMAC_SHA_256,
                                                     SL_SI91X_HMAC_SHA_384, SL_SI91X_HMAC_SHA_512};
constexpr uint8_t orvo_hal_crypto_sha_mode[] = {SL_SI91X_SHA_1, SL_SI91X_SHA_256, SL_SI91X_SHA_384,
                                                SL_SI91X_SHA_512, SL_SI91X_SHA_224};
// Only the SHA table is tied to its enum at compile time. The other tables are bounded at run time
// through count_of.
static_assert(sizeof(orvo_hal_crypto_sha_mode) == OrvoHalCryptoShaModeMAX);

// Digest lengths by our SHA mode, and by the accelerator's HMAC mode (1 to 4).
constexpr size_t kShaDigestLength[] = {20, 32, 48, 64, 28};
constexpr size_t kHmacDigestLength[] = {20, 32, 48, 64};

// One IV for every wrap and every use of a wrapped key: both must agree on it (a build setting).
constexpr uint8_t kWrapIv[SL_SI91X_WRAP_IV_SIZE] = ORVO_HAL_CRYPTO_WRAP_IV;

// Gives an array's element count at compile time. Mode checks use it, so a table entry added later
// widens the accepted range.
template <typename T, size_t N>
constexpr size_t count_of(const T (&)[N]) {
    return N;
}

// Rounds up to whole 16-byte blocks: 24 gives 39/16 = 2 blocks, so 32; 16 stays 16; 0 stays 0.
constexpr size_t round_up_16(size_t size) {
    return (size + 15) / 16 * 16;
}

// Works with any key configuration that has key_type, wrap_iv_mode and wrap_iv. It sets the same
// IV mode and IV that wrap() used, so a wrapped key can be unwrapped.
template <typename KeyConfig>
void set_wrapped(KeyConfig& key_config) {
    key_config.key_type = SL_SI91X_WRAPPED_KEY;
    key_config.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    memcpy(key_config.wrap_iv, kWrapIv, sizeof(kWrapIv));
}

// Shared by encrypt and decrypt. It loads the direction, message and IV into the handle's
// configuration, runs the accelerator into `output` (which receives input_length bytes), and
// reports failure as false after logging.
bool aes_run(OrvoHalCryptoAes* handle, uint8_t direction, uint8_t* iv, uint8_t* input, uint16_t input_length,
             uint8_t* output) {
    orvo_check(handle && input && output);
    // Only whole blocks are accepted, so although the limit is 1400, the longest accepted input is
    // 1392 bytes (87 blocks).
    orvo_check(input_length % 16 == 0 && input_length <= ORVO_HAL_CRYPTO_AES_MAX_INPUT);
    sl_si91x_aes_config_t& config = handle->config;
    // A null IV is accepted only when the handle was set up for ECB.
    orvo_check(iv || config.aes_mode == SL_SI91X_AES_ECB);
    config.encrypt_decrypt = direction;
    config.msg = input;
    config.msg_length = input_length;
    config.iv = iv;
    const sl_status_t status = sl_si91x_aes(&config, output);
    if (status != SL_STATUS_OK) {
        if (direction == SL_SI91X_AES_ENCRYPT) {
            ORVO_LOG_E(kTag, "AES encryption failed, Error Code : 0x%08lX",
                       static_cast<unsigned long>(status));
        } else {
            ORVO_LOG_E(kTag, "AES decryption failed, Error Code : 0x%08lX",
                       static_cast<unsigned long>(status));
        }
        return false;
    }
    return true;
}

// Wraps `key` through a temporary configuration (which holds the plain key, so it is wiped); returns the
// size the accelerator reports. A failure here is fatal: no caller can go on without its key.
uint32_t wrap(uint32_t key_size, uint8_t* key, bool hmac, uint8_t hmac_mode, uint8_t* wrapped_key) {
    orvo_check(key && wrapped_key && key_size <= ORVO_HAL_CRYPTO_WRAP_MAX_KEY);
    // The configuration is on the heap for the length of the call, and it holds the plain key
    // until it is wiped below.
    auto* config = static_cast<sl_si91x_wrap_config_t*>(malloc(sizeof(sl_si91x_wrap_config_t)));
    config->key_type = SL_SI91X_TRANSPARENT_KEY;
    // Padding and the HMAC mode apply to HMAC keys. Other callers pass false and 0.
    config->padding = hmac ? 1 : 0;
    config->hmac_sha_mode = hmac_mode;
    config->key_size = key_size;
    config->wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    memcpy(config->wrap_iv, kWrapIv, sizeof(kWrapIv));
    memcpy(config->key_buffer, key, key_size);
    const sl_status_t status = sl_si91x_wrap(config, wrapped_key);
    // The accelerator reports the wrapped size in key_size. That size is read here, before the
    // configuration is wiped.
    const uint32_t reported = config->key_size;
    // The configuration is wiped before free, so the plain key does not stay in released heap.
    mbedtls_platform_zeroize(config, sizeof(*config));
    free(config);
    if (status != SL_STATUS_OK) {
        ORVO_LOG_E(kTag, "Failed to wrap key: 0x%08lX", static_cast<unsigned long>(status));
        // orvo_crash ends execution, so the return below is reached only after a successful wrap.
        orvo_crash();
    }
    return reported;
}

}  // namespace

OrvoHalCryptoAes* orvo_hal_crypto_aes_init(OrvoHalCryptoAesMode mode, uint8_t* key, size_t key_size,
                                           OrvoHalCryptoWrappingMode wrapping_mode) {
    // The mode must index the AES table; key_size must be an AES key length.
    orvo_check(key && mode < count_of(orvo_hal_crypto_aes_mode));
    orvo_check(key_size == 16 || key_size == 24 || key_size == 32);
    orvo_check(wrapping_mode <= OrvoHalCryptoWrappingModeOn);
    auto* handle = static_cast<OrvoHalCryptoAes*>(malloc(sizeof(OrvoHalCryptoAes)));
    sl_si91x_aes_config_t& config = handle->config;
    config.aes_mode = orvo_hal_crypto_aes_mode[mode];
    config.encrypt_decrypt = SL_SI91X_AES_ENCRYPT;
    sl_si91x_aes_key_config_t& key_config = config.key_config;
    key_config.key_size = static_cast<uint32_t>(key_size);
    // Key slot 0 and the wrap IV are set on both paths; only key_type and the number of bytes
    // copied differ.
    key_config.key_slot = 0;
    key_config.key_type = SL_SI91X_TRANSPARENT_KEY;
    key_config.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    memcpy(key_config.wrap_iv, kWrapIv, sizeof(kWrapIv));
    // A wrapped key is longer than the plain one (AES-192: 32 bytes, not 24): copy all of it.
    size_t copy = key_size;
    if (wrapping_mode == OrvoHalCryptoWrappingModeOn) {
        key_config.key_type = SL_SI91X_WRAPPED_KEY;
        // key_size stays the plain size while the rounded length is copied: an AES-192 handle
        // records 24 but holds 32 bytes.
        copy = round_up_16(key_size);
    }
    memcpy(key_config.key_buffer, key, copy);
    return handle;
}

void orvo_hal_crypto_aes_deinit(OrvoHalCryptoAes* handle) {
    orvo_check(handle);
    mbedtls_platform_zeroize(handle, sizeof(*handle));  // the key copy
    free(handle);
}

// Same path as decrypt; only the direction passed to aes_run differs.
bool orvo_hal_crypto_aes_encrypt(OrvoHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output) {
    return aes_run(handle, SL_SI91X_AES_ENCRYPT, iv, input, input_length, output);
}

bool orvo_hal_crypto_aes_decrypt(OrvoHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output) {
    return aes_run(handle, SL_SI91X_AES_DECRYPT, iv, input, input_length, output);
}

namespace {

// A handle for one ECDSA operation on the curve that `key_size` implies (`private_size` for signing,
// `public_size` for verifying; the sizes are those of P-224 and P-256 keys).
OrvoHalCryptoEcdsa* ecdsa_alloc(OrvoHalCryptoEcdsaMode mode, uint8_t operation, uint32_t key_size,
                                uint32_t p224_size, uint32_t p256_size) {
    // Checked here so that no handle is allocated for a bad mode.
    orvo_check(mode < count_of(orvo_hal_crypto_ecdsa_sha_mode));
    uint8_t curve = 0;
    // The curve comes from the size alone. Signing passes 28 and 32, so a 32-byte private key
    // selects P-256. Verifying passes 57 and 65, so a 57-byte public key selects P-224. Any other
    // size is fatal.
    if (key_size == p224_size) {
        curve = SL_SI91X_ECC_SECP224R1;
    } else if (key_size == p256_size) {
        curve = SL_SI91X_ECC_SECP256R1;
    } else {
        orvo_crash("Invalid key size");
    }
    auto* handle = static_cast<OrvoHalCryptoEcdsa*>(malloc(sizeof(OrvoHalCryptoEcdsa)));
    if (!handle) orvo_crash("Failed to allocate memory for ECDSA handle");
    sl_si91x_ecdsa_config_t& config = handle->config;
    config.ecdsa_operation = operation;
    config.curve_id = curve;
    config.sha_mode = orvo_hal_crypto_ecdsa_sha_mode[mode];
    // Keys start as transparent. sign_init switches a wrapped key over after this returns.
    config.key_config.key_type = SL_SI91X_TRANSPARENT_KEY;
    return handle;
}

}  // namespace

OrvoHalCryptoEcdsa* orvo_hal_crypto_ecdsa_sign_init(OrvoHalCryptoEcdsaMode mode, uint8_t* key,
                                                    uint32_t key_mode,
                                                    OrvoHalCryptoWrappingMode wrapping_mode) {
    orvo_check(key);
    orvo_check(wrapping_mode <= OrvoHalCryptoWrappingModeOn);
    // 28 and 32 are the private key sizes that pick P-224 and P-256.
    OrvoHalCryptoEcdsa* handle = ecdsa_alloc(mode, SL_SI91X_ECDSA_SIGN, key_mode, 28, 32);
    sl_si91x_ecdsa_config_t& config = handle->config;
    config.private_key = key;
    // The length field is 8-bit. The plain size fits, and it is replaced below when wrapped; a
    // 28-byte P-224 key wraps to round_up_16(28) = 32.
    config.private_key_length = static_cast<uint8_t>(key_mode);
    if (wrapping_mode == OrvoHalCryptoWrappingModeOn) {
        set_wrapped(config.key_config);
        config.private_key_length = 32;  // the wrapped form, on both curves
    }
    return handle;
}

OrvoHalCryptoEcdsa* orvo_hal_crypto_ecdsa_verify_init(OrvoHalCryptoEcdsaMode mode, uint8_t* key,
                                                      uint32_t key_mode) {
    orvo_check(key);
    // 57 and 65 are the uncompressed public key sizes for P-224 and P-256.
    OrvoHalCryptoEcdsa* handle = ecdsa_alloc(mode, SL_SI91X_ECDSA_VERIFY, key_mode, 57, 65);
    // Only the pointer is stored: the caller's key must stay valid while the handle is used.
    handle->config.public_key = key;
    handle->config.public_key_length = static_cast<uint8_t>(key_mode);
    return handle;
}

namespace {

// Signs with `accelerator`: the message itself, or its digest.
bool ecdsa_sign_with(sl_status_t (*accelerator)(sl_si91x_ecdsa_config_t*, uint8_t*),
                     OrvoHalCryptoEcdsa* handle, const uint8_t* input, uint16_t input_length, uint8_t* output,
                     size_t* output_length) {
    // `accelerator` chooses the path: sl_si91x_ecdsa hashes the input with the handle's SHA mode,
    // and sl_si91x_ecdsa_sign_digest signs the given bytes as they are.
    orvo_check(handle && handle->config.private_key);
    orvo_check(input && output && output_length);
    sl_si91x_ecdsa_config_t& config = handle->config;
    config.msg = input;
    config.msg_length = input_length;
    // The accelerator replaces the entry value with the length it produced.
    config.signature_length = static_cast<uint8_t>(*output_length);
    if (accelerator(&config, output) != SL_STATUS_OK) {
        ORVO_LOG_E(kTag, "Failed to sign data");
        return false;
    }
    *output_length = config.signature_length;
    return true;
}

}  // namespace

bool orvo_hal_crypto_ecdsa_sign(OrvoHalCryptoEcdsa* handle, const uint8_t* input, uint16_t input_length,
                                uint8_t* output, size_t* output_length) {
    // The handle's operation field, set at sign_init, makes this call a signature.
    return ecdsa_sign_with(sl_si91x_ecdsa, handle, input, input_length, output, output_length);
}

bool orvo_hal_crypto_ecdsa_sign_digest(OrvoHalCryptoEcdsa* handle, const uint8_t* digest,
                                       uint16_t digest_length, uint8_t* output, size_t* output_length) {
    // The digest must match the hash size of the handle's mode; that is not checked here.
    return ecdsa_sign_with(sl_si91x_ecdsa_sign_digest, handle, digest, digest_length, output, output_length);
}

bool orvo_hal_crypto_ecdsa_public_key(OrvoHalCryptoEcdsa* handle, uint8_t* output, size_t output_size,
                                      size_t* output_length) {
    orvo_check(handle && handle->config.private_key);
    orvo_check(output && output_length);
    sl_si91x_ecdsa_config_t& config = handle->config;
    // curve_id, chosen in ecdsa_alloc, sets the room needed: 57 bytes for P-224, 65 for P-256.
    orvo_check(output_size >= (config.curve_id == SL_SI91X_ECC_SECP224R1 ? 57u : 65u));
    const sl_status_t status = sl_si91x_ecdsa_public_key(&config, output);
    if (status != SL_STATUS_OK) {
        ORVO_LOG_E(kTag, "Failed to derive the public key, Error Code : 0x%08lX",
                   static_cast<unsigned long>(status));
        return false;
    }
    *output_length = config.public_key_length;
    return true;
}

bool orvo_hal_crypto_ecdsa_verify(OrvoHalCryptoEcdsa* handle, uint8_t* input, uint16_t input_length,
                                  uint8_t* signature, uint16_t signature_length) {
    // Requires a handle from verify_init, which is the only place a public key is set.
    orvo_check(handle && handle->config.public_key);
    orvo_check(input && signature);
    // The request carries an 8-bit length: a longer signature cannot be valid, and must not be cut to one.
    if (signature_length > UINT8_MAX) {
        ORVO_LOG_D(kTag, "Failed to verify data");
        return false;
    }
    sl_si91x_ecdsa_config_t& config = handle->config;
    config.msg = input;
    config.msg_length = input_length;
    config.signature = signature;
    config.signature_length = static_cast<uint8_t>(signature_length);
    // The accelerator writes the verdict byte here. Any value other than 1 is a mismatch, which is
    // logged at debug level, apart from accelerator errors.
    uint8_t result = 0;
    // Also the call used for signing: the operation chosen at init makes it verify, and the second
    // argument receives the verdict.
    const sl_status_t status = sl_si91x_ecdsa(&config, &result);
    if (status != SL_STATUS_OK) {
        ORVO_LOG_E(kTag, "Failed to verify data, Error Code : 0x%08lX", static_cast<unsigned long>(status));
        return false;
    }
    if (result != 1) {
        ORVO_LOG_D(kTag, "Failed to verify data");
        return false;
    }
    return true;
}

void orvo_hal_crypto_ecdsa_deinit(OrvoHalCryptoEcdsa* handle) {
    // No wipe is needed here: the handle holds a pointer to the caller's key, not a copy of it.
    orvo_check(handle);
    free(handle);
}

OrvoHalCryptoHmac* orvo_hal_crypto_hmac_init(OrvoHalCryptoHmacShaMode mode, uint8_t* key, size_t key_size,
                                             OrvoHalCryptoWrappingMode wrapping_mode) {
    // The mode must index the HMAC table before the handle is allocated.
    orvo_check(key && mode < count_of(orvo_hal_crypto_hmac_sha_mode));
    orvo_check(wrapping_mode <= OrvoHalCryptoWrappingModeOn);
    auto* handle = static_cast<OrvoHalCryptoHmac*>(malloc(sizeof(OrvoHalCryptoHmac)));
    if (!handle) orvo_crash("Failed to allocate memory for HMAC handle");
    sl_si91x_hmac_config_t& config = handle->config;
    config.hmac_mode = orvo_hal_crypto_hmac_sha_mode[mode];
    config.key_config.key_type = SL_SI91X_TRANSPARENT_KEY;
    // With wrapping, this is the size that orvo_hal_crypto_hmac_wrap_key reported, not the plain
    // key's size.
    config.key_config.key_size = static_cast<uint32_t>(key_size);
    config.key_config.key_slot = 0;
    // Unlike AES, the key is referenced, not copied, so it must outlive the handle.
    config.key_config.key = key;
    if (wrapping_mode == OrvoHalCryptoWrappingModeOn) set_wrapped(config.key_config);
    return handle;
}

bool orvo_hal_crypto_hmac_digest(OrvoHalCryptoHmac* handle, uint8_t* input, uint16_t input_length,
                                 uint8_t* output, size_t output_length) {
    orvo_check(handle && input && output);
    sl_si91x_hmac_config_t& config = handle->config;
    // The handle stores the accelerator's value, so that value minus SL_SI91X_HMAC_SHA_1 indexes
    // the table. For SHA-256 that is entry 1, which requires 32 bytes.
    orvo_check(output_length == kHmacDigestLength[config.hmac_mode - SL_SI91X_HMAC_SHA_1]);
    config.msg = input;
    config.msg_length = input_length;
    if (sl_si91x_hmac(&config, output) != SL_STATUS_OK) {
        ORVO_LOG_E(kTag, "Failed to compute HMAC");
        return false;
    }
    return true;
}

void orvo_hal_crypto_hmac_deinit(OrvoHalCryptoHmac* handle) {
    // No wipe for the same reason as the ECDSA deinit: only a pointer to the key is kept.
    orvo_check(handle);
    free(handle);
}

bool orvo_hal_crypto_sha(OrvoHalCryptoShaMode sha_mode, uint8_t* msg, uint16_t msg_length, uint8_t* digest,
                         size_t digest_length) {
    orvo_check(sha_mode < OrvoHalCryptoShaModeMAX);
    // An empty message is a fatal error, not a digest of nothing.
    orvo_check(msg && msg_length > 0 && digest);
    // Indexed by our mode, so SHA-224 (mode 4) needs 28 bytes.
    orvo_check(digest_length == kShaDigestLength[sha_mode]);
    const sl_status_t status = sl_si91x_sha(orvo_hal_crypto_sha_mode[sha_mode], msg, msg_length, digest);
    if (status != SL_STATUS_OK) {
        ORVO_LOG_E(kTag, "Failed, Error Code : 0x%08lX", static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

void orvo_hal_crypto_wrap_key(uint32_t key_size, uint8_t* key, uint8_t* wrapped_key) {
    // For a non-HMAC key, wrapping must keep the reported size equal to the plain size.
    const uint32_t reported = wrap(key_size, key, false, 0, wrapped_key);
    orvo_check(reported == key_size);
}

void orvo_hal_crypto_hmac_wrap_key(uint32_t key_size, uint8_t* key, OrvoHalCryptoHmacShaMode hmac_sha_mode,
                                   uint8_t* wrapped_key, size_t* wrapped_key_size) {
    // The HMAC mode is mapped to the accelerator's value before wrapping, and the wrapped size it
    // reports goes back to the caller.
    orvo_check(hmac_sha_mode < count_of(orvo_hal_crypto_hmac_sha_mode) && wrapped_key_size);
    *wrapped_key_size = wrap(key_size, key, true, orvo_hal_crypto_hmac_sha_mode[hmac_sha_mode], wrapped_key);
}
