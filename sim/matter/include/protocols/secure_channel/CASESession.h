// The responder's side of certificate-authenticated session establishment: Sigma1 names one of our
// fabrics through a destination identifier only a holder of that fabric's identity protection key can
// compute; Sigma2 answers with a fresh ephemeral key and, encrypted under a key from the ephemeral
// shared secret, our NOC and our signature over both ephemeral keys; Sigma3 brings the initiator's NOC and
// signature the same way, and the NOC must chain to the fabric's root. Both sides then derive the
// session's keys from the shared secret and the whole transcript. One exchange runs at a time; a new
// Sigma1 replaces one left unfinished.
#pragma once

#include <stdint.h>
#include <string.h>

#include "credentials/CHIPCert.h"
#include "credentials/FabricTable.h"
#include "crypto/CHIPCryptoPAL.h"
#include "lib/core/TLVReader.h"
#include "lib/core/TLVWriter.h"
#include "lib/support/logging/CHIPLogging.h"
#include "protocols/secure_channel/PASESession.h"
#include "transport/SecureSessionTable.h"
#include "transport/raw/MessageHeader.h"

namespace chip {

// Drives the responder through one certificate-authenticated exchange. CaseKeys turns a fabric's
// epoch key into its IPK and into the destination identifier that Sigma1 must match.
// CASESession::OnMessage sends each incoming message to OnSigma1 or OnSigma3 and turns any error
// into a failure StatusReport. OnSigma1 finds the fabric, runs ECDH with a new ephemeral key,
// signs and encrypts our NOC into Sigma2, and starts the running transcript hash; OnSigma3
// decrypts the initiator's NOC, checks its chain and signature, then derives the session keys.
// Both steps share the working buffers, the shared secret, the IPK and the transcript, so Sigma3
// is taken only after a successful Sigma1.
inline constexpr size_t kSigmaRandomLength = 32;
inline constexpr size_t kCaseResumptionIdLength = 16;
inline constexpr size_t kCompressedFabricIdLength = 8;
// HKDF info strings; Hkdf hashes them by strlen, so the terminating NUL is never part of the info.
inline constexpr char kCompressedFabricInfo[] = "CompressedFabric";
inline constexpr char kIpkInfo[] = "GroupKey v1.0";
inline constexpr char kSigma2Info[] = "Sigma2";
inline constexpr char kSigma3Info[] = "Sigma3";
// Fixed nonces are paired with S2K and S3K, which are derived anew in each exchange from a freshly
// generated ephemeral key, and each key encrypts one message.
inline constexpr uint8_t kSigma2Nonce[Framing::kNonceLength] = {'N', 'C', 'A', 'S', 'E', '_', 'S',
                                                                'i', 'g', 'm', 'a', '2', 'N'};
inline constexpr uint8_t kSigma3Nonce[Framing::kNonceLength] = {'N', 'C', 'A', 'S', 'E', '_', 'S',
                                                                'i', 'g', 'm', 'a', '3', 'N'};

namespace CaseKeys {

// An empty salt is passed as nullptr with length 0, and `info` must be NUL-terminated because its
// length comes from strlen.
inline CHIP_ERROR Hkdf(ByteSpan secret, ByteSpan salt, const char* info, uint8_t* out, size_t length) {
    Crypto::HKDF_sha hkdf;
    return hkdf.HKDF_SHA256(secret.data(), secret.size(), salt.empty() ? nullptr : salt.data(), salt.size(),
                            reinterpret_cast<const uint8_t*>(info), strlen(info), out, length);
}

// The identity protection key of a fabric: its epoch key bound to the fabric's compressed identifier (the
// root's public key and the fabric id).
inline CHIP_ERROR OperationalIpk(const FabricInfo& fabric, const uint8_t (&epochKey)[kIpkLength],
                                 uint8_t (&ipk)[kIpkLength]) {
    // The fabric id is written big-endian here as HKDF salt, unlike DestinationId, which packs it
    // little-endian.
    uint8_t fabricId[8];
    for (size_t i = 0; i < sizeof fabricId; ++i)
        fabricId[i] = static_cast<uint8_t>(fabric.fabricId >> (8 * (7 - i)));  // big-endian
    uint8_t compressed[kCompressedFabricIdLength];
    // Compresses the fabric to kCompressedFabricIdLength bytes: HKDF over all but the first byte
    // of the root's public key, salted with the big-endian fabric id; the result then salts the
    // epoch key's HKDF to give the IPK.
    ReturnErrorOnFailure(Hkdf(ByteSpan(fabric.rootPublicKey + 1, sizeof fabric.rootPublicKey - 1),
                              ByteSpan(fabricId), kCompressedFabricInfo, compressed, sizeof compressed));
    return Hkdf(ByteSpan(epochKey), ByteSpan(compressed), kIpkInfo, ipk, sizeof ipk);
}

// HMAC under the IPK of the initiator's random, the root's public key, the fabric id and the node id.
inline CHIP_ERROR DestinationId(const uint8_t (&ipk)[kIpkLength], ByteSpan initiatorRandom,
                                const FabricInfo& fabric, uint8_t (&out)[Crypto::kSHA256_Hash_Length]) {
    // Room for exactly the random, the root key and two 8-byte ids; `at` walks through them in
    // that order, and the HMAC covers the `at` bytes written.
    uint8_t message[kSigmaRandomLength + Crypto::kP256_PublicKey_Length + 16];
    // Checked before any copy, so a short random can never make memcpy read past the caller's
    // span.
    if (initiatorRandom.size() != kSigmaRandomLength) return CHIP_ERROR_INVALID_ARGUMENT;
    size_t at = 0;
    memcpy(message, initiatorRandom.data(), kSigmaRandomLength);
    at += kSigmaRandomLength;
    memcpy(message + at, fabric.rootPublicKey, sizeof fabric.rootPublicKey);
    at += sizeof fabric.rootPublicKey;
    // Fabric id, then node id, each as 8 little-endian bytes; the initiator must pack the same
    // layout for the identifiers to match.
    Framing::PutLE(message + at, fabric.fabricId, 8);
    at += 8;
    Framing::PutLE(message + at, fabric.nodeId, 8);
    at += 8;
    Crypto::HMAC_sha hmac;
    return hmac.HMAC_SHA256(ipk, sizeof ipk, message, at, out, sizeof out);
}

}  // namespace CaseKeys

class CASESession {
  public:
    // kIdle until a Sigma1 succeeds, kAwaitingSigma3 until a Sigma3 verifies, then kEstablished;
    // any failure, and any incoming StatusReport, returns to kIdle through Reset.
    enum class Step : uint8_t { kIdle, kAwaitingSigma3, kEstablished };

