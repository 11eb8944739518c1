// The crypto accelerators' SDK commands, computed with Mbed TLS. Keys given wrapped are unwrapped inside
// the processor and never leave it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "mbedtls/aes.h"
#include "mbedtls/bignum.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/ecp.h"
#include "mbedtls/md.h"
#include "sim/nwp/nwp.h"
#include "sl_si91x_crypto.h"

using sim::nwp::KeyWrap;
using sim::nwp::Nwp;

namespace {

// Key bytes inside the processor, wiped when no longer needed.
struct Secret {
    // Starts zero-filled at the key's final size; load_key may grow it to hold an unwrapped buffer
    // and then shrink it back.
    explicit Secret(size_t size) : bytes(size, 0) {}
    // Wipes the bytes before the vector releases them, so every early return that drops a Secret
    // also clears the key it held.
    ~Secret() { std::fill(bytes.begin(), bytes.end(), 0); }
    std::vector<uint8_t> bytes;
};

// The key an accelerator works with: `size` bytes as given, or unwrapped from `wrapped_size` bytes.
bool load_key(uint32_t key_type, const uint8_t* given, size_t size, size_t wrapped_size, uint32_t iv_mode,
              const uint8_t* iv, Secret& key) {
    // A transparent key is copied as given, `size` bytes; wrapped_size and the IV are ignored.
    if (key_type == SL_SI91X_TRANSPARENT_KEY) {
        key.bytes.assign(given, given + size);
        return true;
    }
    // A wrapped key must fill whole 16-byte blocks and be at least as long as the key it yields: a
    // 32-byte wrapped buffer for a 24-byte key passes (32 % 16 == 0, 32 ≥ 24), a 20-byte one
    // fails. Any other key type fails too.
    if (key_type != SL_SI91X_WRAPPED_KEY || wrapped_size % 16 != 0 || wrapped_size < size) return false;
    // Unwrapping writes all wrapped_size bytes, so the buffer is grown to that first; the resize
    // after it keeps only the first `size` bytes.
    key.bytes.resize(wrapped_size);
    if (!Nwp::current().key_wrap().unwrap(given, wrapped_size, iv_mode, iv, key.bytes.data())) return false;
    key.bytes.resize(size);
    return true;
}

// Maps the SDK's SHA mode to an Mbed TLS digest; an unknown mode gives nullptr, which sl_si91x_sha
// turns into SL_STATUS_INVALID_PARAMETER.
const mbedtls_md_info_t* sha_md(uint8_t mode) {
    switch (mode) {
        case SL_SI91X_SHA_1:
            return mbedtls_md_info_from_type(MBEDTLS_MD_SHA1);
        case SL_SI91X_SHA_256:
            return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
        case SL_SI91X_SHA_384:
            return mbedtls_md_info_from_type(MBEDTLS_MD_SHA384);
        case SL_SI91X_SHA_512:
            return mbedtls_md_info_from_type(MBEDTLS_MD_SHA512);
        case SL_SI91X_SHA_224:
            return mbedtls_md_info_from_type(MBEDTLS_MD_SHA224);
        default:
            return nullptr;
    }
}

// The HMAC modes take SHA-1, 256, 384 and 512 but not SHA-224; sl_si91x_wrap also uses this to
// validate its padding mode.
const mbedtls_md_info_t* hmac_md(uint32_t mode) {
    switch (mode) {
        case SL_SI91X_HMAC_SHA_1:
            return mbedtls_md_info_from_type(MBEDTLS_MD_SHA1);
        case SL_SI91X_HMAC_SHA_256:
            return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
        case SL_SI91X_HMAC_SHA_384:
            return mbedtls_md_info_from_type(MBEDTLS_MD_SHA384);
        case SL_SI91X_HMAC_SHA_512:
            return mbedtls_md_info_from_type(MBEDTLS_MD_SHA512);
        default:
            return nullptr;
    }
}

// ECDSA takes SHA-256, 384 and 512 only; MBEDTLS_MD_NONE marks any other mode as invalid for the
// callers.
mbedtls_md_type_t ecdsa_md(uint8_t mode) {
    switch (mode) {
        case SL_SI91X_ECDSA_SHA_256:
            return MBEDTLS_MD_SHA256;
        case SL_SI91X_ECDSA_SHA_384:
            return MBEDTLS_MD_SHA384;
        case SL_SI91X_ECDSA_SHA_512:
            return MBEDTLS_MD_SHA512;
        default:
            return MBEDTLS_MD_NONE;
    }
}

// private_size is the scalar's length; public_size is an uncompressed point, one prefix byte and
// two coordinates: 1 + 2 × 32 = 65 on P-256, 1 + 2 × 28 = 57 on P-224.
struct Curve {
    mbedtls_ecp_group_id id;
    size_t private_size;
    size_t public_size;
};

// Fills `curve` only for the two supported curves; any other id returns false and leaves it unset.
bool curve_of(uint8_t curve_id, Curve& curve) {
    switch (curve_id) {
        case SL_SI91X_ECC_SECP256R1:
            curve = {MBEDTLS_ECP_DP_SECP256R1, 32, 65};
            return true;
        case SL_SI91X_ECC_SECP224R1:
            curve = {MBEDTLS_ECP_DP_SECP224R1, 28, 57};
            return true;
        default:
            return false;
    }
}

// Mbed TLS random callback fed from the processor's internal generator: each output byte is bits
// 56 to 63 of one fresh draw, and it always reports success.
int internal_random(void*, unsigned char* out, size_t size) {
    auto& rng = Nwp::current().internal_rng();
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<unsigned char>(rng() >> 56);
    return 0;
}

// A signing or verifying key pair on one curve, released with the scope.
struct KeyPair {
    // Init and free paired with the scope, so every return after construction frees the group,
    // scalar and point.
    KeyPair() { mbedtls_ecdsa_init(&context); }
    ~KeyPair() { mbedtls_ecdsa_free(&context); }
    mbedtls_ecdsa_context context;
};

// The configured private key (plain or unwrapped) into `pair`.
sl_status_t load_private_key(const sl_si91x_ecdsa_config_t* config, const Curve& curve, KeyPair& pair) {
    // A missing key is a null-pointer error, reported before its length is checked.
    if (!config->private_key) return SL_STATUS_NULL_POINTER;
    const auto& key_config = config->key_config;
    const bool wrapped = key_config.key_type == SL_SI91X_WRAPPED_KEY;
    // A wrapped private key is 32 bytes on both curves.
    if (config->private_key_length != (wrapped ? 32 : curve.private_size)) return SL_STATUS_INVALID_PARAMETER;
    // Sized to the curve's scalar, so a wrapped key on P-224 (32 bytes wrapped) ends up trimmed to
    // 28 bytes by load_key.
    Secret key(curve.private_size);
    if (!load_key(key_config.key_type, config->private_key, curve.private_size, config->private_key_length,
                  key_config.wrap_iv_mode, key_config.wrap_iv, key))
        return SL_STATUS_INVALID_PARAMETER;
    // The scalar is read big-endian and must pass the curve's private-key range check; a key that
    // fails to load or is out of range counts as the caller's bad parameter, not a failed command.
    if (mbedtls_ecp_group_load(&pair.context.grp, curve.id) != 0 ||
        mbedtls_mpi_read_binary(&pair.context.d, key.bytes.data(), key.bytes.size()) != 0 ||
        mbedtls_ecp_check_privkey(&pair.context.grp, &pair.context.d) != 0)
        return SL_STATUS_INVALID_PARAMETER;
    return SL_STATUS_OK;
}

sl_status_t ecdsa_sign(sl_si91x_ecdsa_config_t* config, const Curve& curve, mbedtls_md_type_t md,
                       const uint8_t* hash, size_t hash_size, uint8_t* output) {
    KeyPair pair;
    if (const sl_status_t status = load_private_key(config, curve, pair); status != SL_STATUS_OK)
        return status;
    // Sized for the largest DER-encoded signature; only the `length` bytes written are copied out.
    uint8_t signature[MBEDTLS_ECDSA_MAX_LEN];
    size_t length = 0;
    // Deterministic nonces (RFC 6979): the same key and message give the same signature.
    if (mbedtls_ecdsa_write_signature(&pair.context, md, hash, hash_size, signature, &length, internal_random,
                                      nullptr) != 0)
        return SL_STATUS_FAIL;
    memcpy(output, signature, length);
    // Fits a byte: a P-256 signature in DER is at most 72 bytes.
    config->signature_length = static_cast<uint8_t>(length);
    return SL_STATUS_OK;
}

sl_status_t ecdsa_verify(const sl_si91x_ecdsa_config_t* config, const Curve& curve, const uint8_t* hash,
                         size_t hash_size, uint8_t* output) {
    // Both inputs are checked for null before the key length.
    if (!config->public_key || !config->signature) return SL_STATUS_NULL_POINTER;
    // Only the uncompressed point length is accepted: 65 bytes on P-256, 57 on P-224.
    if (config->public_key_length != curve.public_size) return SL_STATUS_INVALID_PARAMETER;
    KeyPair pair;
    // Loads the curve, decodes the point and checks it lies on the curve; any failure is a bad
    // parameter.
    if (mbedtls_ecp_group_load(&pair.context.grp, curve.id) != 0 ||
        mbedtls_ecp_point_read_binary(&pair.context.grp, &pair.context.Q, config->public_key,
                                      config->public_key_length) != 0 ||
        mbedtls_ecp_check_pubkey(&pair.context.grp, &pair.context.Q) != 0)
        return SL_STATUS_INVALID_PARAMETER;
    // A malformed signature is an invalid one, not a failed command.
    output[0] = mbedtls_ecdsa_read_signature(&pair.context, hash, hash_size, config->signature,
                                             config->signature_length) == 0;
    // The verdict goes in output[0], 1 for valid and 0 for invalid, with SL_STATUS_OK either way.
    return SL_STATUS_OK;
}

}  // namespace

