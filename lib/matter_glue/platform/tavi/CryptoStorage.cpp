/*
 * Reads Matter records from the crypto HAL's key storage and signs with a stored P-256 key. Each
 * call allocates a handle in the main partition, reads one record by type and id, and releases the
 * handle through KeyHandle when the handle leaves scope. Nothing is cached between calls. Every
 * HAL status becomes a CHIP_ERROR through TranslateOrvoHalCryptoStatus. Text loads build on
 * LoadCryptoStorageKey, while signing passes the record's data to the crypto engine directly.
 */
#include "CryptoStorage.h"

#include <string.h>

#include <memory>

#include "crypto/CHIPCryptoPALAsn1.h"
#include "lib/support/logging/CHIPLogging.h"
#include "orvo_hal_crypto.h"

namespace chip {
namespace DeviceLayer {
namespace TAVI {

namespace {

// A P-256 private key, and each of the r and s halves of a signature, is 32 bytes.
constexpr size_t kP256KeySize = 32;

struct KeyFree {
    // The unique_ptr deleter, so the storage handle is released on every return path, including
    // early error returns.
    void operator()(OrvoHalCryptoKey* key) const { orvo_hal_crypto_storage_free(key); }
};
using KeyHandle = std::unique_ptr<OrvoHalCryptoKey, KeyFree>;

// The record, or the translated error; the handle is freed whatever happens.
CHIP_ERROR read_record(OrvoHalCryptoKeyType key_type, uint32_t key_id, KeyHandle& key) {
    key.reset(orvo_hal_crypto_storage_alloc(OrvoHalCryptoPartitionMain));
    return TranslateOrvoHalCryptoStatus(orvo_hal_crypto_storage_read(key.get(), key_type, key_id));
}

// Example: a header claiming 300 bytes over a 64-byte data length gives 64; a header of 20 gives
// 20.
size_t record_length(const OrvoHalCryptoKey& key) {
    // The header's size is the flash's; a damaged header must not reach past the data.
    return key.header.size < key.length ? key.header.size : key.length;
}

}  // namespace

CHIP_ERROR TranslateOrvoHalCryptoStatus(OrvoHalCryptoStatus status) {
    switch (status) {
        case OrvoHalCryptoStatusOk:
            return CHIP_NO_ERROR;
        case OrvoHalCryptoStatusFail:
            return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
        case OrvoHalCryptoStatusFailWrite:
            return CHIP_ERROR_PERSISTED_STORAGE_FAIL_WRITE;
        case OrvoHalCryptoStatusStorageFull:
            return CHIP_ERROR_NO_MEMORY;
        case OrvoHalCryptoStatusDuplicate:
            return CHIP_ERROR_DUPLICATE_KEY_ID;
        case OrvoHalCryptoStatusNotFound:
            return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
        case OrvoHalCryptoStatusErrorCrc:
            return CHIP_ERROR_INTEGRITY_CHECK_FAILED;
        // Any status not listed here becomes CHIP_ERROR_INTERNAL.
        default:
            return CHIP_ERROR_INTERNAL;
    }
}

CHIP_ERROR LoadCryptoStorageKey(OrvoHalCryptoKeyType key_type, uint32_t key_id, MutableByteSpan& out_span) {
    KeyHandle key;
    ReturnErrorOnFailure(read_record(key_type, key_id, key));
    const size_t length = record_length(*key);
    // On this error the span keeps its full size; only success shrinks it to the record's length.
    if (length > out_span.size()) return CHIP_ERROR_BUFFER_TOO_SMALL;
    // An empty record copies nothing, and the span ends with size 0 and success.
    if (length > 0) memcpy(out_span.data(), key->data, length);
    out_span.reduce_size(length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR LoadCryptoStorageText(uint32_t key_id, char* buf, size_t buf_size) {
    // A null or zero-size buffer cannot hold even the terminator.
    if (buf == nullptr || buf_size == 0) return CHIP_ERROR_BUFFER_TOO_SMALL;
    MutableByteSpan span = ToMutableByteSpan(buf, buf_size);
    ReturnErrorOnFailure(LoadCryptoStorageKey(OrvoHalCryptoKeyTypeMatterDeviceInfo, key_id, span));
    // Texts may be stored with or without their terminator; the caller reads a C string either way.
    if (memchr(buf, '\0', span.size()) != nullptr) return CHIP_NO_ERROR;
    // Without a terminator in the data, one more byte is needed. A 16-byte record in a 16-byte
    // buffer fails, while in a 17-byte buffer it gets buf[16] set to 0.
    if (span.size() == buf_size) return CHIP_ERROR_BUFFER_TOO_SMALL;
    buf[span.size()] = '\0';
    return CHIP_NO_ERROR;
}

CHIP_ERROR SignWithECDSA256Key(OrvoHalCryptoKeyType key_type, uint32_t key_id, const ByteSpan& message,
                               MutableByteSpan& out_span) {
    KeyHandle key;
    // The key is read before the length check, so a missing key reports its storage error even for
    // an overlong message.
    ReturnErrorOnFailure(read_record(key_type, key_id, key));
    // The engine counts the message in 16 bits; a longer one is refused rather than signed in part.
    if (message.size() > UINT16_MAX) return CHIP_ERROR_INVALID_ARGUMENT;
    // The wrap flag in the record header tells the engine whether key->data is a wrapped key or
    // the raw scalar. The same 32 bytes are passed either way.
    const bool wrapped = (key->header.flags & OrvoHalCryptoKeyFlagWrap) != 0;
    if (!wrapped) ChipLogDetail(Crypto, "WARNING: Using unwrapped private key");

    // The engine writes a DER-encoded signature here, which is converted to raw r then s at the
    // end.
    uint8_t der[ORVO_HAL_CRYPTO_ECDSA_SIGNATURE_MAX] = {};
    size_t der_length = 0;
    bool signed_ok = false;
    OrvoHalCryptoEcdsa* ecdsa =
        orvo_hal_crypto_ecdsa_sign_init(OrvoHalCryptoEcdsaModeSha256, key->data, kP256KeySize,
                                        wrapped ? OrvoHalCryptoWrappingModeOn : OrvoHalCryptoWrappingModeOff);
    // If the engine context could not be created, signed_ok stays false and the error path below
    // is taken. Deinit runs only for a created context.
    if (ecdsa != nullptr) {
        signed_ok = orvo_hal_crypto_ecdsa_sign(ecdsa, message.data(), static_cast<uint16_t>(message.size()),
                                               der, &der_length);
        orvo_hal_crypto_ecdsa_deinit(ecdsa);
    }
    // A reported length above the buffer counts as a failure rather than being read past der.
    if (!signed_ok || der_length > sizeof der) {
        ChipLogError(Crypto, "Failed to sign message with device private key");
        return CHIP_ERROR_INTERNAL;
    }
    // The conversion's result is returned as it is.
    return Crypto::EcdsaAsn1SignatureToRaw(kP256KeySize, ByteSpan(der, der_length), out_span);
}

}  // namespace TAVI
}  // namespace DeviceLayer
}  // namespace chip