    // What an established session is bound to.
    struct Established {
        // Chosen by FreeSessionId when Sigma2 is built, so it is always at least 0x8000.
        uint16_t localSessionId = 0;
        // The initiator's id from Sigma1 tag 2, which OnSigma1 requires.
        uint16_t peerSessionId = 0;
        FabricIndex fabricIndex = 0;
        // Filled only after Sigma3's certificate verifies; Reset leaves every field as it was, so
        // read this only when GetStep is kEstablished.
        NodeId peerNodeId = 0;
        NodeId localNodeId = 0;
    };

    // One message of the exchange in, the answer out (`answerLength` 0 for none). A message out of turn or
    // malformed ends the exchange with a failure StatusReport.
    void OnMessage(const FabricTable& fabrics, Transport::SecureSessionTable& sessions, uint8_t opcode,
                   ByteSpan payload, uint8_t& answerOpcode, uint8_t* answer, size_t capacity,
                   size_t& answerLength) {
        using Protocols::SecureChannel::MsgType;
        using Protocols::SecureChannel::SessionStatusCode;
        // Cleared first so every early return means no answer; a failure report that does not fit
        // `capacity` also leaves it 0.
        answerLength = 0;
        answerOpcode = static_cast<uint8_t>(MsgType::StatusReport);
        // Stays kIncorrectState for a Sigma3 that arrives while not awaiting one, or for any
        // unknown opcode, so both get a failure report with kInvalidParameter.
        CHIP_ERROR err = CHIP_ERROR_INCORRECT_STATE;
        SessionStatusCode failure = SessionStatusCode::kInvalidParameter;
        // Sigma1 is taken in any step; OnSigma1 begins with Reset, so it drops an exchange left
        // unfinished.
        if (opcode == static_cast<uint8_t>(MsgType::CASE_Sigma1)) {
            answerOpcode = static_cast<uint8_t>(MsgType::CASE_Sigma2);
            err = OnSigma1(fabrics, sessions, payload, answer, capacity, answerLength, failure);
        } else if (opcode == static_cast<uint8_t>(MsgType::CASE_Sigma3) && mStep == Step::kAwaitingSigma3) {
            err = OnSigma3(fabrics, payload);
            // On success the opcode is still StatusReport, so the initiator gets a success report
            // rather than a Sigma message.
            if (err == CHIP_NO_ERROR)
                answerLength = Status(Protocols::SecureChannel::GeneralStatusCode::kSuccess,
                                      SessionStatusCode::kSessionEstablishmentSuccess, answer, capacity);
        } else if (opcode == static_cast<uint8_t>(MsgType::StatusReport)) {
            // No report answers a report, which avoids an exchange of failures back and forth.
            Reset();  // the initiator gave up
            return;
        }
        // OnSigma1 may have set `failure` to kNoSharedRoot; every other error reports
        // kInvalidParameter, and the partly written Sigma2 in `answer` is overwritten.
        if (err != CHIP_NO_ERROR) {
            ChipLogError(SecureChannel, "CASE refused: error 0x%x", static_cast<unsigned>(err.AsInteger()));
            Reset();
            answerOpcode = static_cast<uint8_t>(MsgType::StatusReport);
            answerLength =
                Status(Protocols::SecureChannel::GeneralStatusCode::kFailure, failure, answer, capacity);
        }
    }

