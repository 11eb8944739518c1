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
    // A DER PKCS#10 certificate signing request for this key pair, signed by it. `csr_length` carries the
    // buffer's size in and the request's length out.
    CHIP_ERROR NewCertificateSigningRequest(uint8_t* csr, size_t& csr_length) const;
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

// The largest certificate signing request this key pair produces (DER).
inline constexpr size_t kMIN_CSR_Buffer_Size = 255;

// SPAKE2+ (P-256, SHA-256, HKDF, HMAC) as Matter's password-authenticated session establishment runs it.
// The base class runs the protocol (transcript, key schedule, confirmations); the group and field
// operations are the subclass's. Field elements and points are opaque to it.
class Spake2p {
  public:
    enum class Role { kVerifier, kProver };
    enum class State { kPreinit, kInit, kStarted, kRoundOne, kRoundTwo, kKeyConfirmed };

    Spake2p(size_t fe_size, size_t point_size, size_t hash_size)
        : fe_size(fe_size), point_size(point_size), hash_size(hash_size) {}

    // Starts a transcript bound to `context` (the hash of the session's parameter exchange).
    CHIP_ERROR Init(const uint8_t* context, size_t context_len);
    virtual void Clear() = 0;
    // The device's side: w0 (a field element) and the verifier L (an uncompressed point).
    CHIP_ERROR BeginVerifier(const uint8_t* my_identity, size_t my_identity_len, const uint8_t* peer_identity,
                             size_t peer_identity_len, const uint8_t* w0in, size_t w0in_len,
                             const uint8_t* Lin, size_t Lin_len);
    // The commissioner's side: w0 and w1 (field elements, or the 40-byte PBKDF2 halves).
    CHIP_ERROR BeginProver(const uint8_t* my_identity, size_t my_identity_len, const uint8_t* peer_identity,
                           size_t peer_identity_len, const uint8_t* w0in, size_t w0in_len,
                           const uint8_t* w1in, size_t w1in_len);
    // Our share: X for the prover, Y for the verifier. `out_len` carries the buffer's size in and the
    // share's length out.
    CHIP_ERROR ComputeRoundOne(const uint8_t* pab, size_t pab_len, uint8_t* out, size_t* out_len);
    // Takes the peer's share and gives our key confirmation (cA for the prover, cB for the verifier).
    CHIP_ERROR ComputeRoundTwo(const uint8_t* in, size_t in_len, uint8_t* out, size_t* out_len);
    // Checks the peer's key confirmation.
    CHIP_ERROR KeyConfirm(const uint8_t* in, size_t in_len);
    // The shared session secret Ke, once the peer's confirmation checked.
    CHIP_ERROR GetKeys(uint8_t* out, size_t* out_len);

    virtual CHIP_ERROR Mac(const uint8_t* key, size_t key_len, const uint8_t* in, size_t in_len,
                           MutableByteSpan& out_span) = 0;
    virtual CHIP_ERROR MacVerify(const uint8_t* key, size_t key_len, const uint8_t* mac, size_t mac_len,
                                 const uint8_t* in, size_t in_len) = 0;
    virtual CHIP_ERROR FELoad(const uint8_t* in, size_t in_len, void* fe) = 0;
    virtual CHIP_ERROR FEWrite(const void* fe, uint8_t* out, size_t out_len) = 0;
    virtual CHIP_ERROR FEGenerate(void* fe) = 0;
    virtual CHIP_ERROR FEMul(void* fer, const void* fe1, const void* fe2) = 0;
    virtual CHIP_ERROR PointLoad(const uint8_t* in, size_t in_len, void* R) = 0;
    virtual CHIP_ERROR PointWrite(const void* R, uint8_t* out, size_t out_len) = 0;
    virtual CHIP_ERROR PointMul(void* R, const void* P1, const void* fe1) = 0;
    virtual CHIP_ERROR PointAddMul(void* R, const void* P1, const void* fe1, const void* P2,
                                   const void* fe2) = 0;
    virtual CHIP_ERROR PointInvert(void* R) = 0;
    virtual CHIP_ERROR PointCofactorMul(void* R) = 0;
    virtual CHIP_ERROR ComputeL(uint8_t* Lout, size_t* L_len, const uint8_t* w1in, size_t w1in_len) = 0;
    virtual CHIP_ERROR PointIsValid(void* R) = 0;

    State GetState() const { return state; }

  protected:
    // Not virtual, so no heap-deleting destructor is emitted: an exchange is owned by its concrete type.
    ~Spake2p() = default;
    virtual CHIP_ERROR InitInternal() = 0;
    // Appends to the transcript and finishes it.
    virtual CHIP_ERROR Hash(const uint8_t* in, size_t in_len) = 0;
    virtual CHIP_ERROR HashFinalize(MutableByteSpan& out_span) = 0;
    virtual CHIP_ERROR KDF(const uint8_t* secret, size_t secret_length, const uint8_t* salt,
                           size_t salt_length, const uint8_t* info, size_t info_length, uint8_t* out,
                           size_t out_length) = 0;

