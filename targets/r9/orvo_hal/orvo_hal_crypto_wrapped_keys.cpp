#include "orvo_hal_crypto_wrapped_keys.h"

#include <string.h>

#include <array>

#include "mbedtls/asn1.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/platform_util.h"
#include "orvo_hal_crypto.h"
#include "psa/crypto_se_driver.h"

namespace {

// A wrapped private key is 32 bytes on both curves.
constexpr size_t kWrappedKeySize = 32;

// The longest uncompressed public key (P-256).
constexpr size_t kPublicKeyMax = 65;

struct Slot {
    bool used;
    size_t bits;  // 224 or 256
    uint8_t wrapped[kWrappedKeySize];
    uint8_t public_key[kPublicKeyMax];
    size_t public_key_length;
};

std::array<Slot, ORVO_HAL_CRYPTO_WRAPPED_KEY_SLOTS> slots;

constexpr psa_key_type_t kKeyPair = PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1);

Slot* slot_at(psa_key_slot_number_t number) {
    return number < slots.size() && slots[number].used ? &slots[number] : nullptr;
}

// The accelerator's hash mode for an ECDSA algorithm, and the digest length it signs.
bool ecdsa_mode_of(psa_algorithm_t alg, OrvoHalCryptoEcdsaMode& mode, size_t& digest_length) {
    if (!PSA_ALG_IS_ECDSA(alg)) return false;
    switch (PSA_ALG_SIGN_GET_HASH(alg)) {
        case PSA_ALG_SHA_256:
            mode = OrvoHalCryptoEcdsaModeSha256;
            digest_length = 32;
            return true;
        case PSA_ALG_SHA_384:
            mode = OrvoHalCryptoEcdsaModeSha384;
            digest_length = 48;
            return true;
        case PSA_ALG_SHA_512:
            mode = OrvoHalCryptoEcdsaModeSha512;
            digest_length = 64;
            return true;
        default:
            return false;
    }
}

// One DER INTEGER as `size` big-endian bytes.
bool read_integer(unsigned char** p, const unsigned char* end, uint8_t* out, size_t size) {
    size_t length = 0;
    if (mbedtls_asn1_get_tag(p, end, &length, MBEDTLS_ASN1_INTEGER) != 0) return false;
    const unsigned char* value = *p;
    *p += length;
    while (length > 0 && *value == 0) {
        value++;
        length--;
    }
    if (length > size) return false;
    memset(out, 0, size - length);
    memcpy(out + size - length, value, length);
    return true;
}

