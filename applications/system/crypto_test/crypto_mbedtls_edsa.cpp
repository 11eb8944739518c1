// The TLS library's PSA path: a P-256 key imported and its public key exported, a wrapped key imported into
// the network processor's location and used to sign, and the signature verified with the public key.
#include <stdio.h>
#include <string.h>

#include "system/crypto_test/crypto_vectors.h"
#include "mbedtls/platform_util.h"
#include "orvo_hal_crypto.h"
#include "orvo_hal_crypto_wrapped_keys.h"
#include "psa/crypto.h"
#include "system/crypto_test/crypto_test.h"

namespace {

using namespace crypto_test;

// Volatile keys in location 1: wrapped keys that only the network processor can use.
constexpr psa_key_lifetime_t kWrappedKeyLifetime = 0x00000100;
// Ties the local lifetime to the one the wrapped-key header defines, so the build fails if the two
// ever differ.
static_assert(kWrappedKeyLifetime == ORVO_HAL_CRYPTO_WRAPPED_KEY_LIFETIME);
// An uncompressed P-256 public point: one format byte followed by two 32-byte coordinates.
constexpr size_t kPublicKeySize = 65;
// Room offered for the signature; psa_sign_message reports how many bytes it used.
constexpr size_t kSignatureRoom = 72;

// The status as the 32-bit word it is, whatever the width of long.
unsigned long code(psa_status_t status) {
    return static_cast<uint32_t>(status);
}

// Returns whether initialisation succeeded, but the caller ignores the result and carries on.
bool psa_init_reported() {
    const psa_status_t status = psa_crypto_init();
    if (status == PSA_SUCCESS)
        printf("\e[32mPSA crypto library initialization Success\r\n\e[0m");
    else
        printf("\e[31mPSA crypto library initialization failed with error: 0x%08lX\r\n\e[0m", code(status));
    return status == PSA_SUCCESS;
}

// Attributes shared by the plain import and the wrapped import: a 256-bit SECP R1 key pair limited
// to ECDSA with SHA-256 on messages.
psa_key_attributes_t key_pair_attributes() {
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attributes, 256);
    psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE);
    psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
    return attributes;
}

// Returns the new key id, or 0, the null id, when the import fails.
psa_key_id_t import_reported(const psa_key_attributes_t& attributes, const uint8_t* key, size_t size) {
    psa_key_id_t id = 0;
    const psa_status_t status = psa_import_key(&attributes, key, size, &id);
    if (status == PSA_SUCCESS)
        printf("\e[32mImport Key success\r\n\e[0m");
    else
        printf("\e[31mImport Key failed with error: status 0x%08lX\r\n\e[0m", code(status));
    return id;
}

void destroy_reported(psa_key_id_t id) {
    const psa_status_t status = psa_destroy_key(id);
    if (status == PSA_SUCCESS)
        printf("\e[32mDestroy Key Success\r\n\e[0m");
    else
        printf("\e[31mDestroy Key failed with error : 0x%08lX\r\n\e[0m", code(status));
}

// Unlike the common hex dump, this one puts a space after every byte.
void print_bytes(const char* label, const uint8_t* bytes, size_t length) {
    printf("%s", label);
    for (size_t i = 0; i < length; i++)
        printf("%02X ", bytes[i]);
    printf("\r\n");
}

// Imports the private key, exports its public key into `public_key` and compares it with the expected one.
void export_public_key(uint8_t* public_key) {
    psa_key_attributes_t attributes = key_pair_attributes();
    // A plain import in the default location, used only to derive the public key and destroyed
    // right after the export.
    const psa_key_id_t id = import_reported(attributes, private_key_init, sizeof(private_key_init));
    size_t length = 0;
    const psa_status_t status = psa_export_public_key(id, public_key, kPublicKeySize, &length);
    if (status == PSA_SUCCESS)
        printf("\e[32mExport Public Key from Private Key Success\r\n\e[0m");
    else
        printf("\e[31mExporting a Public Key from Private key Failed with error: 0x%08lX\r\n\e[0m",
               code(status));
    destroy_reported(id);
    print_bytes("Public Key: ", public_key, kPublicKeySize);
    // A match needs a successful export, the full 65 bytes and equal contents. The key is printed
    // before this check, so zeros show when nothing was exported.
    if (status == PSA_SUCCESS && length == kPublicKeySize &&
        memcmp(public_key, public_key_check, kPublicKeySize) == 0)
        printf("\e[32mPublic Key generated and Public Key Check match\r\n\e[0m");
    else
        printf("\e[31mPublic Key and Public Key Check do not match\r\n\e[0m");
}

