// The device's identity and credential records in the key storage, read on every request; signatures with
// a stored key made by the crypto engine, so the key never leaves the storage in the clear.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPErrorCodes.h"
#include "lib/support/Span.h"
#include "orvo_hal_crypto_storage.h"

namespace chip {
namespace DeviceLayer {
namespace TAVI {

// Ids of the records of each Matter key type.
namespace KeyId {
enum Attestation : uint32_t { PK = 0, DAC = 1, PAI = 2, CD = 3 };
enum Setup : uint32_t {
    SPAKE2PSalt = 0,
    SPAKE2PVerifier = 1,
    SPAKE2PIterCount = 2,
    SetupDiscriminator = 3,
    SetupPasscode = 4,
};
enum DeviceInfo : uint32_t {
    VendorId = 0,
    ProductId = 1,
    VendorName = 2,
    ProductName = 3,
    PartNumber = 4,
    ProductUrl = 5,
    ProductLabel = 6,
    SerialNumber = 7,
    ManufacturingDate = 8,
    HardwareVersion = 9,
    HardwareVersionString = 10,
};
}  // namespace KeyId

struct __attribute__((packed)) ManufacturingDate {
    uint16_t year;
    uint8_t month;
    uint8_t day;
};
static_assert(sizeof(ManufacturingDate) == 4);

CHIP_ERROR TranslateOrvoHalCryptoStatus(OrvoHalCryptoStatus status);

// The record's data into `out_span` (its size becomes the record's length); CHIP_ERROR_BUFFER_TOO_SMALL
// when the record is longer than the span.
CHIP_ERROR LoadCryptoStorageKey(OrvoHalCryptoKeyType key_type, uint32_t key_id, MutableByteSpan& out_span);

// A number of exactly sizeof(T) bytes, little-endian. A record of another length is refused: a shorter one
// would leave part of the number unset.
template <class T>
CHIP_ERROR LoadCryptoStorageNumber(OrvoHalCryptoKeyType key_type, uint32_t key_id, T& out) {
    uint8_t bytes[sizeof(T)] = {};
    MutableByteSpan span(bytes);
    ReturnErrorOnFailure(LoadCryptoStorageKey(key_type, key_id, span));
    if (span.size() != sizeof(T)) return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value = static_cast<T>(value | static_cast<T>(static_cast<T>(bytes[i]) << (8 * i)));
    out = value;
    return CHIP_NO_ERROR;
}

// A text record into a caller's buffer. The record's bytes are copied as stored and always end in a
// terminator within the buffer: a text that leaves no room for one is CHIP_ERROR_BUFFER_TOO_SMALL.
CHIP_ERROR LoadCryptoStorageText(uint32_t key_id, char* buf, size_t buf_size);

// A raw P-256 signature (r then s) over the SHA-256 of `message`, made with the stored private key.
CHIP_ERROR SignWithECDSA256Key(OrvoHalCryptoKeyType key_type, uint32_t key_id, const ByteSpan& message,
                               MutableByteSpan& out_span);

inline MutableByteSpan ToMutableByteSpan(char* buf, size_t bufSize) {
    return MutableByteSpan(reinterpret_cast<uint8_t*>(buf), bufSize);
}

}  // namespace TAVI
}  // namespace DeviceLayer
}  // namespace chip
