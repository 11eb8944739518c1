// SPAKE2+ as Matter's session establishment runs it, over whatever group the subclass supplies: the
// transcript TT (each entry preceded by its length as 8 little-endian bytes), Ka || Ke = Hash(TT),
// KcA || KcB = HKDF(Ka, "ConfirmationKeys"), cA = MAC(KcA, Y) from the prover, cB = MAC(KcB, X) from the
// verifier. The verifier L and w0 come from PBKDF2 over the passcode.
#include <string.h>

#include "crypto/CHIPCryptoPAL.h"

namespace chip {
namespace Crypto {

namespace {

// This is the info input of the confirmation-key KDF. GenerateKeys passes sizeof minus 1, which
// drops the terminator, so only the 16 characters are fed in.
constexpr char kConfirmationKeysInfo[] = "ConfirmationKeys";

}  // namespace

// Appends one transcript entry: its length as 8 little-endian bytes, then the bytes themselves.
// For example, a 65-byte point is preceded by 41 00 00 00 00 00 00 00. An empty entry hashes only
// eight zero bytes and never reads in, which lets identities be passed as nullptr with length 0.
CHIP_ERROR Spake2p::InternalHash(const uint8_t* in, size_t in_len) {
    uint8_t length[8];
    uint64_t value = in_len;
    for (uint8_t& byte : length) {
        byte = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    ReturnErrorOnFailure(Hash(length, sizeof length));
    return in_len == 0 ? CHIP_NO_ERROR : Hash(in, in_len);
}

// Any failure leaves the exchange unusable: it must start again from Init.
void Spake2p::Fail() {
    // The derived keys Ka, Ke, Kca and Kcb are zeroed before Clear() runs.
    ClearSecretData(Ka, sizeof Ka);
    ClearSecretData(Ke, sizeof Ke);
    ClearSecretData(Kca, sizeof Kca);
    ClearSecretData(Kcb, sizeof Kcb);
    Clear();
}

CHIP_ERROR Spake2p::Init(const uint8_t* context, size_t context_len) {
    // Calling Init from any state other than kPreinit first calls Clear(), so one object can be
    // reused for a new exchange.
    if (state != State::kPreinit) Clear();
    // A null context is accepted only with length 0, which InternalHash turns into a bare
    // zero-length entry.
    if (context == nullptr && context_len > 0) return CHIP_ERROR_INVALID_ARGUMENT;
    // An InitInternal failure returns at once, without calling Fail().
    ReturnErrorOnFailure(InitInternal());
    // The context is the first transcript entry, and every later entry is appended after it.
    CHIP_ERROR error = InternalHash(context, context_len);
    if (error != CHIP_NO_ERROR) {
        Fail();
        return error;
    }
    // Only kInit allows BeginProver or BeginVerifier.
    state = State::kInit;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p::WriteMN() {
    uint8_t point[kP256_Point_Length];
    // The local buffer is sized for a P-256 point, so a larger point_size is refused rather than
    // written past the buffer's end.
    if (point_size > sizeof point) return CHIP_ERROR_INTERNAL;
    // M and then N are each written out and hashed as separate transcript entries. Both roles call
    // this at the same point, so their transcripts stay aligned.
    ReturnErrorOnFailure(PointWrite(M, point, point_size));
    ReturnErrorOnFailure(InternalHash(point, point_size));
    ReturnErrorOnFailure(PointWrite(N, point, point_size));
    return InternalHash(point, point_size);
}

CHIP_ERROR Spake2p::BeginVerifier(const uint8_t* my_identity, size_t my_identity_len,
                                  const uint8_t* peer_identity, size_t peer_identity_len, const uint8_t* w0in,
                                  size_t w0in_len, const uint8_t* Lin, size_t Lin_len) {
    if (state != State::kInit) return CHIP_ERROR_INCORRECT_STATE;
    // Lin_len must equal point_size exactly, but w0in_len is left for FELoad to judge. Identities
    // may be empty, but a null pointer must come with length 0.
    if ((my_identity == nullptr && my_identity_len > 0) ||
        (peer_identity == nullptr && peer_identity_len > 0) || w0in == nullptr || Lin == nullptr ||
        Lin_len != point_size)
        return CHIP_ERROR_INVALID_ARGUMENT;
    // After this chain the transcript holds: context, prover identity, verifier identity, M, N.
    CHIP_ERROR error = CHIP_NO_ERROR;
    // The prover's identity comes first in the transcript, whoever writes it.
    if ((error = InternalHash(peer_identity, peer_identity_len)) != CHIP_NO_ERROR ||
        (error = InternalHash(my_identity, my_identity_len)) != CHIP_NO_ERROR ||
        (error = WriteMN()) != CHIP_NO_ERROR || (error = FELoad(w0in, w0in_len, w0)) != CHIP_NO_ERROR ||
        (error = PointLoad(Lin, Lin_len, L)) != CHIP_NO_ERROR || (error = PointIsValid(L)) != CHIP_NO_ERROR) {
        // Any failing step ends the exchange through Fail(), including an L that PointIsValid
        // rejects.
        Fail();
        return error;
    }
    // The verifier keeps w0 and L and never loads w1.
    role = Role::kVerifier;
    state = State::kStarted;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p::BeginProver(const uint8_t* my_identity, size_t my_identity_len,
                                const uint8_t* peer_identity, size_t peer_identity_len, const uint8_t* w0in,
                                size_t w0in_len, const uint8_t* w1in, size_t w1in_len) {
    if (state != State::kInit) return CHIP_ERROR_INCORRECT_STATE;
    // Unlike BeginVerifier, this checks no lengths; FELoad receives w0in_len and w1in_len as
    // given.
    if ((my_identity == nullptr && my_identity_len > 0) ||
        (peer_identity == nullptr && peer_identity_len > 0) || w0in == nullptr || w1in == nullptr)
        return CHIP_ERROR_INVALID_ARGUMENT;
    CHIP_ERROR error = CHIP_NO_ERROR;
    // The prover's own identity goes first, which matches the order BeginVerifier uses from the
    // other side.
    if ((error = InternalHash(my_identity, my_identity_len)) != CHIP_NO_ERROR ||
        (error = InternalHash(peer_identity, peer_identity_len)) != CHIP_NO_ERROR ||
        (error = WriteMN()) != CHIP_NO_ERROR || (error = FELoad(w0in, w0in_len, w0)) != CHIP_NO_ERROR ||
        (error = FELoad(w1in, w1in_len, w1)) != CHIP_NO_ERROR) {
        Fail();
        return error;
    }
    // The prover keeps w0 and w1 and has no L.
    role = Role::kProver;
    state = State::kStarted;
    return CHIP_NO_ERROR;
}

// pab is ignored, and this side's scalar comes from FEGenerate. out must hold point_size bytes,
// and *out_len is set to exactly that.
CHIP_ERROR Spake2p::ComputeRoundOne(const uint8_t* pab, size_t pab_len, uint8_t* out, size_t* out_len) {
    (void)pab;
    (void)pab_len;
    if (state != State::kStarted) return CHIP_ERROR_INCORRECT_STATE;
    if (out == nullptr || out_len == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
    if (*out_len < point_size) return CHIP_ERROR_BUFFER_TOO_SMALL;
    // X = x*G + w0*M for the prover, Y = y*G + w0*N for the verifier.
    void* share = role == Role::kProver ? X : Y;
    void* blind = role == Role::kProver ? M : N;
    CHIP_ERROR error = CHIP_NO_ERROR;
    // xy holds x for the prover and y for the verifier. Round two reuses the same field as the
    // scalar for Z, and on the verifier also for V.
    if ((error = FEGenerate(xy)) != CHIP_NO_ERROR ||
        (error = PointAddMul(share, G, xy, blind, w0)) != CHIP_NO_ERROR ||
        (error = PointWrite(share, out, point_size)) != CHIP_NO_ERROR) {
        Fail();
        return error;
    }
    *out_len = point_size;
    // ComputeRoundTwo requires kRoundOne.
    state = State::kRoundOne;
    return CHIP_NO_ERROR;
}

// Takes the peer's share, derives Z and V, hashes the rest of the transcript, and writes this
// side's confirmation MAC into out, which must hold hash_size bytes.
CHIP_ERROR Spake2p::ComputeRoundTwo(const uint8_t* in, size_t in_len, uint8_t* out, size_t* out_len) {
    if (state != State::kRoundOne) return CHIP_ERROR_INCORRECT_STATE;
    if (in == nullptr || in_len != point_size || out == nullptr || out_len == nullptr)
        return CHIP_ERROR_INVALID_ARGUMENT;
    if (*out_len < hash_size) return CHIP_ERROR_BUFFER_TOO_SMALL;

    CHIP_ERROR error = CHIP_NO_ERROR;
    uint8_t point[kP256_Point_Length];
    uint8_t share_x[kP256_Point_Length];
    uint8_t share_y[kP256_Point_Length];
    uint8_t fe[kP256_FE_Length];
    uint8_t mac_buffer[kSHA256_Hash_Length];
    MutableByteSpan mac(mac_buffer);
    const bool prover = role == Role::kProver;
    // The peer's share is loaded into Y on the prover and into X on the verifier, beside the share
    // this side made in round one.
    void* peer_share = prover ? Y : X;
    void* peer_blind = prover ? N : M;
    // Keeps the fixed-size locals below from being overrun if the subclass reports larger sizes.
    if (point_size > sizeof point || fe_size > sizeof fe || hash_size > sizeof mac_buffer) {
        error = CHIP_ERROR_INTERNAL;
        goto fail;
    }

    // The peer's share must be a point of the group (an invalid one would leak w0 or xy).
    if ((error = PointLoad(in, in_len, peer_share)) != CHIP_NO_ERROR ||
        (error = PointIsValid(peer_share)) != CHIP_NO_ERROR)
        goto fail;
    // Both shares are written in X, Y order whatever the role, so prover and verifier hash
    // identical bytes.
    if ((error = PointWrite(X, share_x, point_size)) != CHIP_NO_ERROR ||
        (error = PointWrite(Y, share_y, point_size)) != CHIP_NO_ERROR)
        goto fail;

    // Z = xy*(peer share - w0*blind); V = w1*(Y - w0*N) for the prover, y*L for the verifier.
    if ((error = PointMul(tempbn, peer_blind, w0)) != CHIP_NO_ERROR ||
        (error = PointInvert(tempbn)) != CHIP_NO_ERROR ||
        (error = PointAddMul(Z, peer_share, xy, tempbn, xy)) != CHIP_NO_ERROR ||
        (error = PointCofactorMul(Z)) != CHIP_NO_ERROR)
        goto fail;
    // tempbn now holds -(w0*peer_blind). The prover reuses it for V, which gives w1*(Y - w0*N)
    // because the prover's peer_blind is N. The verifier instead multiplies L by its y.
    if (prover)
        error = PointAddMul(V, peer_share, w1, tempbn, w1);
    else
        error = PointMul(V, L, xy);
    // Each branch ends with the cofactor multiplication on V, as was done for Z.
    if (error != CHIP_NO_ERROR || (error = PointCofactorMul(V)) != CHIP_NO_ERROR) goto fail;

    // An identity Z or V cannot be written, so a degenerate exchange stops here.
    if ((error = InternalHash(share_x, point_size)) != CHIP_NO_ERROR ||
        (error = InternalHash(share_y, point_size)) != CHIP_NO_ERROR ||
        (error = PointWrite(Z, point, point_size)) != CHIP_NO_ERROR ||
        (error = InternalHash(point, point_size)) != CHIP_NO_ERROR ||
        (error = PointWrite(V, point, point_size)) != CHIP_NO_ERROR ||
        (error = InternalHash(point, point_size)) != CHIP_NO_ERROR ||
        (error = FEWrite(w0, fe, fe_size)) != CHIP_NO_ERROR ||
        (error = InternalHash(fe, fe_size)) != CHIP_NO_ERROR)
        goto fail;
    // GenerateKeys finalizes the hash, so w0 is the last transcript entry.
    if ((error = GenerateKeys()) != CHIP_NO_ERROR) goto fail;

    // Each side confirms over the other's share: cA = MAC(KcA, Y), cB = MAC(KcB, X).
    if (prover) {
        // The prover MACs Y and saves X for checking cB later. The verifier MACs X and saves Y for
        // checking cA.
        error = Mac(Kca, sizeof Kca, share_y, point_size, mac);
        memcpy(peer_confirmation_input, share_x, point_size);
    } else {
        error = Mac(Kcb, sizeof Kcb, share_x, point_size, mac);
        memcpy(peer_confirmation_input, share_y, point_size);
    }
    if (error != CHIP_NO_ERROR) goto fail;
    // mac.size() bytes are copied. *out_len was already checked against hash_size, and the guard
    // above keeps mac_buffer at least that large.
    memcpy(out, mac.data(), mac.size());
    *out_len = mac.size();
    // The temporary point and field-element buffers are zeroed on both the success and the failure
    // path.
    ClearSecretData(point, sizeof point);
    ClearSecretData(fe, sizeof fe);
    state = State::kRoundTwo;
    return CHIP_NO_ERROR;

fail:
    ClearSecretData(point, sizeof point);
    ClearSecretData(fe, sizeof fe);
    Fail();
    return error;
}

// Splits the finalized transcript hash in half: Ka first, then Ke. With a 32-byte hash, each half
// is 16 bytes.
CHIP_ERROR Spake2p::GenerateKeys() {
    uint8_t transcript_hash[kMaxHashLength];
    MutableByteSpan hash_span(transcript_hash);
    ReturnErrorOnFailure(HashFinalize(hash_span));
    // Both checks must hold: the hash must come back at hash_size bytes, and hash_size must fill
    // transcript_hash exactly.
    if (hash_span.size() != hash_size || hash_size != kMaxHashLength) return CHIP_ERROR_INTERNAL;
    memcpy(Ka, transcript_hash, hash_size / 2);
    memcpy(Ke, transcript_hash + hash_size / 2, hash_size / 2);
    ClearSecretData(transcript_hash, sizeof transcript_hash);

    uint8_t confirmation_keys[kMaxHashLength];
    // The KDF over Ka, with no salt and ConfirmationKeys as info, yields hash_size bytes. The
    // first half becomes KcA and the second half KcB.
    CHIP_ERROR error =
        KDF(Ka, hash_size / 2, nullptr, 0, reinterpret_cast<const uint8_t*>(kConfirmationKeysInfo),
            sizeof kConfirmationKeysInfo - 1, confirmation_keys, hash_size);
    // Kca and Kcb are written only on success, while the stack copy is wiped either way.
    if (error == CHIP_NO_ERROR) {
        memcpy(Kca, confirmation_keys, hash_size / 2);
        memcpy(Kcb, confirmation_keys + hash_size / 2, hash_size / 2);
    }
    ClearSecretData(confirmation_keys, sizeof confirmation_keys);
    return error;
}

CHIP_ERROR Spake2p::KeyConfirm(const uint8_t* in, size_t in_len) {
    if (state != State::kRoundTwo) return CHIP_ERROR_INCORRECT_STATE;
    if (in == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
    // The prover checks the verifier's cB with KcB, and the verifier checks cA with KcA, each over
    // the share saved in round two.
    const uint8_t* key = role == Role::kProver ? Kcb : Kca;
    // in_len goes to MacVerify unchecked here, and a verification error ends the exchange through
    // Fail().
    CHIP_ERROR error = MacVerify(key, hash_size / 2, in, in_len, peer_confirmation_input, point_size);
    if (error != CHIP_NO_ERROR) {
        Fail();
        return error;
    }
    state = State::kKeyConfirmed;
    return CHIP_NO_ERROR;
}

// Returns Ke, which is hash_size / 2 bytes, and leaves the state at kKeyConfirmed, so it can be
// called more than once.
CHIP_ERROR Spake2p::GetKeys(uint8_t* out, size_t* out_len) {
    if (state != State::kKeyConfirmed) return CHIP_ERROR_INCORRECT_STATE;
    if (out == nullptr || out_len == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
    if (*out_len < hash_size / 2) return CHIP_ERROR_BUFFER_TOO_SMALL;
    memcpy(out, Ke, hash_size / 2);
    *out_len = hash_size / 2;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2pVerifier::ComputeWS(uint32_t pbkdf2IterCount, const ByteSpan& salt, uint32_t setupPin,
                                      uint8_t* ws, uint32_t ws_len) {
    // ws_len must be exactly two WS lengths, the two halves that Generate splits the PBKDF2 output
    // into.
    if (ws == nullptr || ws_len != 2 * kSpake2p_WS_Length) return CHIP_ERROR_INVALID_ARGUMENT;
    uint8_t passcode[4];
    // The PIN becomes 4 little-endian bytes; for example, 0x01020304 gives 04 03 02 01.
    for (size_t i = 0; i < sizeof passcode; ++i)
        passcode[i] = static_cast<uint8_t>(setupPin >> (8 * i));
    PBKDF2_sha256 pbkdf2;
    CHIP_ERROR error = pbkdf2.pbkdf2_sha256(passcode, sizeof passcode, salt.data(), salt.size(),
                                            pbkdf2IterCount, ws_len, ws);
    // The passcode bytes are wiped whether or not PBKDF2 succeeds.
    ClearSecretData(passcode, sizeof passcode);
    return error;
}

CHIP_ERROR Spake2pVerifier::Generate(uint32_t pbkdf2IterCount, const ByteSpan& salt, uint32_t setupPin) {
    uint8_t ws[2 * kSpake2p_WS_Length];
    // Each later step runs only if every earlier one succeeded, and ws and w0 are wiped at the end
    // either way.
    CHIP_ERROR error = ComputeWS(pbkdf2IterCount, salt, setupPin, ws, sizeof ws);
    // This object is used only for ComputeL and FELoad; no round is ever run on it.
    Spake2p_P256_SHA256_HKDF_HMAC spake2p;
    uint8_t context[kSHA256_Hash_Length] = {};
    if (error == CHIP_NO_ERROR) error = spake2p.Init(context, sizeof context);
    // The first half of ws is passed as w0s and the second half as w1s.
    if (error == CHIP_NO_ERROR)
        error = spake2p.BeginProver(nullptr, 0, nullptr, 0, ws, kSpake2p_WS_Length, ws + kSpake2p_WS_Length,
                                    kSpake2p_WS_Length);
    // w0 reduced modulo the group order, as the prover holds it.
    uint8_t w0[kP256_FE_Length];
    // l_length starts as the capacity of mL.
    size_t l_length = sizeof mL;
    if (error == CHIP_NO_ERROR)
        error = spake2p.ComputeL(mL, &l_length, ws + kSpake2p_WS_Length, kSpake2p_WS_Length);
    if (error == CHIP_NO_ERROR) error = spake2p.FELoad(ws, kSpake2p_WS_Length, w0);
    // mW0 is overwritten only on success, so a failed Generate leaves its previous contents.
    if (error == CHIP_NO_ERROR) memcpy(mW0, w0, sizeof mW0);
    ClearSecretData(ws, sizeof ws);
    ClearSecretData(w0, sizeof w0);
    return error;
}

// The layout is mW0 followed by mL, kSerializedLength bytes in all, and the span is shrunk to
// exactly that length.
CHIP_ERROR Spake2pVerifier::Serialize(MutableByteSpan& outSerialized) const {
    if (outSerialized.size() < kSerializedLength) return CHIP_ERROR_BUFFER_TOO_SMALL;
    memcpy(outSerialized.data(), mW0, sizeof mW0);
    memcpy(outSerialized.data() + sizeof mW0, mL, sizeof mL);
    outSerialized.reduce_size(kSerializedLength);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2pVerifier::Deserialize(const ByteSpan& inSerialized) {
    // The input must be exactly kSerializedLength bytes, and it is split in the same order
    // Serialize writes.
    if (inSerialized.size() != kSerializedLength) return CHIP_ERROR_INVALID_ARGUMENT;
    memcpy(mW0, inSerialized.data(), sizeof mW0);
    memcpy(mL, inSerialized.data() + sizeof mW0, sizeof mL);
    return CHIP_NO_ERROR;
}

}  // namespace Crypto
}  // namespace chip
