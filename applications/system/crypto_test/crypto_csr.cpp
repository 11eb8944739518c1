// A certificate signing request for a PSA-held P-256 key, written in PEM and in DER.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "system/crypto_test/crypto_vectors.h"
#include "mbedtls/pk.h"
#include "mbedtls/x509_csr.h"
#include "psa/crypto.h"
#include "system/crypto_test/crypto_test.h"

namespace {

using namespace crypto_test;

// Size of one heap buffer that holds the PEM output first and is then reused for the DER output.
constexpr size_t kCsrRoom = 2048;
constexpr size_t kSubjectRoom = 512;
constexpr const char* kProductName = "Matter Light #1";
constexpr unsigned kVendorId = 0x1049;
constexpr unsigned kProductId = 0x8005;
constexpr size_t kDerBytesPerLine = 16;

void print_der(const uint8_t* der, size_t length) {
    for (size_t i = 0; i < length; i++) {
        printf("%02X", der[i]);
        // A line ends after every 16th byte and after the last byte, and every other byte is
        // followed by a space: for 40 bytes, line breaks follow bytes 16, 32 and 40.
        printf((i + 1) % kDerBytesPerLine == 0 || i + 1 == length ? "\r\n" : " ");
    }
}

// Writes the request twice with the same writer, first as PEM text and then as DER, passing no
// random generator to either call.
void write_request(mbedtls_x509write_csr* writer, uint8_t* buffer) {
    int ret = mbedtls_x509write_csr_pem(writer, buffer, kCsrRoom, nullptr, nullptr);
    if (ret == 0) {
        printf("\e[32mCSR in PEM format generated successfully\r\n\e[0m");
        printf("CSR in PEM format:\r\n\r\n%s\r\n", reinterpret_cast<const char*>(buffer));
    } else {
        printf("\e[31mFailed to write CSR in PEM format: %d\r\n\e[0m", ret);
    }
    memset(buffer, 0, kCsrRoom);
    ret = mbedtls_x509write_csr_der(writer, buffer, kCsrRoom, nullptr, nullptr);
    // The DER writer returns the byte count on success and a negative code on failure, so only ret
    // > 0 is success, unlike PEM, which returns 0.
    if (ret > 0) {
        printf("\e[32mCSR in DER format generated successfully\r\n\e[0m");
        printf("CSR in DER format, size: %d bytes\r\n\r\n", ret);
        // The writer fills the buffer from its end.
        print_der(buffer + kCsrRoom - ret, static_cast<size_t>(ret));
    } else {
        printf("\e[31mFailed to write CSR in DER format: %d\r\n\e[0m", ret);
    }
}

}  // namespace

// Runs without arguments: initialises PSA, imports the fixed P-256 private key, builds the subject
// and digest settings, and writes the request only if an opaque key context can be set up over the
// PSA key. Each step prints its own outcome, and no step except the key context setup decides
// whether later ones run.
extern "C" void crypto_csr(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    auto* buffer = static_cast<uint8_t*>(malloc(kCsrRoom));
    psa_status_t status = psa_crypto_init();
    if (status == PSA_SUCCESS)
        printf("\e[32mPSA crypto library initialization Success\r\n\e[0m");
    else
        printf("\e[31mPSA crypto library initialization failed with error: 0x%08lX\r\n\e[0m",
               static_cast<unsigned long>(static_cast<uint32_t>(status)));

    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attributes, 256);
    psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
    // The key is limited to ECDSA with SHA-256, which matches the SHA-256 digest set on the writer
    // further down.
    psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH |
                                             PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE);
    psa_key_id_t id = 0;
    status = psa_import_key(&attributes, csr_private_key, sizeof(csr_private_key), &id);
    if (status == PSA_SUCCESS)
        printf("\e[32mImport Key success\r\n\e[0m");
    else
        printf("\e[31mImport Key failed with error: status 0x%08lX\r\n\e[0m",
               static_cast<unsigned long>(static_cast<uint32_t>(status)));

    puts("Generating CSR...\r");
    mbedtls_x509write_csr writer;
    mbedtls_x509write_csr_init(&writer);
    char subject[kSubjectRoom];
    // With these constants the subject is CN=Matter Light #1 Mvid:1049 Mpid:8005, because %04X
    // pads each id to four hex digits.
    snprintf(subject, sizeof(subject), "CN=%s Mvid:%04X Mpid:%04X", kProductName, kVendorId, kProductId);
    printf("Subject name: %s\r\n", subject);
    int ret = mbedtls_x509write_csr_set_subject_name(&writer, subject);
    if (ret == 0)
        printf("\e[32mSubject name set to: %s\r\n\e[0m", subject);
    else
        printf("\e[31mFailed to set subject name: %d\r\n\e[0m", ret);
    mbedtls_x509write_csr_set_md_alg(&writer, MBEDTLS_MD_SHA256);

    mbedtls_pk_context key;
    mbedtls_pk_init(&key);
    // The pk context refers to the PSA key by its id, so the private bytes stay inside PSA, and
    // the key has to exist while the request is written.
    ret = mbedtls_pk_setup_opaque(&key, id);
    if (ret == 0) {
        printf("\e[32mKey context setup successful\r\n\e[0m");
        mbedtls_x509write_csr_set_key(&writer, &key);
        write_request(&writer, buffer);
    } else {
        // Without a key the writer has nothing to sign with.
        printf("\e[31mFailed to setup key context: %d\r\n\e[0m", ret);
    }
    // Cleanup runs on every path: the writer and the pk context first, then the PSA key they
    // referred to, then the buffer.
    mbedtls_x509write_csr_free(&writer);
    mbedtls_pk_free(&key);
    psa_destroy_key(id);
    free(buffer);
}
