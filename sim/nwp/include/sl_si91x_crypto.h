// The network processor's crypto accelerators, key wrapping and true random number generator, as the
// application reaches them. Every call is a command to the processor and returns its status.
//
// Wrapped keys: a key wrapped by this chip's processor (sl_si91x_wrap) can be handed to the accelerators in
// place of the plain key, with the key type SL_SI91X_WRAPPED_KEY and the same wrap IV; only this processor
// can unwrap it. A wrapped key takes the plain size rounded up to a multiple of 16 bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SL_SI91X_WRAP_IV_SIZE 16
#define SL_SI91X_AES_KEY_BUFFER_SIZE 32
#define SL_SI91X_MAX_DATA_SIZE_IN_BYTES 1400

// Key types.
#define SL_SI91X_TRANSPARENT_KEY 0
#define SL_SI91X_WRAPPED_KEY 1

// How the wrap IV is used.
#define SL_SI91X_WRAP_IV_ECB_MODE 0
#define SL_SI91X_WRAP_IV_CBC_MODE 1

// --- AES ---
#define SL_SI91X_AES_CBC 1
#define SL_SI91X_AES_ECB 2
#define SL_SI91X_AES_CTR 3
#define SL_SI91X_AES_ENCRYPT 1
#define SL_SI91X_AES_DECRYPT 2

typedef struct {
    uint32_t key_type;
    uint32_t key_size;  // of the plain key: 16, 24 or 32
    uint32_t key_slot;
    uint32_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];
    uint8_t key_buffer[SL_SI91X_AES_KEY_BUFFER_SIZE];  // the plain key, or its wrapped form
} sl_si91x_aes_key_config_t;

typedef struct {
    uint8_t aes_mode;
    uint8_t encrypt_decrypt;
    uint16_t msg_length;  // a multiple of 16, at most 1400
    const uint8_t* msg;
    const uint8_t* iv;  // 16 bytes; the initial counter block in CTR; unused in ECB
    sl_si91x_aes_key_config_t key_config;
} sl_si91x_aes_config_t;

// Encrypts or decrypts `msg_length` bytes into `output`.
sl_status_t sl_si91x_aes(sl_si91x_aes_config_t* config, uint8_t* output);

// --- ECDSA ---
#define SL_SI91X_ECDSA_SIGN 2
#define SL_SI91X_ECDSA_VERIFY 3
#define SL_SI91X_ECC_SECP256R1 7
#define SL_SI91X_ECC_SECP224R1 14
#define SL_SI91X_ECDSA_SHA_256 1
#define SL_SI91X_ECDSA_SHA_384 2
#define SL_SI91X_ECDSA_SHA_512 3

typedef struct {
    uint32_t key_type;
    uint32_t key_size;
    uint32_t key_slot;
    uint32_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];
} sl_si91x_ecdsa_key_config_t;

typedef struct {
    uint8_t ecdsa_operation;
    uint8_t curve_id;
    uint8_t sha_mode;
    uint8_t private_key_length;  // 28 or 32; a wrapped key is 32 on both curves
    uint8_t public_key_length;   // 57 or 65, uncompressed
    uint8_t signature_length;    // sign: set to the length of the signature produced
    uint16_t msg_length;
    const uint8_t* private_key;
    const uint8_t* public_key;
    const uint8_t* signature;  // verify: the DER signature to check
    const uint8_t* msg;
    sl_si91x_ecdsa_key_config_t key_config;
} sl_si91x_ecdsa_config_t;

// The message is hashed with `sha_mode` first. Sign writes the DER signature (at most 72 bytes on P-256) to
// `output` and its length to `signature_length`; verify writes one byte to `output`: 1 when the signature
// is valid, 0 otherwise.
sl_status_t sl_si91x_ecdsa(sl_si91x_ecdsa_config_t* config, uint8_t* output);

// Signs a ready digest: `msg` is the hash itself (`msg_length` bytes, the length of `sha_mode`'s digest) and
// is not hashed again. The operation is SL_SI91X_ECDSA_SIGN; key and output as for sl_si91x_ecdsa.
sl_status_t sl_si91x_ecdsa_sign_digest(sl_si91x_ecdsa_config_t* config, uint8_t* output);

// Derives the public key of the configured private key (plain or wrapped, as for signing): writes it
// uncompressed to `output` (57 bytes on P-224, 65 on P-256) and its length to `public_key_length`.
sl_status_t sl_si91x_ecdsa_public_key(sl_si91x_ecdsa_config_t* config, uint8_t* output);

// --- HMAC ---
#define SL_SI91X_HMAC_SHA_1 1
#define SL_SI91X_HMAC_SHA_256 2
#define SL_SI91X_HMAC_SHA_384 3
#define SL_SI91X_HMAC_SHA_512 4

typedef struct {
    uint32_t key_type;
    uint32_t key_size;  // of the key as given: a wrapped key's wrapped length
    uint32_t key_slot;
    uint32_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];
    const uint8_t* key;
} sl_si91x_hmac_key_config_t;

typedef struct {
    uint8_t hmac_mode;
    uint32_t msg_length;
    const uint8_t* msg;
    sl_si91x_hmac_key_config_t key_config;
} sl_si91x_hmac_config_t;

// Writes the digest (20, 32, 48 or 64 bytes) to `output`.
sl_status_t sl_si91x_hmac(sl_si91x_hmac_config_t* config, uint8_t* output);

// --- SHA ---
#define SL_SI91X_SHA_1 1
#define SL_SI91X_SHA_256 2
#define SL_SI91X_SHA_384 3
#define SL_SI91X_SHA_512 4
#define SL_SI91X_SHA_224 5

sl_status_t sl_si91x_sha(uint8_t sha_mode, const uint8_t* msg, uint16_t msg_length, uint8_t* digest);

// --- Key wrapping ---
typedef struct {
    uint32_t key_type;       // of the key given: SL_SI91X_TRANSPARENT_KEY
    uint32_t padding;        // 1 for HMAC keys
    uint32_t hmac_sha_mode;  // with padding: SL_SI91X_HMAC_SHA_*
    uint32_t key_size;       // in: the plain size; out: the reported size
    uint32_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];
    uint8_t key_buffer[SL_SI91X_MAX_DATA_SIZE_IN_BYTES];
} sl_si91x_wrap_config_t;

// Writes the wrapped key (the plain size rounded up to a multiple of 16) to `output`. The size reported in
// `key_size` is the plain size without padding and the wrapped length with it (the size an HMAC key is
// then used with).
sl_status_t sl_si91x_wrap(sl_si91x_wrap_config_t* config, uint8_t* output);

// --- True random number generator ---
// Answered while the generator has not gathered enough entropy yet: ask again.
#define SL_STATUS_TRNG_BUSY ((sl_status_t)0x0B62)

// Runs the generator's entropy self-check.
sl_status_t sl_si91x_trng_entropy(void);
// Programs the generator's key (`key_length` 32-bit words; 4).
sl_status_t sl_si91x_trng_program_key(uint32_t* trng_key, uint16_t key_length);
// Fills `random_data` with `data_length` random bytes (at most 1024); needs a programmed key.
sl_status_t sl_si91x_trng_get_random_num(uint8_t* random_data, uint16_t data_length);

#ifdef __cplusplus
}
#endif
