// The host's own X.509 and ECDSA: OpenSSL's libcrypto, independent of the device's crypto code.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "sim/host/tls_messages.h"

namespace sim::host::tls {
namespace {

// One deleter for the three OpenSSL types used here, chosen by overload, so each unique_ptr frees
// its object with the matching *_free call.
struct Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::unique_ptr<X509, Free> parse(const std::vector<uint8_t>& der) {
    const unsigned char* cursor = der.data();
    // d2i_X509 moves cursor past the bytes it parsed, and the check below compares that position
    // with the end of the buffer.
    std::unique_ptr<X509, Free> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // Trailing bytes would be something the device added to the certificate.
    if (certificate && cursor != der.data() + der.size()) certificate.reset();
    return certificate;
}

std::string subject_of(X509* certificate) {
    char line[256] = {};
    // The subject is written in one-line form and cut to fit 255 characters plus the terminator.
    X509_NAME_oneline(X509_get_subject_name(certificate), line, sizeof line);
    return line;
}

}  // namespace

std::optional<std::string> certificate_subject(const std::vector<uint8_t>& certificate) {
    const auto parsed = parse(certificate);
    if (!parsed) return std::nullopt;
    return subject_of(parsed.get());
}

Verdict verify(const std::vector<uint8_t>& certificate, const std::vector<uint8_t>& data,
               const std::vector<uint8_t>& signature) {
    Verdict verdict;
    const auto parsed = parse(certificate);
    if (!parsed) {
        verdict.detail = "not an X.509 certificate in DER";
        return verdict;
    }
    std::unique_ptr<EVP_PKEY, Free> key(X509_get_pubkey(parsed.get()));
    // Only EC keys are accepted, so a certificate with any other key type fails here whatever its
    // signature.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) {
        verdict.detail = "the certificate holds no EC public key";
        return verdict;
    }
    std::unique_ptr<EVP_MD_CTX, Free> context(EVP_MD_CTX_new());
    // Checks a SHA-256 digest of data against the signature; if the context cannot be set up, the
    // result is -1.
    const int result =
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1
            ? EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(), data.size())
            : -1;
    // Empties OpenSSL's error queue after a failed check, so later calls do not see stale errors.
    ERR_clear_error();
    // EVP_DigestVerify returns 1 on a match, 0 on a mismatch and a negative value on error; only 1
    // counts, and both failures share one message.
    verdict.verified = result == 1;
    verdict.detail =
        verdict.verified ? subject_of(parsed.get()) : "the signature does not match the certificate";
    return verdict;
}

}  // namespace sim::host::tls
