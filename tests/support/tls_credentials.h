// TLS client credentials as a factory makes them for the device, with OpenSSL: a P-256 key and a
// certificate for it, self-signed or issued by a throwaway authority from the device's own signing request;
// and the `crypto write` lines that put them into the key storage through the shell.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace test {

struct TlsCredentials {
    std::vector<uint8_t> private_key;  // the raw 32-byte scalar
    std::vector<uint8_t> certificate;  // DER
};

namespace openssl {

struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(X509_REQ* request) const { X509_REQ_free(request); }
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;

inline Key new_p256_key() {
    return Key(EVP_EC_gen("P-256"));
}

inline std::vector<uint8_t> raw_private_key(EVP_PKEY* key) {
    BIGNUM* scalar = nullptr;
    std::vector<uint8_t> raw(32, 0);
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &scalar) != 1) return {};
    std::unique_ptr<BIGNUM, Free> owned(scalar);
    if (BN_bn2binpad(scalar, raw.data(), static_cast<int>(raw.size())) != 32) return {};
    return raw;
}

// A certificate for `subject_key` under `subject`, signed by `issuer_key` under `issuer`, valid for a year.
inline std::vector<uint8_t> issue(EVP_PKEY* subject_key, X509_NAME* subject, EVP_PKEY* issuer_key,
                                  X509_NAME* issuer, long serial) {
    std::unique_ptr<X509, Free> certificate(X509_new());
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 365L * 24 * 3600);
    X509_set_pubkey(certificate.get(), subject_key);
    X509_set_subject_name(certificate.get(), subject);
    X509_set_issuer_name(certificate.get(), issuer);
    if (X509_sign(certificate.get(), issuer_key, EVP_sha256()) <= 0) return {};
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate.get(), &der);
    if (length <= 0) return {};
    std::vector<uint8_t> out(der, der + length);
    OPENSSL_free(der);
    return out;
}

inline X509_NAME* common_name(const std::string& name) {
    X509_NAME* out = X509_NAME_new();
    X509_NAME_add_entry_by_txt(out, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()),
                               -1, -1, 0);
    return out;
}

}  // namespace openssl

// A new P-256 key and a self-signed certificate for it.
inline TlsCredentials make_tls_credentials(const std::string& name) {
    const openssl::Key key = openssl::new_p256_key();
    X509_NAME* subject = openssl::common_name(name);
    TlsCredentials credentials{openssl::raw_private_key(key.get()),
                               openssl::issue(key.get(), subject, key.get(), subject, 1)};
    X509_NAME_free(subject);
    return credentials;
}

// A certificate for the key of a DER signing request (its signature checked first), issued by a new
// authority; empty when the request does not verify.
inline std::vector<uint8_t> certify_request(const std::vector<uint8_t>& request_der) {
    const unsigned char* cursor = request_der.data();
    std::unique_ptr<X509_REQ, openssl::Free> request(
        d2i_X509_REQ(nullptr, &cursor, static_cast<long>(request_der.size())));
    if (!request) return {};
    EVP_PKEY* request_key = X509_REQ_get0_pubkey(request.get());
    if (!request_key || X509_REQ_verify(request.get(), request_key) != 1) return {};
    const openssl::Key authority = openssl::new_p256_key();
    X509_NAME* issuer = openssl::common_name("Tavibox Test Authority");
    std::vector<uint8_t> certificate =
        openssl::issue(request_key, X509_REQ_get_subject_name(request.get()), authority.get(), issuer, 2);
    X509_NAME_free(issuer);
    return certificate;
}

inline std::string hex_of(const std::vector<uint8_t>& bytes) {
    std::string text;
    char byte[3];
    for (uint8_t b : bytes) {
        snprintf(byte, sizeof byte, "%02x", b);
        text += byte;
    }
    return text;
}

// `crypto write` of a record into the Main partition.
inline std::string crypto_write_line(uint32_t type, uint32_t id, uint32_t flags,
                                     const std::vector<uint8_t>& data) {
    char head[64];
    snprintf(head, sizeof head, "crypto write 0 %u %x %x %zu ", type, id, flags, data.size());
    return head + hex_of(data);
}

// The record's data from the output of `crypto read`: the lines "%08lx: xx xx ..." after "key_data:".
inline std::vector<uint8_t> key_data_of(const std::string& output) {
    std::vector<uint8_t> data;
    size_t at = output.find("key_data:");
    if (at == std::string::npos) return data;
    at = output.find('\n', at);
    while (at != std::string::npos && at + 11 < output.size()) {
        const size_t line_end = output.find('\n', at + 1);
        const std::string line =
            output.substr(at + 1, line_end == std::string::npos ? std::string::npos : line_end - at - 1);
        if (line.size() < 10 || line[8] != ':') break;
        for (size_t i = 10; i + 1 < line.size(); i += 3) {
            unsigned value = 0;
            if (sscanf(line.c_str() + i, "%2x", &value) != 1) break;
            data.push_back(static_cast<uint8_t>(value));
        }
        at = line_end;
    }
    return data;
}

}  // namespace test