// The accelerator's DER signature (SEQUENCE of r and s) in the PSA form: r then s, each `size` bytes.
bool raw_from_der(uint8_t* der, size_t der_length, uint8_t* raw, size_t size) {
    unsigned char* p = der;
    const unsigned char* end = der + der_length;
    size_t length = 0;
    if (mbedtls_asn1_get_tag(&p, end, &length, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0 ||
        p + length != end)
        return false;
    return read_integer(&p, end, raw, size) && read_integer(&p, end, raw + size, size) && p == end;
}

psa_status_t allocate(psa_drv_se_context_t*, void*, const psa_key_attributes_t* attributes,
                      psa_key_creation_method_t method, psa_key_slot_number_t* key_slot) {
    // The wrapped bytes live in RAM: a persistent key would outlive them. Keys come only by import: the
    // processor neither makes nor registers keys of its own here.
    if (!PSA_KEY_LIFETIME_IS_VOLATILE(psa_get_key_lifetime(attributes)) || method != PSA_KEY_CREATION_IMPORT)
        return PSA_ERROR_NOT_SUPPORTED;
    for (size_t i = 0; i < slots.size(); i++) {
        if (!slots[i].used) {
            *key_slot = i;
            return PSA_SUCCESS;
        }
    }
    return PSA_ERROR_INSUFFICIENT_MEMORY;
}

psa_status_t import(psa_drv_se_context_t*, psa_key_slot_number_t key_slot,
                    const psa_key_attributes_t* attributes, const uint8_t* data, size_t data_length,
                    size_t* bits) {
    if (key_slot >= slots.size() || slots[key_slot].used) return PSA_ERROR_CORRUPTION_DETECTED;
    if (psa_get_key_type(attributes) != kKeyPair) return PSA_ERROR_NOT_SUPPORTED;
    // The curve cannot be told from the wrapped bytes: the attributes name it.
    const size_t key_bits = psa_get_key_bits(attributes);
    if (key_bits != 224 && key_bits != 256) return PSA_ERROR_INVALID_ARGUMENT;
    if (data_length != kWrappedKeySize) return PSA_ERROR_INVALID_ARGUMENT;
    Slot& slot = slots[key_slot];
    slot.bits = key_bits;
    memcpy(slot.wrapped, data, kWrappedKeySize);
    // The processor unwraps the key once here: a key it cannot use is refused now, not at the first
    // signature, and its public key is at hand for export and verification.
    OrvoHalCryptoEcdsa* signer = orvo_hal_crypto_ecdsa_sign_init(
        OrvoHalCryptoEcdsaModeSha256, slot.wrapped, static_cast<uint32_t>(PSA_BITS_TO_BYTES(key_bits)),
        OrvoHalCryptoWrappingModeOn);
    const bool derived = orvo_hal_crypto_ecdsa_public_key(signer, slot.public_key, sizeof(slot.public_key),
                                                          &slot.public_key_length);
    orvo_hal_crypto_ecdsa_deinit(signer);
    if (!derived) {
        mbedtls_platform_zeroize(&slot, sizeof(slot));
        return PSA_ERROR_HARDWARE_FAILURE;
    }
    slot.used = true;
    *bits = key_bits;
    return PSA_SUCCESS;
}

psa_status_t export_public(psa_drv_se_context_t*, psa_key_slot_number_t key_slot, uint8_t* data,
                           size_t data_size, size_t* data_length) {
    const Slot* slot = slot_at(key_slot);
    if (!slot) return PSA_ERROR_DOES_NOT_EXIST;
    if (data_size < slot->public_key_length) return PSA_ERROR_BUFFER_TOO_SMALL;
    memcpy(data, slot->public_key, slot->public_key_length);
    *data_length = slot->public_key_length;
    return PSA_SUCCESS;
}

psa_status_t destroy(psa_drv_se_context_t*, void*, psa_key_slot_number_t key_slot) {
    Slot* slot = slot_at(key_slot);
    if (!slot) return PSA_ERROR_DOES_NOT_EXIST;
    mbedtls_platform_zeroize(slot, sizeof(*slot));
    return PSA_SUCCESS;
}

psa_status_t sign(psa_drv_se_context_t*, psa_key_slot_number_t key_slot, psa_algorithm_t alg,
                  const uint8_t* hash, size_t hash_length, uint8_t* signature, size_t signature_size,
                  size_t* signature_length) {
    Slot* slot = slot_at(key_slot);
    if (!slot) return PSA_ERROR_DOES_NOT_EXIST;
    OrvoHalCryptoEcdsaMode mode;
    size_t digest_length = 0;
    if (!ecdsa_mode_of(alg, mode, digest_length)) return PSA_ERROR_NOT_SUPPORTED;
    if (hash_length != digest_length) return PSA_ERROR_INVALID_ARGUMENT;
    const size_t scalar = PSA_BITS_TO_BYTES(slot->bits);
    if (signature_size < 2 * scalar) return PSA_ERROR_BUFFER_TOO_SMALL;

    OrvoHalCryptoEcdsa* signer = orvo_hal_crypto_ecdsa_sign_init(
        mode, slot->wrapped, static_cast<uint32_t>(scalar), OrvoHalCryptoWrappingModeOn);
    uint8_t der[ORVO_HAL_CRYPTO_ECDSA_SIGNATURE_MAX];
    size_t der_length = sizeof(der);
    const bool signed_ok =
        orvo_hal_crypto_ecdsa_sign_digest(signer, hash, static_cast<uint16_t>(hash_length), der, &der_length);
    orvo_hal_crypto_ecdsa_deinit(signer);
    if (!signed_ok || der_length > sizeof(der) || !raw_from_der(der, der_length, signature, scalar))
        return PSA_ERROR_HARDWARE_FAILURE;
    *signature_length = 2 * scalar;
    return PSA_SUCCESS;
}

// The processor makes no keys here and the plain key never leaves it: those entries stay empty, and the
// library answers "not supported" for them. Verification needs no secret: the processor checks whole messages
// only, so a ready hash is checked here against the public key.
psa_status_t verify(psa_drv_se_context_t*, psa_key_slot_number_t key_slot, psa_algorithm_t alg,
                    const uint8_t* hash, size_t hash_length, const uint8_t* signature,
                    size_t signature_length) {
    const Slot* slot = slot_at(key_slot);
    if (!slot) return PSA_ERROR_DOES_NOT_EXIST;
    OrvoHalCryptoEcdsaMode mode;
    size_t digest_length = 0;
    if (!ecdsa_mode_of(alg, mode, digest_length)) return PSA_ERROR_NOT_SUPPORTED;
    if (hash_length != digest_length) return PSA_ERROR_INVALID_ARGUMENT;
    const size_t scalar = PSA_BITS_TO_BYTES(slot->bits);
    if (signature_length != 2 * scalar) return PSA_ERROR_INVALID_SIGNATURE;

    mbedtls_ecp_group group;
    mbedtls_ecp_point point;
    mbedtls_mpi r, s;
    mbedtls_ecp_group_init(&group);
    mbedtls_ecp_point_init(&point);
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    int ret = mbedtls_ecp_group_load(&group,
                                     slot->bits == 224 ? MBEDTLS_ECP_DP_SECP224R1 : MBEDTLS_ECP_DP_SECP256R1);
    if (ret == 0)
        ret = mbedtls_ecp_point_read_binary(&group, &point, slot->public_key, slot->public_key_length);
    if (ret == 0) ret = mbedtls_mpi_read_binary(&r, signature, scalar);
    if (ret == 0) ret = mbedtls_mpi_read_binary(&s, signature + scalar, scalar);
    if (ret == 0) ret = mbedtls_ecdsa_verify(&group, hash, hash_length, &point, &r, &s);
    mbedtls_mpi_free(&s);
    mbedtls_mpi_free(&r);
    mbedtls_ecp_point_free(&point);
    mbedtls_ecp_group_free(&group);
    if (ret == 0) return PSA_SUCCESS;
    if (ret == MBEDTLS_ERR_ECP_VERIFY_FAILED) return PSA_ERROR_INVALID_SIGNATURE;
    if (ret == MBEDTLS_ERR_MPI_ALLOC_FAILED || ret == MBEDTLS_ERR_ECP_ALLOC_FAILED)
        return PSA_ERROR_INSUFFICIENT_MEMORY;
    return PSA_ERROR_GENERIC_ERROR;
}

const psa_drv_se_key_management_t kKeyManagement = {
    .p_allocate = allocate,
    .p_validate_slot_number = nullptr,
    .p_import = import,
    .p_generate = nullptr,
    .p_destroy = destroy,
    .p_export = nullptr,
    .p_export_public = export_public,
};

const psa_drv_se_asymmetric_t kAsymmetric = {
    .p_sign = sign,
    .p_verify = verify,
    .p_encrypt = nullptr,
    .p_decrypt = nullptr,
};

const psa_drv_se_t kDriver = {
    .hal_version = PSA_DRV_SE_HAL_VERSION,
    .persistent_data_size = 0,
    .p_init = nullptr,
    .key_management = &kKeyManagement,
    .mac = nullptr,
    .cipher = nullptr,
    .aead = nullptr,
    .asymmetric = &kAsymmetric,
    .derivation = nullptr,
};

}  // namespace

extern "C" psa_status_t orvo_hal_crypto_wrapped_keys_register(void) {
    return psa_register_se_driver(ORVO_HAL_CRYPTO_WRAPPED_KEY_LOCATION, &kDriver);
}