extern "C" sl_status_t sl_si91x_aes(sl_si91x_aes_config_t* config, uint8_t* output) {
    if (!config || !output || !config->msg) return SL_STATUS_NULL_POINTER;
    const auto& key_config = config->key_config;
    const size_t length = config->msg_length;
    const size_t key_size = key_config.key_size;
    // The message must be whole 16-byte blocks up to the SDK maximum, even in CTR: 40 bytes is
    // refused (40 % 16 == 8). Keys are 16, 24 or 32 bytes; the mode check relies on the enum
    // running from CBC to CTR.
    if (length == 0 || length % 16 != 0 || length > SL_SI91X_MAX_DATA_SIZE_IN_BYTES ||
        (key_size != 16 && key_size != 24 && key_size != 32) || config->aes_mode < SL_SI91X_AES_CBC ||
        config->aes_mode > SL_SI91X_AES_CTR ||
        (config->encrypt_decrypt != SL_SI91X_AES_ENCRYPT && config->encrypt_decrypt != SL_SI91X_AES_DECRYPT))
        return SL_STATUS_INVALID_PARAMETER;
    // Only ECB may leave iv null; CBC and CTR need it.
    if (config->aes_mode != SL_SI91X_AES_ECB && !config->iv) return SL_STATUS_NULL_POINTER;

    Secret key(key_size);
    // The wrapped length comes from KeyWrap::wrapped_size for this key size; load_key then
    // requires it to be whole blocks and not shorter than key_size.
    if (!load_key(key_config.key_type, key_config.key_buffer, key_size, KeyWrap::wrapped_size(key_size),
                  key_config.wrap_iv_mode, key_config.wrap_iv, key))
        return SL_STATUS_INVALID_PARAMETER;

    const bool encrypt = config->encrypt_decrypt == SL_SI91X_AES_ENCRYPT;
    // Reading from a copy lets output be the same buffer as msg.
    const std::vector<uint8_t> input(config->msg, config->msg + length);
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    // CTR runs the block cipher forwards in both directions.
    const bool forward = encrypt || config->aes_mode == SL_SI91X_AES_CTR;
    // ECB and CBC decryption need the decryption key schedule; the bit count is key_size × 8, e.g.
    // 24 bytes → 192.
    int ret = forward ? mbedtls_aes_setkey_enc(&aes, key.bytes.data(), key_size * 8)
                      : mbedtls_aes_setkey_dec(&aes, key.bytes.data(), key_size * 8);
    const int mode = encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
    // A local IV, because CBC and CTR advance the IV they are given; the caller's copy stays as it
    // was. ECB leaves it zero and unused.
    uint8_t iv[16] = {};
    if (config->iv) memcpy(iv, config->iv, sizeof(iv));
    // A failed key setup skips the cipher and leaves ret non-zero, so the call ends in
    // SL_STATUS_FAIL.
    if (ret == 0) {
        switch (config->aes_mode) {
            case SL_SI91X_AES_CBC:
                ret = mbedtls_aes_crypt_cbc(&aes, mode, length, iv, input.data(), output);
                break;
            case SL_SI91X_AES_ECB:
                // One block at a time, stopping at the first block that fails.
                for (size_t i = 0; ret == 0 && i < length; i += 16)
                    ret = mbedtls_aes_crypt_ecb(&aes, mode, input.data() + i, output + i);
                break;
            // Starts at offset 0 with a fresh keystream buffer, so each call begins at the given
            // counter block; lengths are whole blocks, so no partial keystream is left.
            default: {
                size_t offset = 0;
                uint8_t stream[16];
                ret = mbedtls_aes_crypt_ctr(&aes, length, &offset, iv, stream, input.data(), output);
                break;
            }
        }
    }
    // Freed on every path after init; the Secret wipes the key when the function returns.
    mbedtls_aes_free(&aes);
    return ret == 0 ? SL_STATUS_OK : SL_STATUS_FAIL;
}

