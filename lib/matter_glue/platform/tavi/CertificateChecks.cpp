// Operational certificate checks on Mbed TLS's X.509: chain validation, the subject's Matter ids and the
// public key.
#include <string.h>

#include "credentials/CHIPCert.h"
#include "mbedtls/ecp.h"
#include "mbedtls/md.h"
#include "mbedtls/pk.h"
#include "mbedtls/x509_crt.h"
#include "psa/crypto.h"

namespace chip {
namespace Credentials {

namespace {

// 1.3.6.1.4.1.37244.1.x: Matter's distinguished-name attributes.
constexpr uint8_t kMatterDnPrefix[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xA2, 0x7C, 0x01};
// Validates Matter operational certificates with Mbed TLS. Each DER certificate is parsed into a
// Chain, which owns the mbedtls_x509_crt list and frees it when it goes out of scope.
// VerifyRootCertificate accepts a P-256 CA that is self-issued and verifies under its own key.
// VerifyOperationalCertificate repeats that check, builds a separate anchor from the root, and
// verifies the NOC plus an optional ICAC against it, tolerating only validity-period errors. It
// then reads the node and fabric ids from the leaf's subject, cross-checks the ICAC's fabric id,
// and exports the leaf's uncompressed public key.
constexpr uint8_t kNodeIdAttribute = 1;
constexpr uint8_t kFabricIdAttribute = 5;

// Owns a parsed chain; freed when it goes.
class Chain {
  public:
    Chain() {
        mbedtls_x509_crt_init(&mCrt);
        // Signature checks go through PSA crypto; starting it again is harmless.
        mReady = psa_crypto_init() == PSA_SUCCESS;
    }
    ~Chain() { mbedtls_x509_crt_free(&mCrt); }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    // Each call appends one certificate, so the first Add becomes the head of the list. It fails
    // on empty or oversized input, and also when PSA initialisation failed in the constructor.
    bool Add(ByteSpan der) {
        return mReady && der.size() > 0 && der.size() <= kMaxDERCertLength &&
               mbedtls_x509_crt_parse_der(&mCrt, der.data(), der.size()) == 0;
    }
    mbedtls_x509_crt* Get() { return &mCrt; }

