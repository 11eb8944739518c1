// Fabric operational keys at rest: the private part of the serialized key pair is wrapped by the crypto
// engine, which alone can sign with it; the key is bound to this chip.
#include "crypto/OperationalKeyProtection.h"

#include <string.h>

#include "crypto/CHIPCryptoPALAsn1.h"
#include "lib/support/logging/CHIPLogging.h"
#include "orvo_hal_crypto.h"

namespace chip {
namespace Crypto {

namespace {

constexpr size_t kSerializedLength = kP256_PublicKey_Length + kP256_PrivateKey_Length;
// A 32-byte key wraps into 32 bytes: the serialized layout is kept.
constexpr size_t kWrappedLength = kP256_PrivateKey_Length;

}  // namespace

CHIP_ERROR ProtectSerializedKeypair(P256SerializedKeypair& keypair) {
    if (keypair.Length() != kSerializedLength) return CHIP_ERROR_INVALID_ARGUMENT;
    uint8_t* const secret = keypair.Bytes() + kP256_PublicKey_Length;
    uint8_t wrapped[kWrappedLength];
    orvo_hal_crypto_wrap_key(kP256_PrivateKey_Length, secret, wrapped);
    memcpy(secret, wrapped, sizeof wrapped);
    ClearSecretData(wrapped, sizeof wrapped);
    return CHIP_NO_ERROR;
}

CHIP_ERROR SignWithProtectedKeypair(const P256SerializedKeypair& keypair, const uint8_t* msg,
                                    size_t msg_length, P256ECDSASignature& out_signature) {
    if (keypair.Length() != kSerializedLength || msg == nullptr || msg_length == 0 || msg_length > UINT16_MAX)
        return CHIP_ERROR_INVALID_ARGUMENT;
    uint8_t wrapped[kWrappedLength];
    memcpy(wrapped, keypair.ConstBytes() + kP256_PublicKey_Length, sizeof wrapped);
    uint8_t der[ORVO_HAL_CRYPTO_ECDSA_SIGNATURE_MAX] = {};
    size_t der_length = 0;
    bool signed_ok = false;
    OrvoHalCryptoEcdsa* ecdsa = orvo_hal_crypto_ecdsa_sign_init(OrvoHalCryptoEcdsaModeSha256, wrapped,
                                                                kWrappedLength, OrvoHalCryptoWrappingModeOn);
    if (ecdsa != nullptr) {
        signed_ok =
            orvo_hal_crypto_ecdsa_sign(ecdsa, msg, static_cast<uint16_t>(msg_length), der, &der_length);
        orvo_hal_crypto_ecdsa_deinit(ecdsa);
    }
    ClearSecretData(wrapped, sizeof wrapped);
    if (!signed_ok || der_length > sizeof der) {
        ChipLogError(Crypto, "Failed to sign with an operational key");
        return CHIP_ERROR_INTERNAL;
    }
    MutableByteSpan raw(out_signature.Bytes(), P256ECDSASignature::Capacity());
    ReturnErrorOnFailure(EcdsaAsn1SignatureToRaw(kP256_FE_Length, ByteSpan(der, der_length), raw));
    return out_signature.SetLength(raw.size());
}

}  // namespace Crypto
}  // namespace chip
