// The commissionee's side of passcode-authenticated session establishment: PBKDFParamRequest answered with
// the salt and iteration count of the commissionable data, then SPAKE2+ as verifier (Pake1 -> Pake2,
// Pake3 -> StatusReport) with the stored verifier, and the session keys from Ke. The commissioner's passcode
// never reaches the device; a wrong one fails key confirmation.
#pragma once

#include <stdint.h>
#include <string.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/core/TLVReader.h"
#include "lib/core/TLVWriter.h"
#include "platform/CommissionableDataProvider.h"
#include "transport/raw/MessageHeader.h"

namespace chip {

// Hashed without its terminating NUL (sizeof - 1 at the context hash) ahead of both messages, so
// the commissioner must hash exactly these bytes or the two SPAKE2+ transcripts differ and key
// confirmation fails.
inline constexpr char kSpake2pContextPrefix[] = "CHIP PAKE V1 Commissioning";
// The HKDF info string, also used without its NUL; changing it changes every derived session key.
inline constexpr char kSessionKeysInfo[] = "SessionKeys";
// Length of both randoms; a request whose initiator random is any other length is rejected.
inline constexpr size_t kPBKDFRandomLength = 32;
inline constexpr size_t kSessionKeyLength = 16;

// I2R and R2I message keys and the attestation challenge, from HKDF over Ke.
struct SessionKeys {
    // All three fields are uint8_t arrays, so the struct has no padding and sizeof is 3 * 16 = 48;
    // OnPake3 fills it as one 48-byte HKDF output in the order i2r, r2i, attestation challenge,
    // and Reset wipes it the same way.
    uint8_t i2r[kSessionKeyLength] = {};
    uint8_t r2i[kSessionKeyLength] = {};
    uint8_t attestationChallenge[kSessionKeyLength] = {};
};

class PASESession {
  public:
    // kIdle until a valid PBKDFParamRequest, then kAwaitingPake1, then kAwaitingPake3, then
    // kEstablished once key confirmation passes; any failure or an incoming StatusReport goes back
    // to kIdle.
    enum class Step : uint8_t { kIdle, kAwaitingPake1, kAwaitingPake3, kEstablished };

    // One message of the exchange in, the answer out (`answerLength` 0 when there is none). A message out of
    // turn or malformed ends the exchange with a failure StatusReport; the window stays as it is.
    void OnMessage(uint8_t opcode, ByteSpan payload, uint8_t& answerOpcode, uint8_t* answer, size_t capacity,
                   size_t& answerLength) {
        using Protocols::SecureChannel::MsgType;
        answerLength = 0;
        // Stays CHIP_ERROR_INCORRECT_STATE for an unknown opcode or a Pake message out of turn, so
        // those fall through to the failure report below.
        CHIP_ERROR err = CHIP_ERROR_INCORRECT_STATE;
        answerOpcode = static_cast<uint8_t>(MsgType::StatusReport);
        // Accepted in any step: OnPBKDFParamRequest resets first, so a new request restarts the
        // exchange and discards half-done or established keys.
        if (opcode == static_cast<uint8_t>(MsgType::PBKDFParamRequest)) {
            answerOpcode = static_cast<uint8_t>(MsgType::PBKDFParamResponse);
            err = OnPBKDFParamRequest(payload, answer, capacity, answerLength);
        } else if (opcode == static_cast<uint8_t>(MsgType::PASE_Pake1) && mStep == Step::kAwaitingPake1) {
            answerOpcode = static_cast<uint8_t>(MsgType::PASE_Pake2);
            err = OnPake1(payload, answer, capacity, answerLength);
        } else if (opcode == static_cast<uint8_t>(MsgType::PASE_Pake3) && mStep == Step::kAwaitingPake3) {
            err = OnPake3(payload);
            // On success the answer is a success StatusReport; answerOpcode is still StatusReport
            // from the default set above.
            if (err == CHIP_NO_ERROR)
                answerLength =
                    Status(Protocols::SecureChannel::GeneralStatusCode::kSuccess,
                           Protocols::SecureChannel::SessionStatusCode::kSessionEstablishmentSuccess, answer,
                           capacity);
        } else if (opcode == static_cast<uint8_t>(MsgType::StatusReport)) {
            // A commissioner's StatusReport gets no answer: answerLength stays 0.
            Reset();  // the commissioner gave up
            return;
        }
        if (err != CHIP_NO_ERROR) {
            // Reset comes before the report so no SPAKE2+ state or keys survive; the report
            // overwrites any partly written answer, and if `capacity` is too small Status returns
            // 0 and nothing is sent.
            Reset();
            answerOpcode = static_cast<uint8_t>(MsgType::StatusReport);
            answerLength =
                Status(Protocols::SecureChannel::GeneralStatusCode::kFailure,
                       Protocols::SecureChannel::SessionStatusCode::kInvalidParameter, answer, capacity);
        }
    }

