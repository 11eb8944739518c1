// Operational certificates as commissioners issue them here: X.509 DER, P-256 keys, ECDSA with SHA-256, the
// node and fabric ids as Matter's subject attributes (16 upper-case hex digits each). The checks are the
// port's, on its crypto library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

#ifndef CHIP_ERROR_CERT_NOT_TRUSTED
#define CHIP_ERROR_CERT_NOT_TRUSTED CHIP_CORE_ERROR(0x50)
#endif
#ifndef CHIP_ERROR_WRONG_CERT_DN
#define CHIP_ERROR_WRONG_CERT_DN CHIP_CORE_ERROR(0x4D)
#endif
#ifndef CHIP_ERROR_UNSUPPORTED_CERT_FORMAT
#define CHIP_ERROR_UNSUPPORTED_CERT_FORMAT CHIP_CORE_ERROR(0x4B)
#endif

namespace chip {
namespace Credentials {

// The longest certificate kept for a fabric.
inline constexpr size_t kMaxDERCertLength = 600;

// What a node's operational certificate names.
struct OperationalCertificateInfo {
    uint64_t nodeId = 0;
    uint64_t fabricId = 0;
    Crypto::P256PublicKey publicKey;
};

// A root certificate a commissioner may add: a self-signed CA certificate with a P-256 key whose
// signature checks out. CHIP_ERROR_UNSUPPORTED_CERT_FORMAT when it cannot be read,
// CHIP_ERROR_CERT_NOT_TRUSTED when it is no self-signed CA.
CHIP_ERROR VerifyRootCertificate(ByteSpan root);

// `noc` (through `icac` when not empty) chains to `root`; the NOC is an end entity naming a node id and a
// fabric id (the ICAC, when present, must name the same fabric, if it names one). Validity times are not
// checked: the device has no trusted clock before it is commissioned. CHIP_ERROR_CERT_NOT_TRUSTED for a
// broken chain, CHIP_ERROR_WRONG_CERT_DN for a subject without the ids.
CHIP_ERROR VerifyOperationalCertificate(ByteSpan root, ByteSpan icac, ByteSpan noc,
                                        OperationalCertificateInfo& out);

// The P-256 public key of a certificate.
CHIP_ERROR ExtractPubkeyFromX509Cert(ByteSpan certificate, Crypto::P256PublicKey& publicKey);

}  // namespace Credentials
}  // namespace chip