  private:
    mbedtls_x509_crt mCrt;
    bool mReady = false;
};

bool IsP256(const mbedtls_x509_crt& crt) {
    return mbedtls_pk_get_type(&crt.pk) == MBEDTLS_PK_ECKEY &&
           mbedtls_pk_ec(crt.pk)->grp.id == MBEDTLS_ECP_DP_SECP256R1;
}

CHIP_ERROR PublicKeyOf(const mbedtls_x509_crt& crt, Crypto::P256PublicKey& key) {
    if (!IsP256(crt)) return CHIP_ERROR_UNSUPPORTED_CERT_FORMAT;
    const mbedtls_ecp_keypair* ec = mbedtls_pk_ec(crt.pk);
    size_t length = 0;
    // The uncompressed point must come out as exactly kP256_PublicKey_Length bytes; any other
    // length is refused.
    if (mbedtls_ecp_point_write_binary(&ec->grp, &ec->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, key.Bytes(),
                                       Crypto::kP256_PublicKey_Length) != 0 ||
        length != Crypto::kP256_PublicKey_Length)
        return CHIP_ERROR_UNSUPPORTED_CERT_FORMAT;
    return CHIP_NO_ERROR;
}

// The value of Matter id attribute `which` in `name`: 16 hex digits. False when absent or malformed.
bool MatterId(const mbedtls_x509_name* name, uint8_t which, uint64_t& id) {
    // The first attribute whose OID matches decides the result, so later duplicates are never
    // looked at.
    for (; name != nullptr; name = name->next) {
        const mbedtls_asn1_buf& oid = name->oid;
        // The OID must be the prefix plus exactly one more byte equal to `which`; for the node id
        // that is the prefix followed by byte 1.
        if (oid.len != sizeof kMatterDnPrefix + 1 ||
            memcmp(oid.p, kMatterDnPrefix, sizeof kMatterDnPrefix) != 0 ||
            oid.p[sizeof kMatterDnPrefix] != which)
            continue;
        if (name->val.tag != MBEDTLS_ASN1_UTF8_STRING || name->val.len != 16) return false;
        uint64_t value = 0;
        for (size_t i = 0; i < 16; ++i) {
            const char c = static_cast<char>(name->val.p[i]);
            // Only digits and uppercase A-F are accepted; a lowercase hex digit makes the whole id
            // malformed.
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) return false;
            // Each digit shifts in four bits, so "000000000000001A" yields 0x1A, which is 26.
            value = (value << 4) | static_cast<uint64_t>(digit);
        }
        id = value;
        return true;
    }
    return false;
}

bool SignedBy(const mbedtls_x509_crt& crt, const mbedtls_x509_crt& issuer) {
    const mbedtls_md_info_t* md = mbedtls_md_info_from_type(crt.sig_md);
    uint8_t hash[MBEDTLS_MD_MAX_SIZE];
    // The to-be-signed bytes are hashed with the digest the certificate names, and that hash is
    // checked with the issuer's key.
    if (md == nullptr || mbedtls_md(md, crt.tbs.p, crt.tbs.len, hash) != 0) return false;
    return mbedtls_pk_verify(const_cast<mbedtls_pk_context*>(&issuer.pk), crt.sig_md, hash,
                             mbedtls_md_get_size(md), crt.sig.p, crt.sig.len) == 0;
}

}  // namespace

CHIP_ERROR VerifyRootCertificate(ByteSpan root) {
    Chain chain;
    if (!chain.Add(root) || !IsP256(*chain.Get())) return CHIP_ERROR_UNSUPPORTED_CERT_FORMAT;
    const mbedtls_x509_crt& crt = *chain.Get();
    // Self-issued means the raw DER of the subject and issuer names match byte for byte.
    const bool selfIssued = crt.subject_raw.len == crt.issuer_raw.len &&
                            memcmp(crt.subject_raw.p, crt.issuer_raw.p, crt.subject_raw.len) == 0;
    if (!crt.ca_istrue || !selfIssued || !SignedBy(crt, crt)) return CHIP_ERROR_CERT_NOT_TRUSTED;
    return CHIP_NO_ERROR;
}

CHIP_ERROR VerifyOperationalCertificate(ByteSpan root, ByteSpan icac, ByteSpan noc,
                                        OperationalCertificateInfo& out) {
    ReturnErrorOnFailure(VerifyRootCertificate(root));
    Chain anchor, chain;
    // The NOC is added before the ICAC, so the NOC is the head of the chain and leaf.next is the
    // ICAC.
    if (!anchor.Add(root) || !chain.Add(noc) || (!icac.empty() && !chain.Add(icac)))
        return CHIP_ERROR_UNSUPPORTED_CERT_FORMAT;
    const mbedtls_x509_crt& leaf = *chain.Get();
    if (leaf.ca_istrue) return CHIP_ERROR_CERT_NOT_TRUSTED;
    uint32_t flags = 0;
    // No trusted clock yet: a certificate is not refused for its validity period.
    const int verified =
        mbedtls_x509_crt_verify(chain.Get(), anchor.Get(), nullptr, nullptr, &flags, nullptr, nullptr);
    const uint32_t timeFlags = MBEDTLS_X509_BADCERT_EXPIRED | MBEDTLS_X509_BADCERT_FUTURE;
    // A failed verification is still accepted when its only flags are expired or not-yet-valid;
    // any other flag bit refuses the chain.
    if (verified != 0 && (flags & ~timeFlags) != 0) return CHIP_ERROR_CERT_NOT_TRUSTED;
    if (!MatterId(&leaf.subject, kNodeIdAttribute, out.nodeId) ||
        !MatterId(&leaf.subject, kFabricIdAttribute, out.fabricId))
        return CHIP_ERROR_WRONG_CERT_DN;
    uint64_t icacFabric = 0;
    // The fabric ids are compared only when the ICAC carries one, so an ICAC without a fabric id
    // passes.
    if (leaf.next != nullptr && MatterId(&leaf.next->subject, kFabricIdAttribute, icacFabric) &&
        icacFabric != out.fabricId)
        return CHIP_ERROR_WRONG_CERT_DN;
    return PublicKeyOf(leaf, out.publicKey);
}

CHIP_ERROR ExtractPubkeyFromX509Cert(ByteSpan certificate, Crypto::P256PublicKey& publicKey) {
    Chain chain;
    if (!chain.Add(certificate)) return CHIP_ERROR_UNSUPPORTED_CERT_FORMAT;
    return PublicKeyOf(*chain.Get(), publicKey);
}

}  // namespace Credentials
}  // namespace chip