    Step GetStep() const { return mStep; }
    const Established& GetEstablished() const { return mEstablished; }
    const SessionKeys& Keys() const { return mKeys; }

    // Wipes every secret and the transcript but not mEstablished; mNoc, mScratch and mPlain keep
    // their last contents too.
    void Reset() {
        mEphemeral.Clear();
        Crypto::ClearSecretData(mSharedSecret, sizeof mSharedSecret);
        Crypto::ClearSecretData(mIpk, sizeof mIpk);
        Crypto::ClearSecretData(reinterpret_cast<uint8_t*>(&mKeys), sizeof mKeys);
        mTranscript.Clear();
        mStep = Step::kIdle;
    }

  private:
    // Worst case for the TBE of Sigma2 or Sigma3: NOC and ICAC at full DER size, a raw signature,
    // a resumption id, and 32 bytes for TLV framing.
    static constexpr size_t kMaxTbe = Credentials::kMaxDERCertLength * 2 +
                                      Crypto::kP256_ECDSA_Signature_Length_Raw + kCaseResumptionIdLength + 32;

    // Builds the report in an 8-byte local and copies it only if it fits, returning 0 when
    // `capacity` is too small.
    static size_t Status(Protocols::SecureChannel::GeneralStatusCode general,
                         Protocols::SecureChannel::SessionStatusCode code, uint8_t* out, size_t capacity) {
        uint8_t report[8];
        const size_t length = Framing::EncodeStatusReport(general, code, report);
        if (capacity < length) return 0;
        memcpy(out, report, length);
        return length;
    }