// Signs the message with the wrapped form of the private key. The wrapped form goes to a buffer of its own,
// so that the test key stays plain and a second run wraps the plain key again.
size_t sign_with_wrapped_key(uint8_t* message, uint8_t* signature) {
    psa_key_attributes_t attributes = key_pair_attributes();
    uint8_t plain[sizeof(private_key_init)];
    // The wrapped form is sized like the plain key.
    uint8_t wrapped[sizeof(private_key_init)] = {};
    memcpy(plain, private_key_init, sizeof(plain));
    orvo_hal_crypto_wrap_key(sizeof(plain), plain, wrapped);
    // The plain copy on the stack is wiped as soon as it is wrapped, so only the wrapped bytes are
    // imported.
    mbedtls_platform_zeroize(plain, sizeof(plain));
    print_bytes("Wrapped Key: ", wrapped, sizeof(wrapped));
    // Puts the key in location 1, so PSA hands the import and the signing to that location's
    // driver instead of keeping the plain key.
    psa_set_key_lifetime(&attributes, kWrappedKeyLifetime);
    const psa_key_id_t id = import_reported(attributes, wrapped, sizeof(wrapped));
    size_t length = 0;
    // PSA hashes the message with SHA-256 and signs it. The algorithm has to match the one set in
    // the key's attributes.
    const psa_status_t status = psa_sign_message(id, PSA_ALG_ECDSA(PSA_ALG_SHA_256), message,
                                                 sizeof(input_data), signature, kSignatureRoom, &length);
    if (status == PSA_SUCCESS)
        printf("\e[32mSign Message with Private Key Success\r\n\e[0m");
    else
        printf("\e[31mSign Message with Private key Failed with error: 0x%08lX\r\n\e[0m", code(status));
    destroy_reported(id);
    // A length of 0 after a failure makes the verification below fail.
    return status == PSA_SUCCESS ? length : 0;
}

// Imports the exported point as a public key on its own, so verification does not touch either
// form of the private key. The key is destroyed afterwards.
void verify_with_public_key(const uint8_t* public_key, uint8_t* message, const uint8_t* signature,
                            size_t length) {
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_PUBLIC_KEY(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_VERIFY_MESSAGE);
    psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
    psa_key_id_t id = 0;
    psa_status_t status = psa_import_key(&attributes, public_key, kPublicKeySize, &id);
    if (status == PSA_SUCCESS)
        printf("\e[32mImport Public Key Success\r\n\e[0m");
    else
        printf("\e[31mImport Public Key failed with error : 0x%08lX\r\n\e[0m", code(status));
    status = psa_verify_message(id, PSA_ALG_ECDSA(PSA_ALG_SHA_256), message, sizeof(input_data), signature,
                                length);
    if (status == PSA_SUCCESS)
        printf("\e[32mSignature Verification with Public Key Success\r\n\e[0m");
    else
        printf("\e[31mSignature Verification with Public Key failed with error: 0x%08lX\r\n\e[0m",
               code(status));
    destroy_reported(id);
}

}  // namespace

// The order matters: the public key exported from the plain key is the one that later checks the
// wrapped-key signature, which links the wrapped form back to the plain key.
extern "C" void crypto_mbedtls_edsa(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    uint8_t message[sizeof(input_data)];
    memcpy(message, input_data, sizeof(message));
    uint8_t public_key[kPublicKeySize] = {};
    uint8_t signature[kSignatureRoom] = {};
    psa_init_reported();
    export_public_key(public_key);
    const size_t length = sign_with_wrapped_key(message, signature);
    verify_with_public_key(public_key, message, signature, length);
    puts("Crypto MbedTLS ECDSA done\r");
}