    Step GetStep() const { return mStep; }
    uint16_t ResponderSessionId() const { return mResponderSessionId; }
    uint16_t InitiatorSessionId() const { return mInitiatorSessionId; }
    // Holds derived keys only while GetStep() is kEstablished; otherwise they are zeros.
    const SessionKeys& Keys() const { return mKeys; }

    // Clears secrets and the step but keeps both session ids, so mResponderSessionId keeps
    // counting across exchanges.
    void Reset() {
        mSpake2p.Clear();
        Crypto::ClearSecretData(reinterpret_cast<uint8_t*>(&mKeys), sizeof mKeys);
        mStep = Step::kIdle;
    }

  private:
    static size_t Status(Protocols::SecureChannel::GeneralStatusCode general,
                         Protocols::SecureChannel::SessionStatusCode code, uint8_t* out, size_t capacity) {
        uint8_t report[8];
        const size_t length = Framing::EncodeStatusReport(general, code, report);
        // Returns 0 rather than writing a truncated report into a too-small buffer.
        if (capacity < length) return 0;
        memcpy(out, report, length);
        return length;
    }

    CHIP_ERROR OnPBKDFParamRequest(ByteSpan request, uint8_t* out, size_t capacity, size_t& length) {
        // Reset first, so a malformed request still discards any earlier exchange.
        Reset();
        ByteSpan initiatorRandom;
        // Starts at 0xFFFF so a request without tag 3 fails the passcodeId != 0 check below.
        uint16_t passcodeId = 0xFFFF;
        bool hasParameters = false, haveSessionId = false;
        TLV::TLVReader reader;
        reader.Init(request.data(), request.size());
        ReturnErrorOnFailure(reader.Next());
        if (reader.GetType() != TLV::TLVType::kStructure) return CHIP_ERROR_WRONG_TLV_TYPE;
        CHIP_ERROR err;
        // A repeated tag overwrites the earlier value; unknown tags are skipped.
        while ((err = reader.Next()) == CHIP_NO_ERROR) {
            switch (reader.GetTag()) {
                case 1:
                    ReturnErrorOnFailure(reader.Get(initiatorRandom));
                    break;
                case 2:
                    ReturnErrorOnFailure(reader.Get(mInitiatorSessionId));
                    haveSessionId = true;
                    break;
                case 3:
                    ReturnErrorOnFailure(reader.Get(passcodeId));
                    break;
                case 4:
                    ReturnErrorOnFailure(reader.Get(hasParameters));
                    break;
                default:
                    break;  // session parameters and anything newer: not needed here
            }
        }
        // The loop must end at CHIP_END_OF_TLV; any other error, such as truncated input, is
        // returned.
        if (err != CHIP_END_OF_TLV) return err;
        if (initiatorRandom.size() != kPBKDFRandomLength || !haveSessionId || passcodeId != 0)
            return CHIP_ERROR_INVALID_ARGUMENT;

        DeviceLayer::CommissionableDataProvider* provider = DeviceLayer::GetCommissionableDataProvider();
        if (provider == nullptr) return CHIP_ERROR_INCORRECT_STATE;
        uint32_t iterations = 0;
        uint8_t salt[Crypto::kSpake2p_Max_PBKDF_Salt_Length];
        MutableByteSpan saltSpan(salt);
        uint8_t serialized[Crypto::Spake2pVerifier::kSerializedLength];
        MutableByteSpan verifierSpan(serialized);
        size_t verifierLength = 0;
        ReturnErrorOnFailure(provider->GetSpake2pIterationCount(iterations));
        ReturnErrorOnFailure(provider->GetSpake2pSalt(saltSpan));
        ReturnErrorOnFailure(provider->GetSpake2pVerifier(verifierSpan, verifierLength));
        // Only a verifier of exactly the serialized length is accepted.
        if (verifierLength != sizeof serialized) return CHIP_ERROR_INVALID_ARGUMENT;
        ReturnErrorOnFailure(mVerifier.Deserialize(ByteSpan(serialized, verifierLength)));

        uint8_t responderRandom[kPBKDFRandomLength];
        ReturnErrorOnFailure(Crypto::DRBG_get_bytes(responderRandom, sizeof responderRandom));
        // Cycles through 1..0xFFFE and never yields 0: 0 -> 1, 0xFFFD -> 0xFFFE, 0xFFFE -> 1.
        mResponderSessionId = static_cast<uint16_t>(mResponderSessionId % 0xFFFE + 1);
        TLV::TLVWriter writer;
        writer.Init(out, capacity);
        writer.StartStructure();
        writer.PutBytes(1, initiatorRandom);
        writer.PutBytes(2, ByteSpan(responderRandom, sizeof responderRandom));
        writer.PutUnsigned(3, mResponderSessionId);
        // When the initiator says it already has the PBKDF parameters, iterations and salt are
        // left out of the response.
        if (!hasParameters) {
            writer.StartStructure(4);
            writer.PutUnsigned(1, iterations);
            writer.PutBytes(2, ByteSpan(saltSpan.data(), saltSpan.size()));
            writer.EndContainer();
        }
        writer.EndContainer();
        // `length` becomes the response size; the context hash below covers these exact bytes, so
        // the response must be complete before hashing.
        ReturnErrorOnFailure(writer.Finish(length));

        // The transcript's context: both messages exactly as they travelled.
        Crypto::Hash_SHA256_stream context;
        uint8_t contextHash[Crypto::kSHA256_Hash_Length];
        MutableByteSpan contextSpan(contextHash);
        ReturnErrorOnFailure(context.Begin());
        ReturnErrorOnFailure(context.AddData(ByteSpan(reinterpret_cast<const uint8_t*>(kSpake2pContextPrefix),
                                                      sizeof kSpake2pContextPrefix - 1)));
        // The order is prefix, request, response, each as raw bytes, and it must match the
        // commissioner's order.
        ReturnErrorOnFailure(context.AddData(request));
        ReturnErrorOnFailure(context.AddData(ByteSpan(out, length)));
        ReturnErrorOnFailure(context.Finish(contextSpan));
        ReturnErrorOnFailure(mSpake2p.Init(contextHash, sizeof contextHash));
        // Both identities are empty; the verifier works only from w0 and L out of the stored
        // verifier, so the passcode itself is never needed here.
        ReturnErrorOnFailure(mSpake2p.BeginVerifier(nullptr, 0, nullptr, 0, mVerifier.mW0,
                                                    sizeof mVerifier.mW0, mVerifier.mL, sizeof mVerifier.mL));
        // Set only after every step above succeeded, so any failure leaves the step at kIdle from
        // the Reset.
        mStep = Step::kAwaitingPake1;
        return CHIP_NO_ERROR;
    }