    // The committed fabric whose destination identifier `destination` is; its IPK into mIpk.
    const FabricInfo* FindDestination(const FabricTable& fabrics, ByteSpan initiatorRandom,
                                      ByteSpan destination) {
        // Only the first match counts: once `found` is set, the remaining fabrics are skipped
        // without computing anything.
        const FabricInfo* found = nullptr;
        fabrics.ForEachFabric([&](const FabricInfo& fabric) {
            uint8_t epochKey[kIpkLength], ipk[kIpkLength], candidate[Crypto::kSHA256_Hash_Length];
            // Skips the pending (not yet committed) fabric and any fabric whose epoch key cannot
            // be fetched, rather than failing the whole search.
            if (found != nullptr || fabric.fabricIndex == fabrics.PendingFabricIndex() ||
                fabrics.FetchIpkEpochKey(fabric.fabricIndex, epochKey) != CHIP_NO_ERROR)
                return;
            if (CaseKeys::OperationalIpk(fabric, epochKey, ipk) == CHIP_NO_ERROR &&
                CaseKeys::DestinationId(ipk, initiatorRandom, fabric, candidate) == CHIP_NO_ERROR &&
                Crypto::IsBufferContentEqualConstantTime(candidate, destination.data(), sizeof candidate)) {
                found = &fabric;
                // mIpk is written only on a match, so a failed search leaves the value Reset
                // wiped.
                memcpy(mIpk, ipk, sizeof mIpk);
            }
            // The epoch key and candidate IPK are wiped on every fabric, matched or not.
            Crypto::ClearSecretData(epochKey, sizeof epochKey);
            Crypto::ClearSecretData(ipk, sizeof ipk);
        });
        return found;
    }

    // A session id of ours that no established session uses (passcode sessions count up from 1).
    static uint16_t FreeSessionId(Transport::SecureSessionTable& sessions) {
        uint16_t id = 0;
        do {
            (void)Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(&id), sizeof id);
            // Maps any random value into 0x8000 to 0xFFFE: the remainder by 0x7FFF is 0 to 0x7FFE,
            // then the high bit is set; a draw of 0x7FFF gives 0x8000. Redraws until the table
            // reports the id unused.
            id = static_cast<uint16_t>(0x8000 | (id % 0x7FFF));
        } while (sessions.InUse(id));
        return id;
    }

    // The salt of S2K, S3K or the session keys: the IPK, what the step adds, and the transcript's hash.
    CHIP_ERROR Salt(ByteSpan middle, uint8_t* out, size_t capacity, size_t& length) {
        // Hashes the transcript as it stands, so S2K covers only Sigma1, S3K covers Sigma1 and
        // Sigma2, and the session keys cover all three messages.
        uint8_t hash[Crypto::kSHA256_Hash_Length];
        MutableByteSpan digest(hash);
        ReturnErrorOnFailure(mTranscript.GetDigest(digest));
        // Layout is IPK, then `middle`, then the digest; `middle` is the responder random and our
        // ephemeral key for S2K, and empty otherwise.
        length = sizeof mIpk + middle.size() + digest.size();
        if (length > capacity) return CHIP_ERROR_BUFFER_TOO_SMALL;
        memcpy(out, mIpk, sizeof mIpk);
        if (!middle.empty()) memcpy(out + sizeof mIpk, middle.data(), middle.size());
        memcpy(out + sizeof mIpk + middle.size(), digest.data(), digest.size());
        return CHIP_NO_ERROR;
    }

