// OpenSSL primitives and TLV building for the simulated Matter controller and commissioner.
#include "sim/matter_support.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>

#include <memory>

namespace sim::matter::support {

// Returns the 32-byte SHA-256 digest of data.
Bytes sha256(const Bytes& data) {
    Bytes out(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), out.data());
    return out;
}

// Sized for the 32-byte digest that HMAC-SHA256 produces. The length HMAC writes back is not used,
// and key_length is narrowed to int for the call.
Bytes hmac_sha256(const uint8_t* key, size_t key_length, const Bytes& message) {
    Bytes out(32);
    unsigned int length = 0;
    HMAC(EVP_sha256(), key, static_cast<int>(key_length), message.data(), message.size(), out.data(),
         &length);
    return out;
}

// Extract-then-expand: prk = HMAC(salt, secret), with 32 zero bytes standing in for an empty salt.
// Blocks T(i) = HMAC(prk, T(i-1) | info | i), with T(0) empty, are then joined until length bytes
// exist. For length 40, two 32-byte blocks are made and cut to 40; length 0 gives an empty result.
Bytes hkdf_sha256(const uint8_t* secret, size_t secret_length, const Bytes& salt, const std::string& info,
                  size_t length) {
    const Bytes zeros(32, 0);
    const Bytes& extract_key = salt.empty() ? zeros : salt;
    const Bytes prk =
        hmac_sha256(extract_key.data(), extract_key.size(), Bytes(secret, secret + secret_length));
    Bytes out, block;
    for (uint8_t i = 1; out.size() < length; ++i) {
        Bytes input = block;
        input.insert(input.end(), info.begin(), info.end());
        input.push_back(i);
        block = hmac_sha256(prk.data(), prk.size(), input);
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(length);
    return out;
}

// AES-128-CCM with a 13-byte nonce and a 16-byte tag, in either direction. Encryption writes the
// tag into `tag`. Decryption reads the expected tag from `tag` and returns nullopt on a mismatch.
// The output is as long as the input.
std::optional<Bytes> ccm(bool encrypt, const Bytes& key, const uint8_t* nonce, const uint8_t* aad,
                         size_t aad_length, const uint8_t* in, size_t length, uint8_t* tag) {
    constexpr int kNonceLength = 13, kTagLength = 16;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // The spare byte keeps the buffer non-empty when length is 0; it is trimmed off before
    // returning.
    Bytes out(length + 1);
    int n = 0;
    auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
    // OpenSSL's CCM mode needs this order. First the nonce length and the tag: the expected tag
    // when decrypting, only its length when encrypting. Then key and nonce, then the total length
    // through a call with no data, then the AAD, then all the data in one update, which also
    // checks the tag when decrypting.
    if (init(ctx.get(), EVP_aes_128_ccm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, kNonceLength, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagLength, encrypt ? nullptr : tag) != 1 ||
        init(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
        update(ctx.get(), nullptr, &n, nullptr, static_cast<int>(length)) != 1 ||
        (aad_length > 0 && update(ctx.get(), nullptr, &n, aad, static_cast<int>(aad_length)) != 1) ||
        update(ctx.get(), out.data(), &n, in, static_cast<int>(length)) != 1)
        return std::nullopt;  // for decryption: the tag did not match
    if (encrypt && (EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &n) != 1 ||
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagLength, tag) != 1))
        return std::nullopt;
    out.resize(length);
    return out;
}

// `raw` is r | s, each 32 big-endian bytes. OpenSSL verifies only DER signatures, so the pair is
// re-encoded first. `key` must be an EVP_PKEY, and the message is hashed with SHA-256 inside the
// verify call. A wrong size, a null key or a failed encoding gives false.
bool verify_raw_signature(void* key, const Bytes& message, const Bytes& raw) {
    if (raw.size() != 64 || key == nullptr) return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), 32, nullptr), BN_bin2bn(raw.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int der_length = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (der_length <= 0) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok =
        EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(key)) == 1 &&
        EVP_DigestVerify(ctx, der, static_cast<size_t>(der_length), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
    return ok;
}

// Signs the SHA-256 of message, then converts OpenSSL's DER output to the 64-byte r | s form,
// zero-padding each half to 32 bytes. The 80-byte buffer exceeds the longest DER encoding of two
// 32-byte integers. Any failure yields an empty result.
Bytes sign_raw(void* key, const Bytes& message) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Bytes der(80);
    size_t der_length = der.size();
    const bool signed_ok =
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(key)) == 1 &&
        EVP_DigestSign(ctx, der.data(), &der_length, message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!signed_ok) return {};
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_length));
    if (sig == nullptr) return {};
    Bytes raw(64);
    const bool converted = BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 32) == 32 &&
                           BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 32, 32) == 32;
    ECDSA_SIG_free(sig);
    return converted ? raw : Bytes{};
}

// Only the uncompressed form is accepted: 0x04 followed by 32-byte X and Y. Any other length or
// prefix yields an empty result.
Bytes public_point(void* key) {
    Bytes out(65);
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(static_cast<EVP_PKEY*>(key), OSSL_PKEY_PARAM_PUB_KEY, out.data(),
                                        out.size(), &length) != 1 ||
        length != 65 || out[0] != 0x04)
        return {};
    return out;
}

// Rebuilds the peer's 65-byte point as a P-256 public key, then derives with the private key in
// `key`, which must be on the same curve. The result is the 32-byte shared x-coordinate, or empty
// if any step fails.
Bytes ecdh(void* key, const Bytes& peer_point) {
    if (peer_point.size() != 65) return {};
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, peer_point.data(), peer_point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* peer = nullptr;
    const bool made = from && EVP_PKEY_fromdata_init(from) == 1 &&
                      EVP_PKEY_fromdata(from, &peer, EVP_PKEY_PUBLIC_KEY, params) == 1;
    EVP_PKEY_CTX_free(from);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    if (!made) return {};
    Bytes secret(32);
    size_t length = secret.size();
    EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(key), nullptr);
    const bool derived = derive && EVP_PKEY_derive_init(derive) == 1 &&
                         EVP_PKEY_derive_set_peer(derive, peer) == 1 &&
                         EVP_PKEY_derive(derive, secret.data(), &length) == 1 && length == 32;
    EVP_PKEY_CTX_free(derive);
    EVP_PKEY_free(peer);
    return derived ? secret : Bytes{};
}

// Writes one anonymous TLV structure whose members the callback fills in. Only Finish's status
// decides the result: the written bytes trimmed to their length, or empty.
Bytes encode(const std::function<void(chip::TLV::TLVWriter&)>& members) {
    Bytes out(2048);  // more than a datagram carries: the device refuses what is too long
    chip::TLV::TLVWriter writer;
    writer.Init(out.data(), out.size());
    writer.StartStructure();
    members(writer);
    writer.EndContainer();
    size_t length = 0;
    if (writer.Finish(length) != CHIP_NO_ERROR) return {};
    out.resize(length);
    return out;
}

}  // namespace sim::matter::support