    CHIP_ERROR OnPake1(ByteSpan payload, uint8_t* out, size_t capacity, size_t& length) {
        ByteSpan pA;
        ReturnErrorOnFailure(ReadSingle(payload, 1, pA));
        // pA must be exactly one P-256 point long before it reaches the SPAKE2+ code.
        if (pA.size() != Crypto::kP256_Point_Length) return CHIP_ERROR_INVALID_ARGUMENT;
        uint8_t pB[Crypto::kP256_Point_Length];
        size_t pBLength = sizeof pB;
        // Round one takes pA and produces pB, the verifier's share.
        ReturnErrorOnFailure(mSpake2p.ComputeRoundOne(pA.data(), pA.size(), pB, &pBLength));
        uint8_t cB[Crypto::kSHA256_Hash_Length];
        size_t cBLength = sizeof cB;
        // Round two also takes pA and produces cB, the confirmation value the commissioner checks
        // before sending Pake3.
        ReturnErrorOnFailure(mSpake2p.ComputeRoundTwo(pA.data(), pA.size(), cB, &cBLength));
        TLV::TLVWriter writer;
        writer.Init(out, capacity);
        writer.StartStructure();
        writer.PutBytes(1, ByteSpan(pB, pBLength));
        writer.PutBytes(2, ByteSpan(cB, cBLength));
        writer.EndContainer();
        ReturnErrorOnFailure(writer.Finish(length));
        // Only now is Pake3 accepted; a second Pake1 is rejected as out of turn.
        mStep = Step::kAwaitingPake3;
        return CHIP_NO_ERROR;
    }