    CHIP_ERROR OnSigma1(const FabricTable& fabrics, Transport::SecureSessionTable& sessions, ByteSpan sigma1,
                        uint8_t* out, size_t capacity, size_t& length,
                        Protocols::SecureChannel::SessionStatusCode& failure) {
        // Wipes the previous exchange first, so any failure below leaves nothing half set up apart
        // from mEstablished fields.
        Reset();
        ByteSpan initiatorRandom, destination, initiatorKey;
        bool haveSessionId = false;
        TLV::TLVReader reader;
        reader.Init(sigma1.data(), sigma1.size());
        ReturnErrorOnFailure(reader.Next());
        if (reader.GetType() != TLV::TLVType::kStructure) return CHIP_ERROR_WRONG_TLV_TYPE;
        CHIP_ERROR err;
        // A repeated tag overwrites the earlier value; unknown tags, scalars included, are passed
        // over.
        while ((err = reader.Next()) == CHIP_NO_ERROR) {
            switch (reader.GetTag()) {
                case 1:
                    ReturnErrorOnFailure(reader.Get(initiatorRandom));
                    break;
                case 2:
                    ReturnErrorOnFailure(reader.Get(mEstablished.peerSessionId));
                    haveSessionId = true;
                    break;
                case 3:
                    ReturnErrorOnFailure(reader.Get(destination));
                    break;
                case 4:
                    ReturnErrorOnFailure(reader.Get(initiatorKey));
                    break;
                default:
                    // Session parameters and resumption: a full exchange is always run.
                    if (reader.IsContainer()) ReturnErrorOnFailure(reader.SkipContainer());
                    break;
            }
        }
        if (err != CHIP_END_OF_TLV) return err;
        // All four fields are required at their exact sizes; the random must be the length
        // DestinationId expects, and the key must fill mInitiatorKey.
        if (initiatorRandom.size() != kSigmaRandomLength || !haveSessionId ||
            destination.size() != Crypto::kSHA256_Hash_Length ||
            initiatorKey.size() != Crypto::kP256_PublicKey_Length)
            return CHIP_ERROR_INVALID_ARGUMENT;
        const FabricInfo* fabric = FindDestination(fabrics, initiatorRandom, destination);
        if (fabric == nullptr) {
            failure = Protocols::SecureChannel::SessionStatusCode::kNoSharedRoot;
            return CHIP_ERROR_NOT_FOUND;
        }
        mEstablished.fabricIndex = fabric->fabricIndex;
        mEstablished.localNodeId = fabric->nodeId;
        // Kept for Sigma3, where the initiator's signature must cover this same key.
        memcpy(mInitiatorKey, initiatorKey.data(), sizeof mInitiatorKey);

        // A new ephemeral key pair for every Sigma1, so each exchange has its own shared secret
        // and step keys.
        ReturnErrorOnFailure(mEphemeral.Initialize(Crypto::ECPKeyTarget::ECDH));
        Crypto::P256ECDHDerivedSecret secret;
        ReturnErrorOnFailure(mEphemeral.ECDH_derive_secret(Crypto::P256PublicKey(initiatorKey), secret));
        memcpy(mSharedSecret, secret.ConstBytes(), sizeof mSharedSecret);
        // The transcript restarts with the raw Sigma1 payload; Sigma2 is added only once it is
        // fully encoded.
        ReturnErrorOnFailure(mTranscript.Begin());
        ReturnErrorOnFailure(mTranscript.AddData(sigma1));

        // Our NOC and our signature over both ephemeral keys, encrypted under S2K.
        MutableByteSpan nocSpan(mNoc);
        // mNoc receives our NOC here; it is reused for the root certificate in OnSigma3.
        ReturnErrorOnFailure(fabrics.FetchNOCCert(fabric->fabricIndex, nocSpan));
        const ByteSpan noc(nocSpan.data(), nocSpan.size());
        const ByteSpan ourKey(mEphemeral.Pubkey().ConstBytes(), Crypto::kP256_PublicKey_Length);
        size_t tbsLength = 0;
        // Signed data goes into mScratch without an ICAC, with our key first; it must be signed
        // before the TBE writer below overwrites mScratch.
        ReturnErrorOnFailure(SignedData(noc, ByteSpan(), ourKey, initiatorKey, tbsLength));
        Crypto::P256ECDSASignature signature;
        ReturnErrorOnFailure(
            fabrics.SignWithOpKeypair(fabric->fabricIndex, ByteSpan(mScratch, tbsLength), signature));
        uint8_t resumptionId[kCaseResumptionIdLength];
        ReturnErrorOnFailure(Crypto::DRBG_get_bytes(resumptionId, sizeof resumptionId));
        TLV::TLVWriter tbe;
        // Capacity leaves kMicLength bytes free at the end so EncryptInPlace can put the tag right
        // after the ciphertext.
        tbe.Init(mScratch, sizeof mScratch - Framing::kMicLength);
        tbe.StartStructure();
        tbe.PutBytes(1, noc);
        tbe.PutBytes(3, ByteSpan(signature.ConstBytes(), Crypto::kP256_ECDSA_Signature_Length_Raw));
        // A fresh resumption id is sent, but OnSigma1 always runs the full exchange.
        tbe.PutBytes(4, ByteSpan(resumptionId));
        tbe.EndContainer();
        size_t tbeLength = 0;
        ReturnErrorOnFailure(tbe.Finish(tbeLength));

        uint8_t responderRandom[kSigmaRandomLength];
        ReturnErrorOnFailure(Crypto::DRBG_get_bytes(responderRandom, sizeof responderRandom));
        uint8_t middle[kSigmaRandomLength + Crypto::kP256_PublicKey_Length];
        memcpy(middle, responderRandom, kSigmaRandomLength);
        memcpy(middle + kSigmaRandomLength, ourKey.data(), ourKey.size());
        // S2K is salted with the IPK, the responder random and our ephemeral key, and the hash of
        // Sigma1 alone.
        ReturnErrorOnFailure(EncryptInPlace(ByteSpan(middle), kSigma2Info, kSigma2Nonce, tbeLength));

        mEstablished.localSessionId = FreeSessionId(sessions);
        TLV::TLVWriter writer;
        writer.Init(out, capacity);
        writer.StartStructure();
        writer.PutBytes(1, ByteSpan(responderRandom));
        writer.PutUnsigned(2, mEstablished.localSessionId);
        writer.PutBytes(3, ourKey);
        // Ciphertext and tag, tbeLength plus kMicLength bytes of mScratch.
        writer.PutBytes(4, ByteSpan(mScratch, tbeLength + Framing::kMicLength));
        writer.EndContainer();
        ReturnErrorOnFailure(writer.Finish(length));
        // The encoded Sigma2 joins the transcript before the step changes, so S3K covers both
        // messages.
        ReturnErrorOnFailure(mTranscript.AddData(ByteSpan(out, length)));
        mStep = Step::kAwaitingSigma3;
        return CHIP_NO_ERROR;
    }

