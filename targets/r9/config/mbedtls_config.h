// Mbed TLS configuration of the firmware: the modules the key storage, the crypto commands and the Matter
// crypto back end use, and nothing that needs a file system, threads or the clock.
//
// The same header builds the firmware's library and the simulated network processor's: only the
// allocator differs, because `calloc`/`free` below are the firmware heap's inside firmware archives and
// the host's in simulation code.
#pragma once

// --- Platform ---
#define MBEDTLS_PLATFORM_C
#define MBEDTLS_PLATFORM_MEMORY
#define MBEDTLS_PLATFORM_CALLOC_MACRO calloc
#define MBEDTLS_PLATFORM_FREE_MACRO free
#define MBEDTLS_NO_PLATFORM_ENTROPY
#define MBEDTLS_DEPRECATED_REMOVED

// --- Symmetric ciphers ---
#define MBEDTLS_AES_C
#define MBEDTLS_AES_ROM_TABLES
#define MBEDTLS_CIPHER_C
#define MBEDTLS_CIPHER_MODE_CBC
#define MBEDTLS_CIPHER_MODE_CTR
#define MBEDTLS_CCM_C

// --- Hashes, MACs and key derivation ---
#define MBEDTLS_MD_C
#define MBEDTLS_SHA1_C
#define MBEDTLS_SHA256_C  // SHA-224 and SHA-256
#define MBEDTLS_SHA512_C  // SHA-384 and SHA-512
#define MBEDTLS_HKDF_C
#define MBEDTLS_PKCS5_C
#define MBEDTLS_HMAC_DRBG_C  // deterministic ECDSA nonces

// --- Elliptic curves ---
#define MBEDTLS_BIGNUM_C
#define MBEDTLS_ECP_C
#define MBEDTLS_ECP_DP_SECP224R1_ENABLED
#define MBEDTLS_ECP_DP_SECP256R1_ENABLED
#define MBEDTLS_ECP_NIST_OPTIM
#define MBEDTLS_ECP_MAX_BITS 256
#define MBEDTLS_ECDSA_C
#define MBEDTLS_ECDSA_DETERMINISTIC
#define MBEDTLS_ECDH_C

// --- Keys, ASN.1 and certificate signing requests ---
#define MBEDTLS_ASN1_PARSE_C
#define MBEDTLS_ASN1_WRITE_C
#define MBEDTLS_OID_C
#define MBEDTLS_PK_C
#define MBEDTLS_PK_WRITE_C
#define MBEDTLS_PK_PARSE_C
#define MBEDTLS_X509_CREATE_C
// Operational certificates from commissioners: parsed and their chains checked.
#define MBEDTLS_X509_USE_C
#define MBEDTLS_X509_CRT_PARSE_C
#define MBEDTLS_X509_CSR_WRITE_C
// Requests in PEM for the factory self-test.
#define MBEDTLS_BASE64_C
#define MBEDTLS_PEM_WRITE_C

// --- PSA crypto with keys held by the library (opaque to the X.509 writer) ---
#define MBEDTLS_PSA_CRYPTO_C
#define MBEDTLS_USE_PSA_CRYPTO
// Random numbers come from the chip's generator through mbedtls_psa_external_get_random().
#define MBEDTLS_PSA_CRYPTO_EXTERNAL_RNG
// Keys in the network processor's location (wrapped keys) through a secure-element driver. The library's
// storage it needs for that is in RAM: only volatile keys, nothing on a file system.
#define MBEDTLS_PSA_CRYPTO_SE_C
#define MBEDTLS_PSA_CRYPTO_STORAGE_C

#include "mbedtls/check_config.h"