    CHIP_ERROR OnPake3(ByteSpan payload) {
        ByteSpan cA;
        ReturnErrorOnFailure(ReadSingle(payload, 1, cA));
        if (cA.size() != Crypto::kSHA256_Hash_Length) return CHIP_ERROR_INVALID_ARGUMENT;
        // Compares the commissioner's cA with the expected value; a wrong passcode fails here, and
        // OnMessage then resets and reports failure.
        ReturnErrorOnFailure(mSpake2p.KeyConfirm(cA.data(), cA.size()));
        // Ke is half the SHA-256 length: 16 bytes.
        uint8_t ke[Crypto::kSHA256_Hash_Length / 2];
        size_t keLength = sizeof ke;
        ReturnErrorOnFailure(mSpake2p.GetKeys(ke, &keLength));
        Crypto::HKDF_sha hkdf;
        // HKDF with no salt and info "SessionKeys" expands Ke into all 48 bytes of mKeys.
        CHIP_ERROR err =
            hkdf.HKDF_SHA256(ke, keLength, nullptr, 0, reinterpret_cast<const uint8_t*>(kSessionKeysInfo),
                             sizeof kSessionKeysInfo - 1, reinterpret_cast<uint8_t*>(&mKeys), sizeof mKeys);
        // Ke is wiped before the HKDF result is checked, so it is cleared on both paths.
        Crypto::ClearSecretData(ke, sizeof ke);
        ReturnErrorOnFailure(err);
        mStep = Step::kEstablished;
        return CHIP_NO_ERROR;
    }

    // The one octet string with context tag `tag` in a structure.
    static CHIP_ERROR ReadSingle(ByteSpan payload, uint8_t tag, ByteSpan& out) {
        TLV::TLVReader reader;
        reader.Init(payload.data(), payload.size());
        ReturnErrorOnFailure(reader.Next());
        if (reader.GetType() != TLV::TLVType::kStructure) return CHIP_ERROR_WRONG_TLV_TYPE;
        bool found = false;
        CHIP_ERROR err;
        // If the tag appears more than once, the last value wins.
        while ((err = reader.Next()) == CHIP_NO_ERROR)
            if (reader.GetTag() == tag) {
                ReturnErrorOnFailure(reader.Get(out));
                found = true;
            }
        if (err != CHIP_END_OF_TLV) return err;
        // A missing tag is reported as an invalid argument.
        return found ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_ARGUMENT;
    }

    Crypto::Spake2p_P256_SHA256_HKDF_HMAC mSpake2p;
    Crypto::Spake2pVerifier mVerifier;
    SessionKeys mKeys;
    Step mStep = Step::kIdle;
    uint16_t mInitiatorSessionId = 0;
    uint16_t mResponderSessionId = 0;
};

}  // namespace chip