    CHIP_ERROR OnSigma3(const FabricTable& fabrics, ByteSpan sigma3) {
        ByteSpan encrypted;
        ReturnErrorOnFailure(ReadSingle(sigma3, 1, encrypted));
        // Must hold more than just a tag and fit mScratch, whose size equals mPlain's, so the
        // decrypted plaintext cannot overrun mPlain.
        if (encrypted.size() <= Framing::kMicLength || encrypted.size() > sizeof mScratch)
            return CHIP_ERROR_INVALID_ARGUMENT;
        const size_t tbeLength = encrypted.size() - Framing::kMicLength;
        uint8_t key[Crypto::kAES_CCM128_Key_Length];
        // S3K uses no middle part, only the IPK and the hash of Sigma1 and Sigma2.
        ReturnErrorOnFailure(StepKey(ByteSpan(), kSigma3Info, key));
        Crypto::Aes128KeyHandle handle;
        memcpy(handle.AsMutable(), key, sizeof key);
        Crypto::ClearSecretData(key, sizeof key);
        // AES-CCM with no additional data; the tag is the last kMicLength bytes of the field, and
        // a bad tag fails the whole exchange.
        ReturnErrorOnFailure(Crypto::AES_CCM_decrypt(encrypted.data(), tbeLength, nullptr, 0,
                                                     encrypted.data() + tbeLength, Framing::kMicLength,
                                                     handle, kSigma3Nonce, sizeof kSigma3Nonce, mPlain));

        // The ICAC is optional; it stays empty when tag 2 is absent.
        ByteSpan noc, icac, signature;
        TLV::TLVReader reader;
        reader.Init(mPlain, tbeLength);
        ReturnErrorOnFailure(reader.Next());
        if (reader.GetType() != TLV::TLVType::kStructure) return CHIP_ERROR_WRONG_TLV_TYPE;
        CHIP_ERROR err;
        while ((err = reader.Next()) == CHIP_NO_ERROR) {
            const uint32_t tag = reader.GetTag();
            if (tag == 1)
                ReturnErrorOnFailure(reader.Get(noc));
            else if (tag == 2)
                ReturnErrorOnFailure(reader.Get(icac));
            else if (tag == 3)
                ReturnErrorOnFailure(reader.Get(signature));
            else if (reader.IsContainer())
                ReturnErrorOnFailure(reader.SkipContainer());
        }
        if (err != CHIP_END_OF_TLV) return err;
        if (noc.empty() || signature.size() != Crypto::kP256_ECDSA_Signature_Length_Raw)
            return CHIP_ERROR_INVALID_ARGUMENT;

        // The initiator's NOC chains to this fabric's root and names a node of this fabric.
        const FabricInfo* fabric = fabrics.FindFabricWithIndex(mEstablished.fabricIndex);
        if (fabric == nullptr) return CHIP_ERROR_INVALID_FABRIC_INDEX;
        // Our NOC is no longer needed, so mNoc now holds the fabric's root certificate.
        MutableByteSpan root(mNoc);
        ReturnErrorOnFailure(fabrics.FetchRootCert(fabric->fabricIndex, root));
        Credentials::OperationalCertificateInfo info;
        ReturnErrorOnFailure(
            Credentials::VerifyOperationalCertificate(ByteSpan(root.data(), root.size()), icac, noc, info));
        // The chain alone is not enough: the NOC must name this fabric and a nonzero node id.
        if (info.fabricId != fabric->fabricId || info.nodeId == 0) return CHIP_ERROR_CERT_NOT_TRUSTED;

        // Its signature over its NOC and both ephemeral keys.
        size_t tbsLength = 0;
        // Rebuilds what the initiator signed: its NOC and ICAC, its ephemeral key first, then
        // ours, the reverse of Sigma2's key order.
        ReturnErrorOnFailure(SignedData(
            noc, icac, ByteSpan(mInitiatorKey),
            ByteSpan(mEphemeral.Pubkey().ConstBytes(), Crypto::kP256_PublicKey_Length), tbsLength));
        Crypto::P256ECDSASignature received;
        memcpy(received.Bytes(), signature.data(), signature.size());
        ReturnErrorOnFailure(received.SetLength(signature.size()));
        // Checked with the public key from the verified NOC, so the signer is the node the
        // certificate names.
        ReturnErrorOnFailure(info.publicKey.ECDSA_validate_msg_signature(mScratch, tbsLength, received));

        ReturnErrorOnFailure(mTranscript.AddData(sigma3));
        // Session keys derive from the transcript of all three messages; this must come before the
        // shared secret and IPK are wiped below.
        ReturnErrorOnFailure(StepKeys(reinterpret_cast<uint8_t*>(&mKeys), sizeof mKeys));
        mEstablished.peerNodeId = info.nodeId;
        // Only the derived keys, in mKeys, outlive the exchange; the ephemeral key, shared secret
        // and IPK are wiped once the session is set up.
        mEphemeral.Clear();
        Crypto::ClearSecretData(mSharedSecret, sizeof mSharedSecret);
        Crypto::ClearSecretData(mIpk, sizeof mIpk);
        mStep = Step::kEstablished;
        return CHIP_NO_ERROR;
    }

