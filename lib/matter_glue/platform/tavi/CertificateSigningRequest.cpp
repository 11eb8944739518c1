// The operational key pair's certificate signing request: a DER PKCS#10 request (subject O=CSA, the
// commissioner replaces it), with the P-256 public key, signed by the key pair with ECDSA over SHA-256.
#include <string.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/logging/CHIPLogging.h"
#include "mbedtls/asn1write.h"
#include "mbedtls/oid.h"

namespace chip {
namespace Crypto {

namespace {

constexpr char kSubjectOrganization[] = "CSA";

// Mbed TLS's writers fill a buffer from its end; each returns the bytes written or a negative error.
class BackwardWriter {
  public:
    BackwardWriter(uint8_t* buffer, size_t size) : mStart(buffer), mCursor(buffer + size) {}

    // Prepends a tag and length to the `content_length` bytes just written.
    bool Wrap(size_t content_length, unsigned char tag) {
        return Add(mbedtls_asn1_write_len(&mCursor, mStart, content_length)) &&
               Add(mbedtls_asn1_write_tag(&mCursor, mStart, tag));
    }
    bool Add(int written) {
        if (written < 0) mFailed = true;
        return !mFailed;
    }
    size_t Written(const uint8_t* end) const { return static_cast<size_t>(end - mCursor); }
    unsigned char** Cursor() { return &mCursor; }
    uint8_t* Start() const { return mStart; }
    uint8_t* Position() const { return mCursor; }
    bool Failed() const { return mFailed; }