    // The working values, set up by InitInternal.
    void* M = nullptr;
    void* N = nullptr;
    const void* G = nullptr;
    void* X = nullptr;
    void* Y = nullptr;
    void* L = nullptr;
    void* Z = nullptr;
    void* V = nullptr;
    void* w0 = nullptr;
    void* w1 = nullptr;
    void* xy = nullptr;
    void* tempbn = nullptr;
    State state = State::kPreinit;
    Role role = Role::kVerifier;
    size_t fe_size;
    size_t point_size;
    size_t hash_size;

  private:
    CHIP_ERROR InternalHash(const uint8_t* in, size_t in_len);
    CHIP_ERROR WriteMN();
    CHIP_ERROR GenerateKeys();
    void Fail();

    static constexpr size_t kMaxHashLength = kSHA256_Hash_Length;
    uint8_t Kca[kMaxHashLength / 2] = {};
    uint8_t Kcb[kMaxHashLength / 2] = {};
    uint8_t Ka[kMaxHashLength / 2] = {};
    uint8_t Ke[kMaxHashLength / 2] = {};
    uint8_t peer_confirmation_input[kP256_Point_Length] = {};
};

struct Spake2pOpaqueContext {
    alignas(8) uint8_t mOpaque[kMAX_Spake2p_Context_Size];
};

class Spake2p_P256_SHA256_HKDF_HMAC final : public Spake2p {
  public:
    Spake2p_P256_SHA256_HKDF_HMAC() : Spake2p(kP256_FE_Length, kP256_Point_Length, kSHA256_Hash_Length) {}
    ~Spake2p_P256_SHA256_HKDF_HMAC() { Clear(); }
    Spake2p_P256_SHA256_HKDF_HMAC(const Spake2p_P256_SHA256_HKDF_HMAC&) = delete;
    Spake2p_P256_SHA256_HKDF_HMAC& operator=(const Spake2p_P256_SHA256_HKDF_HMAC&) = delete;

    void Clear() override;
    CHIP_ERROR Mac(const uint8_t* key, size_t key_len, const uint8_t* in, size_t in_len,
                   MutableByteSpan& out_span) override;
    CHIP_ERROR MacVerify(const uint8_t* key, size_t key_len, const uint8_t* mac, size_t mac_len,
                         const uint8_t* in, size_t in_len) override;
    CHIP_ERROR FELoad(const uint8_t* in, size_t in_len, void* fe) override;
    CHIP_ERROR FEWrite(const void* fe, uint8_t* out, size_t out_len) override;
    CHIP_ERROR FEGenerate(void* fe) override;
    CHIP_ERROR FEMul(void* fer, const void* fe1, const void* fe2) override;
    CHIP_ERROR PointLoad(const uint8_t* in, size_t in_len, void* R) override;
    CHIP_ERROR PointWrite(const void* R, uint8_t* out, size_t out_len) override;
    CHIP_ERROR PointMul(void* R, const void* P1, const void* fe1) override;
    CHIP_ERROR PointAddMul(void* R, const void* P1, const void* fe1, const void* P2,
                           const void* fe2) override;
    CHIP_ERROR PointInvert(void* R) override;
    CHIP_ERROR PointCofactorMul(void* R) override;
    CHIP_ERROR ComputeL(uint8_t* Lout, size_t* L_len, const uint8_t* w1in, size_t w1in_len) override;
    CHIP_ERROR PointIsValid(void* R) override;

  protected:
    CHIP_ERROR InitInternal() override;
    CHIP_ERROR Hash(const uint8_t* in, size_t in_len) override;
    CHIP_ERROR HashFinalize(MutableByteSpan& out_span) override;
    CHIP_ERROR KDF(const uint8_t* secret, size_t secret_length, const uint8_t* salt, size_t salt_length,
                   const uint8_t* info, size_t info_length, uint8_t* out, size_t out_length) override;

  private:
    Spake2pOpaqueContext mSpake2pContext{};
};

// What the device keeps instead of its passcode: w0 and L.
class Spake2pVerifier {
  public:
    static constexpr size_t kSerializedLength = kP256_FE_Length + kP256_Point_Length;

    // w0 and L from the passcode, the salt and the PBKDF2 iteration count.
    CHIP_ERROR Generate(uint32_t pbkdf2IterCount, const ByteSpan& salt, uint32_t setupPin);
    // w0s || w1s (2 x 40 bytes) from PBKDF2 over the passcode as 4 little-endian bytes; `ws_len` must be
    // twice kSpake2p_WS_Length.
    static CHIP_ERROR ComputeWS(uint32_t pbkdf2IterCount, const ByteSpan& salt, uint32_t setupPin,
                                uint8_t* ws, uint32_t ws_len);
    // w0 (32 bytes) then L (65 bytes).
    CHIP_ERROR Serialize(MutableByteSpan& outSerialized) const;
    CHIP_ERROR Deserialize(const ByteSpan& inSerialized);

    uint8_t mW0[kP256_FE_Length] = {};
    uint8_t mL[kP256_Point_Length] = {};
};

}  // namespace Crypto
}  // namespace chip