    // The signed structure of Sigma2 and Sigma3 into mScratch: the signer's NOC (and ICAC), its ephemeral
    // key, then the peer's.
    CHIP_ERROR SignedData(ByteSpan noc, ByteSpan icac, ByteSpan signerKey, ByteSpan peerKey, size_t& length) {
        TLV::TLVWriter writer;
        // Overwrites mScratch from its start and returns the encoded length; both callers read the
        // signed data from there.
        writer.Init(mScratch, sizeof mScratch);
        writer.StartStructure();
        writer.PutBytes(1, noc);
        // Tag 2 is written only when an ICAC is given, so Sigma2's signed data never carries one.
        if (!icac.empty()) writer.PutBytes(2, icac);
        writer.PutBytes(3, signerKey);
        writer.PutBytes(4, peerKey);
        writer.EndContainer();
        return writer.Finish(length);
    }

    // S2K or S3K: HKDF over the shared secret, salted with the IPK, `middle` and the transcript so far.
    CHIP_ERROR StepKey(ByteSpan middle, const char* info, uint8_t (&key)[Crypto::kAES_CCM128_Key_Length]) {
        // Large enough for the longest salt, Sigma2's, whose middle is a random plus a public key.
        uint8_t salt[kIpkLength + kSigmaRandomLength + Crypto::kP256_PublicKey_Length +
                     Crypto::kSHA256_Hash_Length];
        size_t saltLength = 0;
        ReturnErrorOnFailure(Salt(middle, salt, sizeof salt, saltLength));
        return CaseKeys::Hkdf(ByteSpan(mSharedSecret), ByteSpan(salt, saltLength), info, key, sizeof key);
    }

