// The SDK's crypto platform abstraction: the primitives the protocol code needs (P-256 keys, ECDSA, ECDH,
// SHA-256, HMAC, HKDF, PBKDF2, AES-CCM, random bytes), declared here and supplied by the port.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace Crypto {

inline constexpr size_t kP256_FE_Length = 32;
inline constexpr size_t kP256_ECDSA_Signature_Length_Raw = 2 * kP256_FE_Length;
inline constexpr size_t kP256_Point_Length = 2 * kP256_FE_Length + 1;
inline constexpr size_t kP256_PrivateKey_Length = kP256_FE_Length;
inline constexpr size_t kP256_PublicKey_Length = kP256_Point_Length;
inline constexpr size_t kSHA256_Hash_Length = 32;
inline constexpr size_t kAES_CCM128_Key_Length = 16;
inline constexpr size_t kMAX_Hash_SHA256_Context_Size = 120;
inline constexpr size_t kMAX_P256Keypair_Context_Size = 512;
inline constexpr size_t kMAX_Spake2p_Context_Size = 1024;
inline constexpr size_t kSpake2p_WS_Length = kP256_FE_Length + 8;
inline constexpr uint32_t kSpake2p_Min_PBKDF_Salt_Length = 16;
inline constexpr uint32_t kSpake2p_Max_PBKDF_Salt_Length = 32;

// Wipes a secret so the compiler cannot drop the writes.
void ClearSecretData(uint8_t* buf, size_t len);
// Whether the two buffers hold the same bytes, in time independent of where they differ.
bool IsBufferContentEqualConstantTime(const void* a, const void* b, size_t n);

// A fixed buffer with a current length no greater than its capacity.
template <size_t kCapacity>
class CapacityBoundBuffer {
  public:
    static constexpr size_t Capacity() { return kCapacity; }
    // CHIP_ERROR_INVALID_ARGUMENT when `length` exceeds the capacity (the length is left as it was).
    CHIP_ERROR SetLength(size_t length) {
        if (length > kCapacity) return CHIP_ERROR_INVALID_ARGUMENT;
        mLength = length;
        return CHIP_NO_ERROR;
    }
    size_t Length() const { return mLength; }
    uint8_t* Bytes() { return mBytes; }
    const uint8_t* ConstBytes() const { return mBytes; }
    operator uint8_t*() { return mBytes; }
    operator const uint8_t*() const { return mBytes; }

  protected:
    uint8_t mBytes[kCapacity] = {};
    size_t mLength = 0;
};

// A buffer holding a secret: wiped when it goes.
template <size_t kCapacity>
class SensitiveDataBuffer : public CapacityBoundBuffer<kCapacity> {
  public:
    ~SensitiveDataBuffer() { ClearSecretData(this->mBytes, kCapacity); }
};

using P256ECDSASignature = CapacityBoundBuffer<kP256_ECDSA_Signature_Length_Raw>;
using P256ECDHDerivedSecret = SensitiveDataBuffer<kP256_FE_Length>;
using P256SerializedKeypair = SensitiveDataBuffer<kP256_PublicKey_Length + kP256_PrivateKey_Length>;

enum class ECPKeyTarget { ECDH, ECDSA };

// An uncompressed P-256 point: 0x04, X, Y.
class P256PublicKey {
  public:
    P256PublicKey() = default;
    explicit P256PublicKey(const uint8_t (&raw)[kP256_PublicKey_Length]) {
        memcpy(mBytes, raw, sizeof mBytes);
    }
    explicit P256PublicKey(ByteSpan raw) {
        if (raw.size() == kP256_PublicKey_Length) memcpy(mBytes, raw.data(), sizeof mBytes);
    }
    static constexpr size_t Length() { return kP256_PublicKey_Length; }
    uint8_t* Bytes() { return mBytes; }
    const uint8_t* ConstBytes() const { return mBytes; }
    operator uint8_t*() { return mBytes; }
    operator const uint8_t*() const { return mBytes; }

    CHIP_ERROR ECDSA_validate_msg_signature(const uint8_t* msg, size_t msg_length,
                                            const P256ECDSASignature& signature) const;
    CHIP_ERROR ECDSA_validate_hash_signature(const uint8_t* hash, size_t hash_length,
                                             const P256ECDSASignature& signature) const;

  private:
    uint8_t mBytes[kP256_PublicKey_Length] = {};
};

struct P256KeypairContext {
    alignas(8) uint8_t mBytes[kMAX_P256Keypair_Context_Size];
};

