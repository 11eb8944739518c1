// Fabric secrets at rest: the private part of the serialized key pair is wrapped by the crypto engine,
// which alone can sign with it; small keys are sealed under an AES key that rests wrapped. Both are bound
// to this chip.
#include "crypto/OperationalKeyProtection.h"

#include <string.h>

#include "crypto/CHIPCryptoPALAsn1.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/KeyValueStoreManager.h"
#include "orvo_hal_crypto.h"

namespace chip {
namespace Crypto {

namespace {

// A serialized pair is the public key followed by the private key; only this exact length is
// accepted, and the private part starts at kP256_PublicKey_Length.
constexpr size_t kSerializedLength = kP256_PublicKey_Length + kP256_PrivateKey_Length;
// A 32-byte key wraps into 32 bytes: the serialized layout is kept.
constexpr size_t kWrappedLength = kP256_PrivateKey_Length;

// The sealing key, wrapped, in a record of the port's own.
constexpr char kSealingKeyName[] = "tavi/seal";

// Creates the sealing key on first use: random bytes, wrapped by the engine, with the plain bytes
// erased and the wrapped form stored. A stored record of the wrong length is reported as a storage
// failure and is not replaced.
CHIP_ERROR LoadOrMakeSealingKey(uint8_t (&wrapped)[kSealedKeyLength]) {
    auto& storage = DeviceLayer::PersistedStorage::KeyValueStoreMgr();
    size_t read = 0;
    const CHIP_ERROR err = storage.Get(kSealingKeyName, wrapped, sizeof wrapped, &read);
    if (err == CHIP_NO_ERROR)
        return read == sizeof wrapped ? CHIP_NO_ERROR : CHIP_ERROR_PERSISTED_STORAGE_FAILED;
    // Only "not found" leads to a new key; any other error is passed on, so a read failure cannot
    // replace the key that earlier data was sealed under.
    if (err != CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) return err;
    uint8_t key[kSealedKeyLength];
    ReturnErrorOnFailure(DRBG_get_bytes(key, sizeof key));
    orvo_hal_crypto_wrap_key(sizeof key, key, wrapped);
    ClearSecretData(key, sizeof key);
    return storage.Put(kSealingKeyName, wrapped, sizeof wrapped);
}

// Encrypts or decrypts key in place under the sealing key. The result is staged in out, so a
// failed pass leaves key as it was, and out is erased on both paths.
CHIP_ERROR SealOrOpen(uint8_t (&key)[kSealedKeyLength], bool seal) {
    uint8_t wrapped[kSealedKeyLength];
    ReturnErrorOnFailure(LoadOrMakeSealingKey(wrapped));
    // The key goes in wrapped, with wrapping mode on, so its plain bytes are never handled here.
    OrvoHalCryptoAes* aes = orvo_hal_crypto_aes_init(OrvoHalCryptoAesModeECB, wrapped, sizeof wrapped,
                                                     OrvoHalCryptoWrappingModeOn);
    uint8_t out[kSealedKeyLength];
    const bool ok = seal ? orvo_hal_crypto_aes_encrypt(aes, nullptr, key, sizeof out, out)
                         : orvo_hal_crypto_aes_decrypt(aes, nullptr, key, sizeof out, out);
    orvo_hal_crypto_aes_deinit(aes);
    if (ok) memcpy(key, out, sizeof out);
    ClearSecretData(out, sizeof out);
    if (!ok) ChipLogError(Crypto, "Failed to seal or open a key");
    return ok ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

}  // namespace

CHIP_ERROR SealKeyAtRest(uint8_t (&key)[kSealedKeyLength]) {
    return SealOrOpen(key, true);
}

CHIP_ERROR OpenKeyAtRest(uint8_t (&key)[kSealedKeyLength]) {
    return SealOrOpen(key, false);
}

// Replaces the private part with its wrapped form of the same length, so the public key and total
// length stay as before. Call it once per pair: a second call would wrap the already wrapped
// bytes.
CHIP_ERROR ProtectSerializedKeypair(P256SerializedKeypair& keypair) {
    if (keypair.Length() != kSerializedLength) return CHIP_ERROR_INVALID_ARGUMENT;
    uint8_t* const secret = keypair.Bytes() + kP256_PublicKey_Length;
    uint8_t wrapped[kWrappedLength];
    orvo_hal_crypto_wrap_key(kP256_PrivateKey_Length, secret, wrapped);
    memcpy(secret, wrapped, sizeof wrapped);
    ClearSecretData(wrapped, sizeof wrapped);
    return CHIP_NO_ERROR;
}

// Signs with SHA-256 ECDSA through the engine using the wrapped private part. The engine returns
// DER, which is converted to the raw form that the signature type holds.
CHIP_ERROR SignWithProtectedKeypair(const P256SerializedKeypair& keypair, const uint8_t* msg,
                                    size_t msg_length, P256ECDSASignature& out_signature) {
    // The engine takes a 16-bit length, so longer messages are refused, as are null and empty
    // ones.
    if (keypair.Length() != kSerializedLength || msg == nullptr || msg_length == 0 || msg_length > UINT16_MAX)
        return CHIP_ERROR_INVALID_ARGUMENT;
    uint8_t wrapped[kWrappedLength];
    memcpy(wrapped, keypair.ConstBytes() + kP256_PublicKey_Length, sizeof wrapped);
    uint8_t der[ORVO_HAL_CRYPTO_ECDSA_SIGNATURE_MAX] = {};
    size_t der_length = 0;
    bool signed_ok = false;
    OrvoHalCryptoEcdsa* ecdsa = orvo_hal_crypto_ecdsa_sign_init(OrvoHalCryptoEcdsaModeSha256, wrapped,
                                                                kWrappedLength, OrvoHalCryptoWrappingModeOn);
    // A failed init leaves signed_ok false, and the call ends with CHIP_ERROR_INTERNAL.
    if (ecdsa != nullptr) {
        signed_ok =
            orvo_hal_crypto_ecdsa_sign(ecdsa, msg, static_cast<uint16_t>(msg_length), der, &der_length);
        orvo_hal_crypto_ecdsa_deinit(ecdsa);
    }
    ClearSecretData(wrapped, sizeof wrapped);
    // The length check keeps the span below inside der.
    if (!signed_ok || der_length > sizeof der) {
        ChipLogError(Crypto, "Failed to sign with an operational key");
        return CHIP_ERROR_INTERNAL;
    }
    MutableByteSpan raw(out_signature.Bytes(), P256ECDSASignature::Capacity());
    // Each coordinate is written at kP256_FE_Length bytes: 2 × 32 gives a 64-byte raw signature.
    ReturnErrorOnFailure(EcdsaAsn1SignatureToRaw(kP256_FE_Length, ByteSpan(der, der_length), raw));
    return out_signature.SetLength(raw.size());
}

}  // namespace Crypto
}  // namespace chip