  private:
    uint8_t* mStart;
    uint8_t* mCursor;
    bool mFailed = false;
};

constexpr unsigned char kSequence = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE;
constexpr unsigned char kSet = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SET;

// CertificationRequestInfo: version 0, subject, subject public key info, no attributes.
bool WriteRequestInfo(BackwardWriter& w, const P256PublicKey& key) {
    uint8_t* end = w.Position();
    // attributes [0]: empty.
    w.Wrap(0, MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED | 0);

    // SubjectPublicKeyInfo { { id-ecPublicKey, prime256v1 }, BIT STRING point }.
    uint8_t* spki_end = w.Position();
    w.Add(mbedtls_asn1_write_bitstring(w.Cursor(), w.Start(), key.ConstBytes(), 8 * kP256_PublicKey_Length));
    uint8_t* algorithm_end = w.Position();
    w.Add(mbedtls_asn1_write_oid(w.Cursor(), w.Start(), MBEDTLS_OID_EC_GRP_SECP256R1,
                                 MBEDTLS_OID_SIZE(MBEDTLS_OID_EC_GRP_SECP256R1)));
    w.Add(mbedtls_asn1_write_oid(w.Cursor(), w.Start(), MBEDTLS_OID_EC_ALG_UNRESTRICTED,
                                 MBEDTLS_OID_SIZE(MBEDTLS_OID_EC_ALG_UNRESTRICTED)));
    w.Wrap(w.Written(algorithm_end), kSequence);
    w.Wrap(w.Written(spki_end), kSequence);

    // Subject: one RDN, organization name.
    uint8_t* name_end = w.Position();
    w.Add(mbedtls_asn1_write_utf8_string(w.Cursor(), w.Start(), kSubjectOrganization,
                                         sizeof kSubjectOrganization - 1));
    w.Add(mbedtls_asn1_write_oid(w.Cursor(), w.Start(), MBEDTLS_OID_AT_ORGANIZATION,
                                 MBEDTLS_OID_SIZE(MBEDTLS_OID_AT_ORGANIZATION)));
    w.Wrap(w.Written(name_end), kSequence);
    w.Wrap(w.Written(name_end), kSet);
    w.Wrap(w.Written(name_end), kSequence);

    w.Add(mbedtls_asn1_write_int(w.Cursor(), w.Start(), 0));
    return w.Wrap(w.Written(end), kSequence);
}

// The raw r || s signature as ECDSA-Sig-Value { r INTEGER, s INTEGER }.
bool WriteSignatureValue(BackwardWriter& w, const P256ECDSASignature& signature) {
    uint8_t* end = w.Position();
    for (int half = 1; half >= 0; --half) {
        const uint8_t* value = signature.ConstBytes() + half * kP256_FE_Length;
        size_t skip = 0;
        while (skip + 1 < kP256_FE_Length && value[skip] == 0)
            ++skip;
        uint8_t* int_end = w.Position();
        w.Add(mbedtls_asn1_write_raw_buffer(w.Cursor(), w.Start(), value + skip, kP256_FE_Length - skip));
        // A leading one bit would read as negative.
        if ((value[skip] & 0x80) != 0)
            w.Add(mbedtls_asn1_write_raw_buffer(w.Cursor(), w.Start(), reinterpret_cast<const uint8_t*>("\0"),
                                                1));
        w.Wrap(w.Written(int_end), MBEDTLS_ASN1_INTEGER);
    }
    return w.Wrap(w.Written(end), kSequence);
}

}  // namespace

CHIP_ERROR P256Keypair::NewCertificateSigningRequest(uint8_t* csr, size_t& csr_length) const {
    if (!mInitialized) return CHIP_ERROR_UNINITIALIZED;
    if (csr == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;

    uint8_t buffer[kMIN_CSR_Buffer_Size];
    BackwardWriter w(buffer, sizeof buffer);
    uint8_t* end = w.Position();

    // The request info first (it is what gets signed), then the signature and algorithm before it.
    if (!WriteRequestInfo(w, mPublicKey)) return CHIP_ERROR_INTERNAL;
    uint8_t info[kMIN_CSR_Buffer_Size];
    const size_t info_length = w.Written(end);
    memcpy(info, w.Position(), info_length);
    P256ECDSASignature signature;
    ReturnErrorOnFailure(ECDSA_sign_msg(info, info_length, signature));

    // Signature after the info: rebuild from the end with the signature last.
    BackwardWriter out(buffer, sizeof buffer);
    uint8_t* out_end = out.Position();
    uint8_t* signature_end = out.Position();
    WriteSignatureValue(out, signature);
    // BIT STRING with no unused bits around the DER signature value.
    const size_t signature_value_length = out.Written(signature_end);
    out.Add(
        mbedtls_asn1_write_raw_buffer(out.Cursor(), out.Start(), reinterpret_cast<const uint8_t*>("\0"), 1));
    out.Wrap(signature_value_length + 1, MBEDTLS_ASN1_BIT_STRING);
    uint8_t* algorithm_end = out.Position();
    out.Add(mbedtls_asn1_write_oid(out.Cursor(), out.Start(), MBEDTLS_OID_ECDSA_SHA256,
                                   MBEDTLS_OID_SIZE(MBEDTLS_OID_ECDSA_SHA256)));
    out.Wrap(out.Written(algorithm_end), kSequence);
    out.Add(mbedtls_asn1_write_raw_buffer(out.Cursor(), out.Start(), info, info_length));
    if (!out.Wrap(out.Written(out_end), kSequence)) return CHIP_ERROR_INTERNAL;

    const size_t length = out.Written(out_end);
    if (length > csr_length) return CHIP_ERROR_BUFFER_TOO_SMALL;
    memcpy(csr, out.Position(), length);
    csr_length = length;

    ChipLogDetail(Crypto, "CSR (%u bytes):", static_cast<unsigned>(length));
    char line[2 * 32 + 1];
    for (size_t offset = 0; offset < length; offset += 32) {
        size_t n = 0;
        for (size_t i = offset; i < length && i < offset + 32; ++i, n += 2) {
            static constexpr char kDigits[] = "0123456789abcdef";
            line[n] = kDigits[csr[i] >> 4];
            line[n + 1] = kDigits[csr[i] & 0xF];
        }
        line[n] = '\0';
        ChipLogDetail(Crypto, "%s", line);
    }
    return CHIP_NO_ERROR;
}

}  // namespace Crypto
}  // namespace chip
