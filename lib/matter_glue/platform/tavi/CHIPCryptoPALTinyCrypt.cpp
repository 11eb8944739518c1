// The crypto back end of this port on Mbed TLS: P-256 keys, ECDSA and ECDH, SHA-256, HMAC, HKDF, PBKDF2 and
// AES-CCM; random bytes from the chip's generator. Every failing primitive is CHIP_ERROR_INTERNAL.
#include "CHIPCryptoPALTinyCrypt.h"

#include <string.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/logging/CHIPLogging.h"
#include "mbedtls/ccm.h"
#include "mbedtls/ecdh.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/ecp.h"
#include "mbedtls/hkdf.h"
#include "mbedtls/md.h"
#include "mbedtls/pkcs5.h"
#include "mbedtls/platform_util.h"
#include "mbedtls/sha256.h"
#include "orvo_hal_random.h"

namespace chip {
namespace Crypto {

namespace {

// Null means EccRandom falls back to DRBG_get_bytes; SetEccRandomSource changes it for every later
// key generation, signature, ECDH and SPAKE2+ multiplication.
EccRandomFunction sEccRandom = nullptr;

// The key pair in the opaque context: the private scalar, then X and Y (all big-endian).
struct KeypairContext {
    uint8_t private_key[kP256_PrivateKey_Length];
    uint8_t public_key[2 * kP256_FE_Length];
};
// Guards the reinterpret_cast in ToKeypair: the overlay must fit inside the caller's opaque
// buffer.
static_assert(sizeof(KeypairContext) <= kMAX_P256Keypair_Context_Size, "key pair context too small");
static_assert(sizeof(mbedtls_sha256_context) <= kMAX_Hash_SHA256_Context_Size, "hash context too small");

// Views the opaque byte array as the key pair layout; the static_assert above keeps this within
// bounds.
KeypairContext* ToKeypair(P256KeypairContext& context) {
    return reinterpret_cast<KeypairContext*>(context.mBytes);
}
mbedtls_sha256_context* ToSha256(HashSHA256OpaqueContext& context) {
    return reinterpret_cast<mbedtls_sha256_context*>(context.mOpaque);
}

// Mbed TLS errors are negative, so they are negated for printing. Example: a result of -0x0010 is
// logged as "-0x0010" and reported as CHIP_ERROR_INTERNAL.
CHIP_ERROR FromMbedtls(int result) {
    if (result == 0) return CHIP_NO_ERROR;
    ChipLogError(Crypto, "Mbed TLS error: -0x%04x", static_cast<unsigned>(-result));
    return CHIP_ERROR_INTERNAL;
}

// Mbed TLS's random callback over the elliptic-curve random source.
int EccRandom(void*, unsigned char* output, size_t length) {
    // A zero-length request succeeds without using any source, because DRBG_get_bytes rejects a
    // zero length with INVALID_ARGUMENT.
    if (length == 0) return 0;
    // A custom source counts as a success only if it reports exactly `length` bytes; anything else
    // makes Mbed TLS fail with the random-failure code.
    const bool ok = sEccRandom != nullptr ? sEccRandom(output, static_cast<unsigned>(length)) == length
                                          : DRBG_get_bytes(output, length) == CHIP_NO_ERROR;
    return ok ? 0 : MBEDTLS_ERR_ECP_RANDOM_FAILED;
}

// The P-256 group, loaded per operation (the primitives keep no global state).
class P256Group {
  public:
    // A constructor cannot return an error, so the load result is kept in `result`, and each
    // caller checks it before it uses `group`.
    P256Group() {
        mbedtls_ecp_group_init(&group);
        result = mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1);
    }
    ~P256Group() { mbedtls_ecp_group_free(&group); }
    mbedtls_ecp_group group;
    int result;
};

// Wrapper whose destructor frees the number on every early return taken by ReturnErrorOnFailure.
class Mpi {
  public:
    Mpi() { mbedtls_mpi_init(&value); }
    ~Mpi() { mbedtls_mpi_free(&value); }
    mbedtls_mpi value;
};

class Point {
  public:
    Point() { mbedtls_ecp_point_init(&value); }
    ~Point() { mbedtls_ecp_point_free(&value); }
    // From X then Y (64 bytes), checked to lie on the curve.
    int Load(const P256Group& g, const uint8_t* xy) {
        // Rebuilds the 65-byte uncompressed encoding: the 0x04 prefix byte followed by the 64
        // bytes of X and Y.
        uint8_t encoded[kP256_Point_Length];
        encoded[0] = 0x04;
        memcpy(encoded + 1, xy, 2 * kP256_FE_Length);
        int result = mbedtls_ecp_point_read_binary(&g.group, &value, encoded, sizeof encoded);
        // Parsing alone does not prove the point lies on the curve; mbedtls_ecp_check_pubkey does
        // that and rejects invalid points.
        return result != 0 ? result : mbedtls_ecp_check_pubkey(&g.group, &value);
    }
    mbedtls_ecp_point value;
};

}  // namespace

void SetEccRandomSource(EccRandomFunction function) {
    sEccRandom = function;
}

// mbedtls_platform_zeroize is used rather than memset so the compiler cannot drop the wipe of a
// buffer that is not read afterwards.
void ClearSecretData(uint8_t* buf, size_t len) {
    mbedtls_platform_zeroize(buf, len);
}

bool IsBufferContentEqualConstantTime(const void* a, const void* b, size_t n) {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    uint8_t difference = 0;
    // Every byte is compared, with no early exit, so the time taken depends only on `n`; when `n`
    // is 0 the function returns true.
    for (size_t i = 0; i < n; ++i)
        difference |= static_cast<uint8_t>(x[i] ^ y[i]);
    return difference == 0;
}

CHIP_ERROR DRBG_get_bytes(uint8_t* out_buffer, size_t out_length) {
    // Rejects a zero length as well as a null buffer, which is why EccRandom handles zero on its
    // own.
    if (out_buffer == nullptr || out_length == 0) return CHIP_ERROR_INVALID_ARGUMENT;
    orvo_hal_random_fill_buf(out_buffer, out_length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Hash_SHA256(const uint8_t* data, size_t data_length, uint8_t* out_buffer) {
    if (data == nullptr || out_buffer == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
    // The final 0 selects SHA-256 rather than SHA-224.
    return FromMbedtls(mbedtls_sha256_ret(data, data_length, out_buffer, 0));
}

CHIP_ERROR Hash_SHA256_stream::Begin() {
    // The context lives in the object's opaque storage; Begin must run before AddData or
    // GetDigest.
    mbedtls_sha256_init(ToSha256(mContext));
    return FromMbedtls(mbedtls_sha256_starts_ret(ToSha256(mContext), 0));
}

CHIP_ERROR Hash_SHA256_stream::AddData(ByteSpan data) {
    return FromMbedtls(mbedtls_sha256_update_ret(ToSha256(mContext), data.data(), data.size()));
}

CHIP_ERROR Hash_SHA256_stream::GetDigest(MutableByteSpan& out_buffer) {
    if (out_buffer.size() < kSHA256_Hash_Length) return CHIP_ERROR_BUFFER_TOO_SMALL;
    // Finishes a clone, so the running hash is left unfinished and AddData can continue after a
    // digest has been read.
    mbedtls_sha256_context copy;
    mbedtls_sha256_init(&copy);
    mbedtls_sha256_clone(&copy, ToSha256(mContext));
    const int result = mbedtls_sha256_finish_ret(&copy, out_buffer.data());
    mbedtls_sha256_free(&copy);
    ReturnErrorOnFailure(FromMbedtls(result));
    // Shrinks the caller's span to the 32 bytes written.
    out_buffer.reduce_size(kSHA256_Hash_Length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Hash_SHA256_stream::Finish(MutableByteSpan& out_buffer) {
    if (out_buffer.size() < kSHA256_Hash_Length) return CHIP_ERROR_BUFFER_TOO_SMALL;
    // Finishes the stream's own context, unlike GetDigest.
    ReturnErrorOnFailure(FromMbedtls(mbedtls_sha256_finish_ret(ToSha256(mContext), out_buffer.data())));
    out_buffer.reduce_size(kSHA256_Hash_Length);
    return CHIP_NO_ERROR;
}

void Hash_SHA256_stream::Clear() {
    mbedtls_platform_zeroize(&mContext, sizeof mContext);
}

CHIP_ERROR HMAC_sha::HMAC_SHA256(const uint8_t* key, size_t key_length, const uint8_t* message,
                                 size_t message_length, uint8_t* out_buffer, size_t out_length) {
    // An empty key or an empty message is rejected. `out_length` only has to be at least 32;
    // exactly 32 bytes are written.
    if (key == nullptr || key_length == 0 || message == nullptr || message_length == 0 ||
        out_buffer == nullptr || out_length < kSHA256_Hash_Length)
        return CHIP_ERROR_INVALID_ARGUMENT;
    const mbedtls_md_info_t* sha256 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    return FromMbedtls(mbedtls_md_hmac(sha256, key, key_length, message, message_length, out_buffer));
}

CHIP_ERROR HMAC_sha::HMAC_SHA256(const Hmac128KeyHandle& key, const uint8_t* message, size_t message_length,
                                 uint8_t* out_buffer, size_t out_length) {
    // Takes the raw bytes from the handle as a 16-byte key.
    return HMAC_SHA256(key.As(), 16, message, message_length, out_buffer, out_length);
}

CHIP_ERROR HKDF_sha::HKDF_SHA256(const uint8_t* secret, size_t secret_length, const uint8_t* salt,
                                 size_t salt_length, const uint8_t* info, size_t info_length,
                                 uint8_t* out_buffer, size_t out_length) {
    // The salt may be null only if its length is 0; the secret, info and output must all be
    // non-empty.
    if (secret == nullptr || secret_length == 0 || info == nullptr || info_length == 0 ||
        out_buffer == nullptr || out_length == 0 || (salt_length > 0 && salt == nullptr))
        return CHIP_ERROR_INVALID_ARGUMENT;
    const mbedtls_md_info_t* sha256 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    // mbedtls_hkdf takes the salt before the secret, the reverse of this function's parameter
    // order.
    return FromMbedtls(mbedtls_hkdf(sha256, salt, salt_length, secret, secret_length, info, info_length,
                                    out_buffer, out_length));
}

CHIP_ERROR PBKDF2_sha256::pbkdf2_sha256(const uint8_t* password, size_t plen, const uint8_t* salt,
                                        size_t slen, unsigned int iteration_count, uint32_t key_length,
                                        uint8_t* output) {
    // The salt length must lie within the SPAKE2+ PBKDF range; an iteration count of 0 is not
    // checked here.
    if (password == nullptr || plen == 0 || salt == nullptr || slen < kSpake2p_Min_PBKDF_Salt_Length ||
        slen > kSpake2p_Max_PBKDF_Salt_Length || key_length == 0 || output == nullptr)
        return CHIP_ERROR_INVALID_ARGUMENT;
    mbedtls_md_context_t context;
    mbedtls_md_init(&context);
    // The last argument, 1, allocates HMAC state, which mbedtls_pkcs5_pbkdf2_hmac needs.
    int result = mbedtls_md_setup(&context, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1);
    if (result == 0)
        result = mbedtls_pkcs5_pbkdf2_hmac(&context, password, plen, salt, slen, iteration_count, key_length,
                                           output);
    // Runs on both the success and the failure path, so the digest context is always released.
    mbedtls_md_free(&context);
    return FromMbedtls(result);
}

namespace {

CHIP_ERROR CheckCcmArguments(size_t data_length, const uint8_t* data, size_t aad_length, const uint8_t* aad,
                             const uint8_t* nonce, size_t nonce_length, size_t tag_length) {
    // Only 8-, 12- or 16-byte tags are accepted.
    if (tag_length != 8 && tag_length != 12 && tag_length != 16) return CHIP_ERROR_INVALID_ARGUMENT;
    if (nonce == nullptr || nonce_length == 0) return CHIP_ERROR_INVALID_ARGUMENT;
    // A null pointer is allowed only for a zero-length input or zero-length additional data.
    if ((data_length > 0 && data == nullptr) || (aad_length > 0 && aad == nullptr))
        return CHIP_ERROR_INVALID_ARGUMENT;
    return CHIP_NO_ERROR;
}

class Ccm {
  public:
    // The key length is given in bits: 8 times the AES-128 key length in bytes, which is 128.
    explicit Ccm(const Aes128KeyHandle& key) {
        mbedtls_ccm_init(&context);
        result = mbedtls_ccm_setkey(&context, MBEDTLS_CIPHER_ID_AES, key.As(), 8 * kAES_CCM128_Key_Length);
    }
    ~Ccm() { mbedtls_ccm_free(&context); }
    mbedtls_ccm_context context;
    int result;
};

}  // namespace

CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t plaintext_length, const uint8_t* aad,
                           size_t aad_length, const Aes128KeyHandle& key, const uint8_t* nonce,
                           size_t nonce_length, uint8_t* ciphertext, uint8_t* tag, size_t tag_length) {
    ReturnErrorOnFailure(
        CheckCcmArguments(plaintext_length, plaintext, aad_length, aad, nonce, nonce_length, tag_length));
    // A tag buffer is always required; the ciphertext buffer may be null only for an empty
    // plaintext.
    if ((plaintext_length > 0 && ciphertext == nullptr) || tag == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
    Ccm ccm(key);
    ReturnErrorOnFailure(FromMbedtls(ccm.result));
    return FromMbedtls(mbedtls_ccm_encrypt_and_tag(&ccm.context, plaintext_length, nonce, nonce_length, aad,
                                                   aad_length, plaintext, ciphertext, tag, tag_length));
}

CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t ciphertext_length, const uint8_t* aad,
                           size_t aad_length, const uint8_t* tag, size_t tag_length,
                           const Aes128KeyHandle& key, const uint8_t* nonce, size_t nonce_length,
                           uint8_t* plaintext) {
    ReturnErrorOnFailure(
        CheckCcmArguments(ciphertext_length, ciphertext, aad_length, aad, nonce, nonce_length, tag_length));
    if ((ciphertext_length > 0 && plaintext == nullptr) || tag == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
    Ccm ccm(key);
    ReturnErrorOnFailure(FromMbedtls(ccm.result));
    // mbedtls_ccm_auth_decrypt checks the tag as well; a mismatch comes back as a nonzero code and
    // so as CHIP_ERROR_INTERNAL.
    return FromMbedtls(mbedtls_ccm_auth_decrypt(&ccm.context, ciphertext_length, nonce, nonce_length, aad,
                                                aad_length, ciphertext, plaintext, tag, tag_length));
}

CHIP_ERROR P256PublicKey::ECDSA_validate_msg_signature(const uint8_t* msg, size_t msg_length,
                                                       const P256ECDSASignature& signature) const {
    // The message is hashed with SHA-256 and then checked as a hash signature.
    if (msg == nullptr || msg_length == 0) return CHIP_ERROR_INVALID_ARGUMENT;
    uint8_t digest[kSHA256_Hash_Length];
    ReturnErrorOnFailure(Hash_SHA256(msg, msg_length, digest));
    return ECDSA_validate_hash_signature(digest, sizeof digest, signature);
}

CHIP_ERROR P256PublicKey::ECDSA_validate_hash_signature(const uint8_t* hash, size_t hash_length,
                                                        const P256ECDSASignature& signature) const {
    // The raw signature is r then s, each 32 bytes big-endian, 64 in all.
    if (hash == nullptr || hash_length != kSHA256_Hash_Length ||
        signature.Length() != kP256_ECDSA_Signature_Length_Raw)
        return CHIP_ERROR_INVALID_ARGUMENT;
    P256Group g;
    ReturnErrorOnFailure(FromMbedtls(g.result));
    Point q;
    // A stored key that is not uncompressed or not on the curve is reported as INVALID_SIGNATURE,
    // not as an internal error.
    if (mBytes[0] != 0x04 || q.Load(g, mBytes + 1) != 0) return CHIP_ERROR_INVALID_SIGNATURE;
    Mpi r, s;
    ReturnErrorOnFailure(
        FromMbedtls(mbedtls_mpi_read_binary(&r.value, signature.ConstBytes(), kP256_FE_Length)));
    ReturnErrorOnFailure(FromMbedtls(
        mbedtls_mpi_read_binary(&s.value, signature.ConstBytes() + kP256_FE_Length, kP256_FE_Length)));
    // Any verification failure becomes INVALID_SIGNATURE without being logged, unlike errors that
    // pass through FromMbedtls.
    if (mbedtls_ecdsa_verify(&g.group, hash, hash_length, &q.value, &r.value, &s.value) != 0)
        return CHIP_ERROR_INVALID_SIGNATURE;
    return CHIP_NO_ERROR;
}

CHIP_ERROR P256Keypair::Initialize(ECPKeyTarget key_target) {
    (void)key_target;
    // Cleared first, so a failure at any later step leaves mInitialized false and no partial key
    // behind.
    Clear();
    P256Group g;
    ReturnErrorOnFailure(FromMbedtls(g.result));
    Mpi d;
    Point q;
    ReturnErrorOnFailure(
        FromMbedtls(mbedtls_ecp_gen_keypair(&g.group, &d.value, &q.value, EccRandom, nullptr)));
    KeypairContext* keypair = ToKeypair(mKeypair);
    uint8_t encoded[kP256_Point_Length];
    size_t length = 0;
    ReturnErrorOnFailure(
        FromMbedtls(mbedtls_mpi_write_binary(&d.value, keypair->private_key, kP256_FE_Length)));
    ReturnErrorOnFailure(FromMbedtls(mbedtls_ecp_point_write_binary(
        &g.group, &q.value, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, encoded, sizeof encoded)));
    // The context keeps only X and Y, skipping the prefix byte, while mPublicKey keeps the full
    // 65-byte encoding.
    memcpy(keypair->public_key, encoded + 1, sizeof keypair->public_key);
    memcpy(mPublicKey.Bytes(), encoded, sizeof encoded);
    // Set only after every step has succeeded.
    mInitialized = true;
    return CHIP_NO_ERROR;
}

CHIP_ERROR P256Keypair::Serialize(P256SerializedKeypair& output) const {
    if (!mInitialized) return CHIP_ERROR_UNINITIALIZED;
    const KeypairContext* keypair = ToKeypair(mKeypair);
    memcpy(output.Bytes(), mPublicKey.ConstBytes(), kP256_PublicKey_Length);
    memcpy(output.Bytes() + kP256_PublicKey_Length, keypair->private_key, kP256_PrivateKey_Length);
    // Layout: the 65-byte public key, then the 32-byte private scalar, 97 bytes in all;
    // Deserialize expects this order.
    return output.SetLength(kP256_PublicKey_Length + kP256_PrivateKey_Length);
}

CHIP_ERROR P256Keypair::Deserialize(P256SerializedKeypair& input) {
    // Exactly 97 bytes are accepted; any other length returns before the key is cleared.
    if (input.Length() != kP256_PublicKey_Length + kP256_PrivateKey_Length)
        return CHIP_ERROR_INVALID_ARGUMENT;
    Clear();
    KeypairContext* keypair = ToKeypair(mKeypair);
    memcpy(mPublicKey.Bytes(), input.ConstBytes(), kP256_PublicKey_Length);
    // Skips the first byte of the serialized public key to keep only X and Y, as Initialize does.
    memcpy(keypair->public_key, input.ConstBytes() + 1, sizeof keypair->public_key);
    memcpy(keypair->private_key, input.ConstBytes() + kP256_PublicKey_Length, kP256_PrivateKey_Length);
    mInitialized = true;
    return CHIP_NO_ERROR;
}

CHIP_ERROR P256Keypair::ECDSA_sign_msg(const uint8_t* msg, size_t msg_length,
                                       P256ECDSASignature& out_signature) const {
    if (!mInitialized) return CHIP_ERROR_UNINITIALIZED;
    if (msg == nullptr || msg_length == 0) return CHIP_ERROR_INVALID_ARGUMENT;
    uint8_t digest[kSHA256_Hash_Length];
    ReturnErrorOnFailure(Hash_SHA256(msg, msg_length, digest));

    P256Group g;
    ReturnErrorOnFailure(FromMbedtls(g.result));
    Mpi d, r, s;
    ReturnErrorOnFailure(
        FromMbedtls(mbedtls_mpi_read_binary(&d.value, ToKeypair(mKeypair)->private_key, kP256_FE_Length)));
    // EccRandom is passed as the random source Mbed TLS uses while signing.
    ReturnErrorOnFailure(FromMbedtls(mbedtls_ecdsa_sign(&g.group, &r.value, &s.value, &d.value, digest,
                                                        sizeof digest, EccRandom, nullptr)));
    // The length is set before r and s are written into the signature's bytes.
    ReturnErrorOnFailure(out_signature.SetLength(kP256_ECDSA_Signature_Length_Raw));
    ReturnErrorOnFailure(
        FromMbedtls(mbedtls_mpi_write_binary(&r.value, out_signature.Bytes(), kP256_FE_Length)));
    return FromMbedtls(
        mbedtls_mpi_write_binary(&s.value, out_signature.Bytes() + kP256_FE_Length, kP256_FE_Length));
}

CHIP_ERROR P256Keypair::ECDH_derive_secret(const P256PublicKey& remote_public_key,
                                           P256ECDHDerivedSecret& out_secret) const {
    if (!mInitialized) return CHIP_ERROR_UNINITIALIZED;
    P256Group g;
    ReturnErrorOnFailure(FromMbedtls(g.result));
    // A peer point off the curve would leak the private key through an invalid-curve attack.
    Point peer;
    if (remote_public_key.ConstBytes()[0] != 0x04 || peer.Load(g, remote_public_key.ConstBytes() + 1) != 0)
        return CHIP_ERROR_INVALID_ARGUMENT;
    Mpi d, z;
    ReturnErrorOnFailure(
        FromMbedtls(mbedtls_mpi_read_binary(&d.value, ToKeypair(mKeypair)->private_key, kP256_FE_Length)));
    ReturnErrorOnFailure(FromMbedtls(
        mbedtls_ecdh_compute_shared(&g.group, &z.value, &peer.value, &d.value, EccRandom, nullptr)));
    // The output is the 32-byte big-endian x-coordinate.
    ReturnErrorOnFailure(out_secret.SetLength(kP256_FE_Length));
    return FromMbedtls(mbedtls_mpi_write_binary(&z.value, out_secret.Bytes(), kP256_FE_Length));
}

void P256Keypair::Clear() {
    // Wipes the whole opaque context, both the private scalar and the stored X and Y.
    mbedtls_platform_zeroize(&mKeypair, sizeof mKeypair);
    mInitialized = false;
}

namespace {

// The published SPAKE2+ P-256 points M and N, uncompressed.
constexpr uint8_t spake2p_M_p256[kP256_Point_Length] = {
    0x04, 0x88, 0x6e, 0x2f, 0x97, 0xac, 0xe4, 0x6e, 0x55, 0xba, 0x9d, 0xd7, 0x24, 0x25, 0x79, 0xf2, 0x99,
    0x3b, 0x64, 0xe1, 0x6e, 0xf3, 0xdc, 0xab, 0x95, 0xaf, 0xd4, 0x97, 0x33, 0x3d, 0x8f, 0xa1, 0x2f, 0x5f,
    0xf3, 0x55, 0x16, 0x3e, 0x43, 0xce, 0x22, 0x4e, 0x0b, 0x0e, 0x65, 0xff, 0x02, 0xac, 0x8e, 0x5c, 0x7b,
    0xe0, 0x94, 0x19, 0xc7, 0x85, 0xe0, 0xca, 0x54, 0x7d, 0x55, 0xa1, 0x2e, 0x2d, 0x20};
constexpr uint8_t spake2p_N_p256[kP256_Point_Length] = {
    0x04, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d, 0x99, 0x7f, 0x38, 0xc3, 0x77, 0x07,
    0x19, 0xc6, 0x29, 0xd7, 0x01, 0x4d, 0x49, 0xa2, 0x4b, 0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49, 0x07,
    0xd6, 0x0a, 0xa6, 0xbf, 0xad, 0xe4, 0x50, 0x08, 0xa6, 0x36, 0x33, 0x7f, 0x51, 0x68, 0xc6, 0x4d, 0x9b,
    0xd3, 0x60, 0x34, 0x80, 0x8c, 0xd5, 0x64, 0x49, 0x0b, 0x1e, 0x65, 0x6e, 0xdb, 0xe7};

// The working values: points as uncompressed encodings (all zero for the identity), field elements as
// 32-byte big-endian integers reduced modulo the group order; the running transcript hash.
struct Spake2pContext {
    uint8_t M[kP256_Point_Length];
    uint8_t N[kP256_Point_Length];
    uint8_t G[kP256_Point_Length];
    uint8_t X[kP256_Point_Length];
    uint8_t Y[kP256_Point_Length];
    uint8_t L[kP256_Point_Length];
    uint8_t Z[kP256_Point_Length];
    uint8_t V[kP256_Point_Length];
    // Scratch point buffer, made available to the members as `tempbn` by InitInternal.
    uint8_t temp[kP256_Point_Length];
    uint8_t w0[kP256_FE_Length];
    uint8_t w1[kP256_FE_Length];
    uint8_t xy[kP256_FE_Length];
    mbedtls_sha256_context hash;
};
// Guards ToSpake2p, as the key-pair assert does for ToKeypair.
static_assert(sizeof(Spake2pContext) <= kMAX_Spake2p_Context_Size, "SPAKE2+ context too small");

Spake2pContext* ToSpake2p(Spake2pOpaqueContext& context) {
    return reinterpret_cast<Spake2pContext*>(context.mOpaque);
}

// Only the first byte is tested: WritePoint stores the identity as all zeros, while uncompressed
// points start with 0x04.
bool IsIdentity(const uint8_t* encoded) {
    return encoded[0] == 0x00;
}

int ReadPoint(const P256Group& g, const void* encoded, Point& point) {
    const auto* bytes = static_cast<const uint8_t*>(encoded);
    // The all-zero encoding becomes the zero point, which Mbed TLS uses to represent the identity.
    if (IsIdentity(bytes)) return mbedtls_ecp_set_zero(&point.value);
    return mbedtls_ecp_point_read_binary(&g.group, &point.value, bytes, kP256_Point_Length);
}

int WritePoint(const P256Group& g, const Point& point, void* encoded) {
    auto* bytes = static_cast<uint8_t*>(encoded);
    // const_cast because mbedtls_ecp_is_zero takes a non-const pointer; it only reads the point.
    if (mbedtls_ecp_is_zero(const_cast<mbedtls_ecp_point*>(&point.value))) {
        memset(bytes, 0, kP256_Point_Length);
        return 0;
    }
    size_t length = 0;
    return mbedtls_ecp_point_write_binary(&g.group, &point.value, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, bytes,
                                          kP256_Point_Length);
}

int ReadScalar(const void* fe, Mpi& scalar) {
    return mbedtls_mpi_read_binary(&scalar.value, static_cast<const uint8_t*>(fe), kP256_FE_Length);
}

int WriteScalar(const Mpi& scalar, void* fe) {
    return mbedtls_mpi_write_binary(&scalar.value, static_cast<uint8_t*>(fe), kP256_FE_Length);
}

// scalar * point with Mbed TLS's blinded (constant-time) multiplication.
int Multiply(P256Group& g, Point& result, const Mpi& scalar, const Point& point) {
    // EccRandom is passed for the randomisation mbedtls_ecp_mul uses.
    return mbedtls_ecp_mul(&g.group, &result.value, &scalar.value, &point.value, EccRandom, nullptr);
}

}  // namespace

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::InitInternal() {
    // Clear frees any earlier transcript hash and resets state to kPreinit before the new values
    // are set up.
    Clear();
    Spake2pContext* context = ToSpake2p(mSpake2pContext);
    memcpy(context->M, spake2p_M_p256, sizeof context->M);
    memcpy(context->N, spake2p_N_p256, sizeof context->N);
    P256Group g;
    ReturnErrorOnFailure(FromMbedtls(g.result));
    size_t length = 0;
    // The curve generator is stored in uncompressed form, like M and N, so every point is handled
    // the same way.
    ReturnErrorOnFailure(FromMbedtls(mbedtls_ecp_point_write_binary(
        &g.group, &g.group.G, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, context->G, sizeof context->G)));
    mbedtls_sha256_init(&context->hash);
    ReturnErrorOnFailure(FromMbedtls(mbedtls_sha256_starts_ret(&context->hash, 0)));
    // Points the members at the context's buffers; the rest of the SPAKE2+ computation reads and
    // writes through them.
    M = context->M;
    N = context->N;
    G = context->G;
    X = context->X;
    Y = context->Y;
    L = context->L;
    Z = context->Z;
    V = context->V;
    w0 = context->w0;
    w1 = context->w1;
    xy = context->xy;
    tempbn = context->temp;
    return CHIP_NO_ERROR;
}

void Spake2p_P256_SHA256_HKDF_HMAC::Clear() {
    Spake2pContext* context = ToSpake2p(mSpake2pContext);
    mbedtls_sha256_free(&context->hash);
    // The hash is freed before the zeroize, because zeroize wipes the same bytes.
    mbedtls_platform_zeroize(&mSpake2pContext, sizeof mSpake2pContext);
    state = State::kPreinit;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::Mac(const uint8_t* key, size_t key_len, const uint8_t* in,
                                              size_t in_len, MutableByteSpan& out_span) {
    if (out_span.size() < kSHA256_Hash_Length) return CHIP_ERROR_BUFFER_TOO_SMALL;
    HMAC_sha hmac;
    // HMAC_SHA256 rejects an empty key or input, so those errors pass straight back.
    ReturnErrorOnFailure(hmac.HMAC_SHA256(key, key_len, in, in_len, out_span.data(), out_span.size()));
    out_span.reduce_size(kSHA256_Hash_Length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::MacVerify(const uint8_t* key, size_t key_len, const uint8_t* mac,
                                                    size_t mac_len, const uint8_t* in, size_t in_len) {
    if (mac == nullptr || mac_len != kSHA256_Hash_Length) return CHIP_ERROR_INVALID_ARGUMENT;
    uint8_t expected_buffer[kSHA256_Hash_Length];
    MutableByteSpan expected(expected_buffer);
    ReturnErrorOnFailure(Mac(key, key_len, in, in_len, expected));
    // The comparison covers all 32 bytes in constant time; `mac_len` was checked to be 32 above.
    const bool match = IsBufferContentEqualConstantTime(expected.data(), mac, mac_len);
    ClearSecretData(expected_buffer, sizeof expected_buffer);
    // A wrong MAC is reported as CHIP_ERROR_INTERNAL.
    return match ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FELoad(const uint8_t* in, size_t in_len, void* fe) {
    if (in == nullptr || in_len == 0 || fe == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
    P256Group g;
    ReturnErrorOnFailure(FromMbedtls(g.result));
    Mpi value, reduced;
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_read_binary(&value.value, in, in_len)));
    // Input of any length is reduced modulo the group order. Example: an input worth n + 5 gives
    // 5, written as 31 zero bytes then 0x05.
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_mod_mpi(&reduced.value, &value.value, &g.group.N)));
    return FromMbedtls(WriteScalar(reduced, fe));
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FEWrite(const void* fe, uint8_t* out, size_t out_len) {
    if (fe == nullptr || out == nullptr || out_len != kP256_FE_Length) return CHIP_ERROR_INVALID_ARGUMENT;
    // Field elements are already stored as 32 big-endian bytes, so writing one is a plain copy.
    memcpy(out, fe, kP256_FE_Length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FEGenerate(void* fe) {
    P256Group g;
    ReturnErrorOnFailure(FromMbedtls(g.result));
    Mpi value;
    // mbedtls_ecp_gen_privkey gives a scalar in the range from 1 to n - 1.
    ReturnErrorOnFailure(FromMbedtls(mbedtls_ecp_gen_privkey(&g.group, &value.value, EccRandom, nullptr)));
    return FromMbedtls(WriteScalar(value, fe));
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FEMul(void* fer, const void* fe1, const void* fe2) {
    P256Group g;
    ReturnErrorOnFailure(FromMbedtls(g.result));
    Mpi a, b, product, reduced;
    ReturnErrorOnFailure(FromMbedtls(ReadScalar(fe1, a)));
    ReturnErrorOnFailure(FromMbedtls(ReadScalar(fe2, b)));
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_mul_mpi(&product.value, &a.value, &b.value)));
    // The product of two 32-byte values can take up to 64 bytes, so it is reduced modulo n before
    // being written back.
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_mod_mpi(&reduced.value, &product.value, &g.group.N)));
    return FromMbedtls(WriteScalar(reduced, fer));
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointLoad(const uint8_t* in, size_t in_len, void* R) {
    // Only the 65-byte uncompressed form is accepted, which also rejects the all-zero identity
    // encoding.
    if (in == nullptr || R == nullptr || in_len != kP256_Point_Length || in[0] != 0x04)
        return CHIP_ERROR_INVALID_ARGUMENT;
    memcpy(R, in, kP256_Point_Length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointWrite(const void* R, uint8_t* out, size_t out_len) {
    if (R == nullptr || out == nullptr || out_len != kP256_Point_Length) return CHIP_ERROR_INVALID_ARGUMENT;
    // The identity has no uncompressed encoding.
    if (IsIdentity(static_cast<const uint8_t*>(R))) return CHIP_ERROR_INTERNAL;
    memcpy(out, R, kP256_Point_Length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointMul(void* R, const void* P1, const void* fe1) {
    P256Group g;
    ReturnErrorOnFailure(FromMbedtls(g.result));
    Point p, result;
    Mpi scalar;
    ReturnErrorOnFailure(FromMbedtls(ReadPoint(g, P1, p)));
    ReturnErrorOnFailure(FromMbedtls(ReadScalar(fe1, scalar)));
    ReturnErrorOnFailure(FromMbedtls(Multiply(g, result, scalar, p)));
    return FromMbedtls(WritePoint(g, result, R));
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointAddMul(void* R, const void* P1, const void* fe1,
                                                      const void* P2, const void* fe2) {
    P256Group g;
    ReturnErrorOnFailure(FromMbedtls(g.result));
    Point p1, p2, a, b, sum;
    Mpi s1, s2, one;
    ReturnErrorOnFailure(FromMbedtls(ReadPoint(g, P1, p1)));
    ReturnErrorOnFailure(FromMbedtls(ReadPoint(g, P2, p2)));
    ReturnErrorOnFailure(FromMbedtls(ReadScalar(fe1, s1)));
    ReturnErrorOnFailure(FromMbedtls(ReadScalar(fe2, s2)));
    // Both products blinded (the scalars are secrets); the sum then needs no blinding.
    ReturnErrorOnFailure(FromMbedtls(Multiply(g, a, s1, p1)));
    ReturnErrorOnFailure(FromMbedtls(Multiply(g, b, s2, p2)));
    // mbedtls_ecp_muladd computes m*P + n*Q; with m and n both 1 it reduces to the plain sum a +
    // b.
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_lset(&one.value, 1)));
    ReturnErrorOnFailure(
        FromMbedtls(mbedtls_ecp_muladd(&g.group, &sum.value, &one.value, &a.value, &one.value, &b.value)));
    return FromMbedtls(WritePoint(g, sum, R));
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointInvert(void* R) {
    auto* encoded = static_cast<uint8_t*>(R);
    // The identity is its own negation, so its encoding stays as it is.
    if (IsIdentity(encoded)) return CHIP_NO_ERROR;
    P256Group g;
    ReturnErrorOnFailure(FromMbedtls(g.result));
    Mpi y, negated;
    // Y begins after the prefix byte and the 32 bytes of X, at offset 33.
    uint8_t* y_bytes = encoded + 1 + kP256_FE_Length;
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_read_binary(&y.value, y_bytes, kP256_FE_Length)));
    // For y = 0, p - y would write p itself, which is not a reduced field element; the negation of
    // 0 is 0, so the point is left unchanged.
    if (mbedtls_mpi_cmp_int(&y.value, 0) == 0) return CHIP_NO_ERROR;
    // For 0 < y < p, the negation modulo p is p - y, so X is kept and only Y is rewritten.
    ReturnErrorOnFailure(FromMbedtls(mbedtls_mpi_sub_mpi(&negated.value, &g.group.P, &y.value)));
    return FromMbedtls(mbedtls_mpi_write_binary(&negated.value, y_bytes, kP256_FE_Length));
}

// P-256 has cofactor 1.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointCofactorMul(void* R) {
    (void)R;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::ComputeL(uint8_t* Lout, size_t* L_len, const uint8_t* w1in,
                                                   size_t w1in_len) {
    if (Lout == nullptr || L_len == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
    // `L_len` is both input and output: on entry it is the buffer size, which must be at least 65
    // bytes, and on success it is set to 65.
    if (*L_len < kP256_Point_Length) return CHIP_ERROR_BUFFER_TOO_SMALL;
    uint8_t w1_reduced[kP256_FE_Length];
    ReturnErrorOnFailure(FELoad(w1in, w1in_len, w1_reduced));
    P256Group g;
    // Errors are chained rather than returned early, so the reduced copy of w1 is always wiped
    // once the scalar has been read.
    CHIP_ERROR error = FromMbedtls(g.result);
    Mpi scalar;
    Point l;
    if (error == CHIP_NO_ERROR) error = FromMbedtls(ReadScalar(w1_reduced, scalar));
    ClearSecretData(w1_reduced, sizeof w1_reduced);
    if (error == CHIP_NO_ERROR)
        error =
            FromMbedtls(mbedtls_ecp_mul(&g.group, &l.value, &scalar.value, &g.group.G, EccRandom, nullptr));
    if (error == CHIP_NO_ERROR) error = FromMbedtls(WritePoint(g, l, Lout));
    if (error == CHIP_NO_ERROR) *L_len = kP256_Point_Length;
    return error;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointIsValid(void* R) {
    const auto* encoded = static_cast<const uint8_t*>(R);
    // Requires the uncompressed prefix, so the identity encoding is reported as invalid.
    if (R == nullptr || encoded[0] != 0x04) return CHIP_ERROR_INVALID_ARGUMENT;
    P256Group g;
    ReturnErrorOnFailure(FromMbedtls(g.result));
    Point p;
    // Load checks that the point lies on the curve.
    if (p.Load(g, encoded + 1) != 0) return CHIP_ERROR_INVALID_ARGUMENT;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::Hash(const uint8_t* in, size_t in_len) {
    // Adds to the transcript hash started in InitInternal.
    return FromMbedtls(mbedtls_sha256_update_ret(&ToSpake2p(mSpake2pContext)->hash, in, in_len));
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::HashFinalize(MutableByteSpan& out_span) {
    if (out_span.size() < kSHA256_Hash_Length) return CHIP_ERROR_BUFFER_TOO_SMALL;
    // Finishes the transcript in place and writes the 32-byte digest.
    ReturnErrorOnFailure(
        FromMbedtls(mbedtls_sha256_finish_ret(&ToSpake2p(mSpake2pContext)->hash, out_span.data())));
    out_span.reduce_size(kSHA256_Hash_Length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::KDF(const uint8_t* secret, size_t secret_length,
                                              const uint8_t* salt, size_t salt_length, const uint8_t* info,
                                              size_t info_length, uint8_t* out, size_t out_length) {
    HKDF_sha hkdf;
    // Delegates to HKDF_SHA256, which rejects an empty secret, empty info or a zero output length.
    return hkdf.HKDF_SHA256(secret, secret_length, salt, salt_length, info, info_length, out, out_length);
}

}  // namespace Crypto
}  // namespace chip