    // The session keys: HKDF over the shared secret, salted with the IPK and the whole transcript.
    CHIP_ERROR StepKeys(uint8_t* out, size_t length) {
        // Sized for an empty middle: the IPK and one transcript digest.
        uint8_t salt[kIpkLength + Crypto::kSHA256_Hash_Length];
        size_t saltLength = 0;
        ReturnErrorOnFailure(Salt(ByteSpan(), salt, sizeof salt, saltLength));
        return CaseKeys::Hkdf(ByteSpan(mSharedSecret), ByteSpan(salt, saltLength), kSessionKeysInfo, out,
                              length);
    }

    // mScratch's first `length` bytes encrypted in place under the step's key, the tag after them.
    CHIP_ERROR EncryptInPlace(ByteSpan middle, const char* info,
                              const uint8_t (&nonce)[Framing::kNonceLength], size_t length) {
        // The key is copied into the handle and the local copy wiped at once.
        uint8_t key[Crypto::kAES_CCM128_Key_Length];
        ReturnErrorOnFailure(StepKey(middle, info, key));
        Crypto::Aes128KeyHandle handle;
        memcpy(handle.AsMutable(), key, sizeof key);
        Crypto::ClearSecretData(key, sizeof key);
        // The plaintext is copied to mPlain because the ciphertext is written back over mScratch;
        // `length` must leave kMicLength bytes free after it for the tag.
        memcpy(mPlain, mScratch, length);
        return Crypto::AES_CCM_encrypt(mPlain, length, nullptr, 0, handle, nonce, sizeof nonce, mScratch,
                                       mScratch + length, Framing::kMicLength);
    }

    // The one octet string with context tag `tag` in a structure.
    static CHIP_ERROR ReadSingle(ByteSpan payload, uint8_t tag, ByteSpan& out) {
        TLV::TLVReader reader;
        reader.Init(payload.data(), payload.size());
        ReturnErrorOnFailure(reader.Next());
        if (reader.GetType() != TLV::TLVType::kStructure) return CHIP_ERROR_WRONG_TLV_TYPE;
        bool found = false;
        CHIP_ERROR err;
        while ((err = reader.Next()) == CHIP_NO_ERROR) {
            // If the tag repeats, the last occurrence wins; other containers are skipped whole.
            if (reader.GetTag() == tag) {
                ReturnErrorOnFailure(reader.Get(out));
                found = true;
            } else if (reader.IsContainer()) {
                ReturnErrorOnFailure(reader.SkipContainer());
            }
        }
        if (err != CHIP_END_OF_TLV) return err;
        // A structure without the tag is an invalid argument, not an empty result.
        return found ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_ARGUMENT;
    }

    Step mStep = Step::kIdle;
    Established mEstablished;
    // Regenerated in each OnSigma1; its public half goes into Sigma2 and is signed over again in
    // Sigma3.
    Crypto::P256Keypair mEphemeral;
    uint8_t mInitiatorKey[Crypto::kP256_PublicKey_Length] = {};
    // The ECDH output, used as the HKDF secret for S2K, S3K and the session keys.
    uint8_t mSharedSecret[Crypto::kP256_FE_Length] = {};
    // Set by FindDestination when a fabric matches; it starts every salt.
    uint8_t mIpk[kIpkLength] = {};
    // Running hash of Sigma1, Sigma2 and Sigma3 in that order.
    Crypto::Hash_SHA256_stream mTranscript;
    SessionKeys mKeys;
    uint8_t mNoc[Credentials::kMaxDERCertLength] = {};
    // Holds the signed data, then the TBE encrypted in place with its tag after it.
    uint8_t mScratch[kMaxTbe + Framing::kMicLength] = {};
    // Holds the plaintext copy for encryption, and the decrypted Sigma3 TBE that its parsed spans
    // point into.
    uint8_t mPlain[kMaxTbe + Framing::kMicLength] = {};
};

}  // namespace chip