// Hashes the whole message with the chosen digest, then signs or verifies that hash.
extern "C" sl_status_t sl_si91x_ecdsa(sl_si91x_ecdsa_config_t* config, uint8_t* output) {
    if (!config || !output || !config->msg) return SL_STATUS_NULL_POINTER;
    Curve curve;
    const mbedtls_md_type_t md = ecdsa_md(config->sha_mode);
    // Curve and digest are validated before any hashing.
    if (!curve_of(config->curve_id, curve) || md == MBEDTLS_MD_NONE) return SL_STATUS_INVALID_PARAMETER;
    uint8_t hash[MBEDTLS_MD_MAX_SIZE];
    const mbedtls_md_info_t* info = mbedtls_md_info_from_type(md);
    if (mbedtls_md(info, config->msg, config->msg_length, hash) != 0) return SL_STATUS_FAIL;
    // 32, 48 or 64 bytes for SHA-256, 384 and 512.
    const size_t hash_size = mbedtls_md_get_size(info);
    switch (config->ecdsa_operation) {
        case SL_SI91X_ECDSA_SIGN:
            return ecdsa_sign(config, curve, md, hash, hash_size, output);
        case SL_SI91X_ECDSA_VERIFY:
            return ecdsa_verify(config, curve, hash, hash_size, output);
        default:
            return SL_STATUS_INVALID_PARAMETER;
    }
}