class P256Keypair {
  public:
    P256Keypair() = default;
    ~P256Keypair() { Clear(); }
    P256Keypair(const P256Keypair&) = delete;
    P256Keypair& operator=(const P256Keypair&) = delete;

    CHIP_ERROR Initialize(ECPKeyTarget key_target);
    CHIP_ERROR Serialize(P256SerializedKeypair& output) const;
    CHIP_ERROR Deserialize(P256SerializedKeypair& input);
    CHIP_ERROR ECDSA_sign_msg(const uint8_t* msg, size_t msg_length, P256ECDSASignature& out_signature) const;
    CHIP_ERROR ECDH_derive_secret(const P256PublicKey& remote_public_key,
                                  P256ECDHDerivedSecret& out_secret) const;
    void Clear();
    const P256PublicKey& Pubkey() const { return mPublicKey; }
    bool IsInitialized() const { return mInitialized; }

  private:
    P256PublicKey mPublicKey;
    mutable P256KeypairContext mKeypair{};
    bool mInitialized = false;
};

CHIP_ERROR Hash_SHA256(const uint8_t* data, size_t data_length, uint8_t* out_buffer);

struct HashSHA256OpaqueContext {
    alignas(8) uint8_t mOpaque[kMAX_Hash_SHA256_Context_Size];
};

class Hash_SHA256_stream {
  public:
    Hash_SHA256_stream() = default;
    ~Hash_SHA256_stream() { Clear(); }
    CHIP_ERROR Begin();
    CHIP_ERROR AddData(ByteSpan data);
    // The digest so far; the stream goes on.
    CHIP_ERROR GetDigest(MutableByteSpan& out_buffer);
    CHIP_ERROR Finish(MutableByteSpan& out_buffer);
    void Clear();

  private:
    HashSHA256OpaqueContext mContext{};
};

// A 16-byte symmetric key kept in an opaque context.
template <size_t kKeyLength>
class SymmetricKeyHandle {
  public:
    ~SymmetricKeyHandle() { ClearSecretData(mContext, sizeof mContext); }
    uint8_t* AsMutable() { return mContext; }
    const uint8_t* As() const { return mContext; }

  private:
    alignas(8) uint8_t mContext[kKeyLength] = {};
};
using Aes128KeyHandle = SymmetricKeyHandle<kAES_CCM128_Key_Length>;
using Hmac128KeyHandle = SymmetricKeyHandle<16>;

class HMAC_sha {
  public:
    CHIP_ERROR HMAC_SHA256(const uint8_t* key, size_t key_length, const uint8_t* message,
                           size_t message_length, uint8_t* out_buffer, size_t out_length);
    CHIP_ERROR HMAC_SHA256(const Hmac128KeyHandle& key, const uint8_t* message, size_t message_length,
                           uint8_t* out_buffer, size_t out_length);
};

class HKDF_sha {
  public:
    CHIP_ERROR HKDF_SHA256(const uint8_t* secret, size_t secret_length, const uint8_t* salt,
                           size_t salt_length, const uint8_t* info, size_t info_length, uint8_t* out_buffer,
                           size_t out_length);
};

class PBKDF2_sha256 {
  public:
    CHIP_ERROR pbkdf2_sha256(const uint8_t* password, size_t plen, const uint8_t* salt, size_t slen,
                             unsigned int iteration_count, uint32_t key_length, uint8_t* output);
};

CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t plaintext_length, const uint8_t* aad,
                           size_t aad_length, const Aes128KeyHandle& key, const uint8_t* nonce,
                           size_t nonce_length, uint8_t* ciphertext, uint8_t* tag, size_t tag_length);
CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t ciphertext_length, const uint8_t* aad,
                           size_t aad_length, const uint8_t* tag, size_t tag_length,
                           const Aes128KeyHandle& key, const uint8_t* nonce, size_t nonce_length,
                           uint8_t* plaintext);

// Random bytes from the platform's generator.
CHIP_ERROR DRBG_get_bytes(uint8_t* out_buffer, size_t out_length);

inline uint64_t GetRandU64() {
    uint64_t value = 0;
    (void)DRBG_get_bytes(reinterpret_cast<uint8_t*>(&value), sizeof value);
    return value;
}
inline uint32_t GetRandU32() {
    uint32_t value = 0;
    (void)DRBG_get_bytes(reinterpret_cast<uint8_t*>(&value), sizeof value);
    return value;
}

}  // namespace Crypto
}  // namespace chip
