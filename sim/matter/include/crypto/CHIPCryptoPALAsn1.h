// Conversion of an ASN.1 DER ECDSA signature (SEQUENCE { INTEGER r, INTEGER s }) to the raw form the
// protocol carries: r then s, each left-padded to the field length.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace Crypto {

namespace Internal {
// Reads one DER INTEGER at `at` into `out` (fe_length bytes, big-endian, left-padded); advances `at`.
inline bool ReadDerInteger(const uint8_t* der, size_t der_length, size_t& at, size_t fe_length,
                           uint8_t* out) {
    if (at + 2 > der_length || der[at] != 0x02) return false;
    size_t length = der[at + 1];
    at += 2;
    if (length == 0 || length > 0x7F || at + length > der_length) return false;
    const uint8_t* value = der + at;
    at += length;
    while (length > 0 && value[0] == 0) {  // the sign byte and any other leading zeros
        ++value;
        --length;
    }
    if (length > fe_length) return false;
    memset(out, 0, fe_length - length);
    memcpy(out + fe_length - length, value, length);
    return true;
}
}  // namespace Internal

// CHIP_ERROR_BUFFER_TOO_SMALL when `out_raw_sig` holds fewer than 2 * fe_length bytes (never a cut
// signature), CHIP_ERROR_INVALID_ARGUMENT for a malformed signature; on success the span's size is
// 2 * fe_length.
inline CHIP_ERROR EcdsaAsn1SignatureToRaw(size_t fe_length, const ByteSpan& asn1_sig,
                                          MutableByteSpan& out_raw_sig) {
    if (out_raw_sig.size() < 2 * fe_length) return CHIP_ERROR_BUFFER_TOO_SMALL;
    const uint8_t* der = asn1_sig.data();
    const size_t der_length = asn1_sig.size();
    if (der == nullptr || der_length < 2 || der[0] != 0x30) return CHIP_ERROR_INVALID_ARGUMENT;
    size_t at = 2;
    if (der[1] > 0x7F || der[1] + 2u != der_length) return CHIP_ERROR_INVALID_ARGUMENT;
    uint8_t raw[2 * 66];
    if (fe_length > 66) return CHIP_ERROR_INVALID_ARGUMENT;
    if (!Internal::ReadDerInteger(der, der_length, at, fe_length, raw) ||
        !Internal::ReadDerInteger(der, der_length, at, fe_length, raw + fe_length) || at != der_length)
        return CHIP_ERROR_INVALID_ARGUMENT;
    memcpy(out_raw_sig.data(), raw, 2 * fe_length);
    out_raw_sig.reduce_size(2 * fe_length);
    return CHIP_NO_ERROR;
}

}  // namespace Crypto
}  // namespace chip