// Here msg is already the digest and must be exactly its size: with SHA-384 it must be 48 bytes,
// so a 32-byte msg is refused.
extern "C" sl_status_t sl_si91x_ecdsa_sign_digest(sl_si91x_ecdsa_config_t* config, uint8_t* output) {
    if (!config || !output || !config->msg) return SL_STATUS_NULL_POINTER;
    Curve curve;
    const mbedtls_md_type_t md = ecdsa_md(config->sha_mode);
    if (config->ecdsa_operation != SL_SI91X_ECDSA_SIGN || !curve_of(config->curve_id, curve) ||
        md == MBEDTLS_MD_NONE || config->msg_length != mbedtls_md_get_size(mbedtls_md_info_from_type(md)))
        return SL_STATUS_INVALID_PARAMETER;
    // A pending injected status from the processor replaces the signing, but only after the
    // parameters pass, so bad parameters are still reported as such.
    if (auto status = Nwp::current().digest_sign_faults().next()) return *status;
    return ecdsa_sign(config, curve, md, config->msg, config->msg_length, output);
}

// Derives the public point Q = d·G from the configured private key and writes it uncompressed.
extern "C" sl_status_t sl_si91x_ecdsa_public_key(sl_si91x_ecdsa_config_t* config, uint8_t* output) {
    if (!config || !output) return SL_STATUS_NULL_POINTER;
    Curve curve;
    if (config->ecdsa_operation != SL_SI91X_ECDSA_SIGN || !curve_of(config->curve_id, curve))
        return SL_STATUS_INVALID_PARAMETER;
    KeyPair pair;
    if (const sl_status_t status = load_private_key(config, curve, pair); status != SL_STATUS_OK)
        return status;
    // Checked after the key loads, so an invalid key is reported before an injected fault.
    if (auto status = Nwp::current().public_key_faults().next()) return *status;
    size_t length = 0;
    // output must hold public_size bytes, 65 or 57; the random callback only feeds the
    // multiplication's internal randomisation.
    if (mbedtls_ecp_mul(&pair.context.grp, &pair.context.Q, &pair.context.d, &pair.context.grp.G,
                        internal_random, nullptr) != 0 ||
        mbedtls_ecp_point_write_binary(&pair.context.grp, &pair.context.Q, MBEDTLS_ECP_PF_UNCOMPRESSED,
                                       &length, output, curve.public_size) != 0)
        return SL_STATUS_FAIL;
    // The written length, 65 on P-256 or 57 on P-224.
    config->public_key_length = static_cast<uint8_t>(length);
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_si91x_hmac(sl_si91x_hmac_config_t* config, uint8_t* output) {
    // msg may be null only with a zero length; the key must never be null.
    if (!config || !output || !config->key_config.key || (!config->msg && config->msg_length))
        return SL_STATUS_NULL_POINTER;
    const auto& key_config = config->key_config;
    const mbedtls_md_info_t* info = hmac_md(config->hmac_mode);
    if (!info || key_config.key_size > SL_SI91X_MAX_DATA_SIZE_IN_BYTES) return SL_STATUS_INVALID_PARAMETER;
    // A wrapped HMAC key is used at its wrapped length: the zeros it was padded with leave the digest as
    // it was for keys up to the hash's block size (HMAC pads the key with zeros itself).
    Secret key(key_config.key_size);
    // Passes key_size as both lengths: a transparent key of any size up to the maximum is used as
    // is, while a wrapped one must be whole 16-byte blocks and is used unwrapped at that full
    // length.
    if (!load_key(key_config.key_type, key_config.key, key_config.key_size, key_config.key_size,
                  key_config.wrap_iv_mode, key_config.wrap_iv, key))
        return SL_STATUS_INVALID_PARAMETER;
    // Gives Mbed TLS a non-null pointer when an empty message has msg null.
    static const uint8_t kEmpty = 0;
    const uint8_t* msg = config->msg ? config->msg : &kEmpty;
    // output receives the full HMAC, 20, 32, 48 or 64 bytes by mode.
    return mbedtls_md_hmac(info, key.bytes.data(), key.bytes.size(), msg, config->msg_length, output) == 0
               ? SL_STATUS_OK
               : SL_STATUS_FAIL;
}

extern "C" sl_status_t sl_si91x_sha(uint8_t sha_mode, const uint8_t* msg, uint16_t msg_length,
                                    uint8_t* digest) {
    // Unlike HMAC, a null msg is refused even when msg_length is 0.
    if (!msg || !digest) return SL_STATUS_NULL_POINTER;
    const mbedtls_md_info_t* info = sha_md(sha_mode);
    if (!info) return SL_STATUS_INVALID_PARAMETER;
    return mbedtls_md(info, msg, msg_length, digest) == 0 ? SL_STATUS_OK : SL_STATUS_FAIL;
}

extern "C" sl_status_t sl_si91x_wrap(sl_si91x_wrap_config_t* config, uint8_t* output) {
    if (!config || !output) return SL_STATUS_NULL_POINTER;
    // Only a transparent key can be wrapped; padding is 0 or 1, and with padding the HMAC mode
    // must be a valid one.
    if (config->key_type != SL_SI91X_TRANSPARENT_KEY || config->key_size == 0 ||
        config->key_size > SL_SI91X_MAX_DATA_SIZE_IN_BYTES || config->padding > 1 ||
        (config->padding && !hmac_md(config->hmac_sha_mode)))
        return SL_STATUS_INVALID_PARAMETER;
    // A refusal from the processor's key wrap is reported as a bad parameter.
    if (!Nwp::current().key_wrap().wrap(config->key_buffer, config->key_size, config->wrap_iv_mode,
                                        config->wrap_iv, output))
        return SL_STATUS_INVALID_PARAMETER;
    // With padding, key_size is rewritten to the wrapped length, telling the caller how many bytes
    // of output hold the wrapped key; without it key_size stays as given.
    if (config->padding) config->key_size = static_cast<uint32_t>(KeyWrap::wrapped_size(config->key_size));
    return SL_STATUS_OK;
}
