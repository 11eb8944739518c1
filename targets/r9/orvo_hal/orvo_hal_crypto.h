// The crypto engine: handles over the network processor's accelerators (AES, ECDSA, HMAC, SHA) and key
// wrapping. A wrapped key is bound to this chip: it is passed to the accelerators with the wrapping flag
// and unwrapped inside the network processor only.
//
// Every operation is synchronous and returns whether it succeeded; accelerator failures are logged (tag
// "Crypto"). Missing pointers and wrong sizes are programming errors (fatal check): callers validate
// external input first. ECDSA and HMAC handles keep a pointer to the caller's key, which must outlive them.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum OrvoHalCryptoAesMode : uint32_t {
    OrvoHalCryptoAesModeCBC = 0,
    OrvoHalCryptoAesModeECB = 1,
    OrvoHalCryptoAesModeCTR = 2,
};

enum OrvoHalCryptoEcdsaMode : uint32_t {
    OrvoHalCryptoEcdsaModeSha256 = 0,
    OrvoHalCryptoEcdsaModeSha384 = 1,
    OrvoHalCryptoEcdsaModeSha512 = 2,
};

enum OrvoHalCryptoHmacShaMode : uint32_t {
    OrvoHalCryptoHmacShaModeSha1 = 0,
    OrvoHalCryptoHmacShaModeSha256 = 1,
    OrvoHalCryptoHmacShaModeSha384 = 2,
    OrvoHalCryptoHmacShaModeSha512 = 3,
};

enum OrvoHalCryptoShaMode : uint32_t {
    OrvoHalCryptoShaModeSha1 = 0,
    OrvoHalCryptoShaModeSha256 = 1,
    OrvoHalCryptoShaModeSha384 = 2,
    OrvoHalCryptoShaModeSha512 = 3,
    OrvoHalCryptoShaModeSha244 = 4,  // SHA-224
    OrvoHalCryptoShaModeMAX = 5,
};

enum OrvoHalCryptoWrappingMode : uint32_t {
    OrvoHalCryptoWrappingModeOff = 0,
    OrvoHalCryptoWrappingModeOn = 1,
};

typedef struct OrvoHalCryptoAes OrvoHalCryptoAes;
typedef struct OrvoHalCryptoEcdsa OrvoHalCryptoEcdsa;
typedef struct OrvoHalCryptoHmac OrvoHalCryptoHmac;

// The accelerators' limits.
#define ORVO_HAL_CRYPTO_AES_MAX_INPUT 1400
#define ORVO_HAL_CRYPTO_WRAP_MAX_KEY 1400
// The longest DER-encoded P-256 signature: the room a signing caller provides.
#define ORVO_HAL_CRYPTO_ECDSA_SIGNATURE_MAX 72

// AES. `key_size` is 16, 24 or 32; with wrapping on, `key` is the wrapped form (16 bytes for AES-128,
// 32 for AES-192 and AES-256). The handle keeps a copy of the key.
OrvoHalCryptoAes* orvo_hal_crypto_aes_init(OrvoHalCryptoAesMode mode, uint8_t* key, size_t key_size,
                                           OrvoHalCryptoWrappingMode wrapping_mode);
void orvo_hal_crypto_aes_deinit(OrvoHalCryptoAes* handle);
// `input_length` a multiple of 16, at most 1400; `iv` required except in ECB (the counter block in CTR).
bool orvo_hal_crypto_aes_encrypt(OrvoHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output);
bool orvo_hal_crypto_aes_decrypt(OrvoHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output);

// ECDSA on P-224 or P-256, hashing the message with the mode's SHA. Signing: `key_mode` is the private key
// size (28 or 32). Verifying: `key_mode` is the uncompressed public key size (57 or 65).
OrvoHalCryptoEcdsa* orvo_hal_crypto_ecdsa_sign_init(OrvoHalCryptoEcdsaMode mode, uint8_t* key,
                                                    uint32_t key_mode,
                                                    OrvoHalCryptoWrappingMode wrapping_mode);
OrvoHalCryptoEcdsa* orvo_hal_crypto_ecdsa_verify_init(OrvoHalCryptoEcdsaMode mode, uint8_t* key,
                                                      uint32_t key_mode);
// Writes a DER signature to `output` (room for ORVO_HAL_CRYPTO_ECDSA_SIGNATURE_MAX bytes) and its length
// to `*output_length`; the entry value of `*output_length` does not limit the output.
bool orvo_hal_crypto_ecdsa_sign(OrvoHalCryptoEcdsa* handle, const uint8_t* input, uint16_t input_length,
                                uint8_t* output, size_t* output_length);
// As orvo_hal_crypto_ecdsa_sign, for a message already hashed: `digest` is the hash of the handle's mode
// (32, 48 or 64 bytes), signed as it is.
bool orvo_hal_crypto_ecdsa_sign_digest(OrvoHalCryptoEcdsa* handle, const uint8_t* digest,
                                       uint16_t digest_length, uint8_t* output, size_t* output_length);
// The public key of a signing handle's private key (plain or wrapped), uncompressed: 57 bytes on P-224, 65 on
// P-256. `output_size` is the room at `output`; `*output_length` the key's length.
bool orvo_hal_crypto_ecdsa_public_key(OrvoHalCryptoEcdsa* handle, uint8_t* output, size_t output_size,
                                      size_t* output_length);
bool orvo_hal_crypto_ecdsa_verify(OrvoHalCryptoEcdsa* handle, uint8_t* input, uint16_t input_length,
                                  uint8_t* signature, uint16_t signature_length);
void orvo_hal_crypto_ecdsa_deinit(OrvoHalCryptoEcdsa* handle);

// HMAC. With wrapping on, `key` and `key_size` are the wrapped key and the size its wrapping reported.
OrvoHalCryptoHmac* orvo_hal_crypto_hmac_init(OrvoHalCryptoHmacShaMode mode, uint8_t* key, size_t key_size,
                                             OrvoHalCryptoWrappingMode wrapping_mode);
// `output_length` is the mode's digest length: 20, 32, 48 or 64.
bool orvo_hal_crypto_hmac_digest(OrvoHalCryptoHmac* handle, uint8_t* input, uint16_t input_length,
                                 uint8_t* output, size_t output_length);
void orvo_hal_crypto_hmac_deinit(OrvoHalCryptoHmac* handle);

// `digest_length` is the mode's digest length: 20, 32, 48, 64 or 28 (SHA-224).
bool orvo_hal_crypto_sha(OrvoHalCryptoShaMode sha_mode, uint8_t* msg, uint16_t msg_length, uint8_t* digest,
                         size_t digest_length);

// Wraps a key for AES or ECDSA use; `wrapped_key` has room for `key_size` rounded up to a multiple of 16.
void orvo_hal_crypto_wrap_key(uint32_t key_size, uint8_t* key, uint8_t* wrapped_key);
// Wraps an HMAC key for `hmac_sha_mode`; `*wrapped_key_size` is the size to use the wrapped key with.
void orvo_hal_crypto_hmac_wrap_key(uint32_t key_size, uint8_t* key, OrvoHalCryptoHmacShaMode hmac_sha_mode,
                                   uint8_t* wrapped_key, size_t* wrapped_key_size);

#ifdef __cplusplus
}
#endif
