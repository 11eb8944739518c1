// Messages on the secure sessions: each datagram is authenticated and decrypted with its session's
// initiator-to-responder key, checked against the session's received counters, and only then handed to the
// protocol that answers it; the answer goes back encrypted with the responder-to-initiator key.
// Reliability: a message that asks for it is acknowledged, on the answer or by a standalone ack; our own
// answer is kept until acknowledged, and a request that comes again (its answer was lost) is never run
// again: it gets that same answer, or a fresh acknowledgement.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/logging/CHIPLogging.h"
#include "protocols/secure_channel/PASESession.h"
#include "transport/SecureSessionTable.h"
#include "transport/raw/MessageHeader.h"

namespace chip {
namespace Transport {

// The protocol layer above the sessions (the interaction model).
class SecureMessageDelegate {
  public:
    // One authenticated, new message from the initiator of an exchange; the answer's protocol, opcode and
    // payload out (`answerLength` 0 for none).
    virtual void OnSecureMessage(const SecureSession& session, const PayloadHeader& header, ByteSpan payload,
                                 uint16_t& answerProtocol, uint8_t& answerOpcode, uint8_t* answer,
                                 size_t capacity, size_t& answerLength) = 0;

  protected:
    // Never deleted through this interface (the firmware has no heap deletes of it).
    ~SecureMessageDelegate() = default;
};

class SessionManager {
  public:
    static constexpr size_t kMaxPayloadLength = kMaxDatagramLength - 26 - 10 - Framing::kMicLength;

    // The session a completed passcode exchange leaves: our id, the peer's, and the keys.
    void AddPaseSession(uint16_t localSessionId, uint16_t peerSessionId, const SessionKeys& keys) {
        SecureSession& session = AddSession(localSessionId, peerSessionId, keys);
        session.pase = true;
    }

    // The session a completed operational exchange leaves, bound to the fabric and both nodes on it.
    void AddCaseSession(uint16_t localSessionId, uint16_t peerSessionId, const SessionKeys& keys,
                        FabricIndex fabricIndex, NodeId peerNodeId, NodeId localNodeId) {
        SecureSession& session = AddSession(localSessionId, peerSessionId, keys);
        session.fabricIndex = fabricIndex;
        session.peerNodeId = peerNodeId;
        session.localNodeId = localNodeId;
    }

    // Ends every passcode session, or every session of a fabric: at once, or, while a message is being
    // handled, once its answer is sealed (the answer still goes out on the session it came on).
    void ExpirePaseSessions() { Expire(true, kNoFabric); }
    void ExpireFabricSessions(FabricIndex fabricIndex) { Expire(false, fabricIndex); }

    SecureSessionTable& Sessions() { return mSessions; }

    // One datagram of a secure session (its message header already decoded) in; the datagram to send back
    // out, `outLength` 0 for none. What fails authentication, is unknown or is a duplicate is never handed
    // to the delegate.
    void HandleDatagram(ByteSpan datagram, const PacketHeader& packet, size_t headerLength,
                        SecureMessageDelegate& delegate, uint8_t* out, size_t capacity, size_t& outLength) {
        mHandling = true;
        HandleSecure(datagram, packet, headerLength, delegate, out, capacity, outLength);
        mHandling = false;
        if (mExpirePase) mSessions.ReleaseMatching(true, kNoFabric);
        for (FabricIndex fabric : mExpireFabrics)
            if (fabric != kNoFabric) mSessions.ReleaseMatching(false, fabric);
        mExpirePase = false;
        for (FabricIndex& fabric : mExpireFabrics)
            fabric = kNoFabric;
    }

  private:
    static constexpr FabricIndex kNoFabric = 0;
    // One command removes one fabric; a few more leave room for a handler that removes several.
    static constexpr size_t kMaxDeferredFabrics = 4;

    void Expire(bool pase, FabricIndex fabricIndex) {
        if (!mHandling) return mSessions.ReleaseMatching(pase, fabricIndex);
        if (pase) {
            mExpirePase = true;
            return;
        }
        for (FabricIndex& fabric : mExpireFabrics)
            if (fabric == kNoFabric || fabric == fabricIndex) {
                fabric = fabricIndex;
                return;
            }
        mSessions.ReleaseMatching(false, fabricIndex);  // no room to defer: the answer is lost, not leaked
    }

    SecureSession& AddSession(uint16_t localSessionId, uint16_t peerSessionId, const SessionKeys& keys) {
        SecureSession& session = mSessions.Allocate(localSessionId);
        session.peerSessionId = peerSessionId;
        memcpy(session.i2rKey.AsMutable(), keys.i2r, sizeof keys.i2r);
        memcpy(session.r2iKey.AsMutable(), keys.r2i, sizeof keys.r2i);
        memcpy(session.attestationChallenge, keys.attestationChallenge, sizeof keys.attestationChallenge);
        // The first counter is random, as a peer must not guess it.
        uint32_t start = 0;
        (void)Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(&start), sizeof start);
        session.nextCounter = (start & 0x0FFFFFFF) + 1;
        return session;
    }

    void HandleSecure(ByteSpan datagram, const PacketHeader& packet, size_t headerLength,
                      SecureMessageDelegate& delegate, uint8_t* out, size_t capacity, size_t& outLength) {
        outLength = 0;
        SecureSession* session = mSessions.Find(packet.sessionId);
        if (session == nullptr) return;  // no such session (any more): nothing to answer with
        if (datagram.size() > kMaxDatagramLength || datagram.size() < headerLength + Framing::kMicLength)
            return;
        const size_t cipherLength = datagram.size() - headerLength - Framing::kMicLength;
        uint8_t nonce[Framing::kNonceLength];
        Framing::BuildNonce(packet.securityFlags, packet.messageCounter, session->peerNodeId, nonce);
        if (Crypto::AES_CCM_decrypt(datagram.data() + headerLength, cipherLength, datagram.data(),
                                    headerLength, datagram.data() + headerLength + cipherLength,
                                    Framing::kMicLength, session->i2rKey, nonce, sizeof nonce,
                                    mPlain) != CHIP_NO_ERROR) {
            ChipLogError(SecureChannel, "Dropped a message of session %u: integrity check failed",
                         static_cast<unsigned>(packet.sessionId));
            return;
        }
        PayloadHeader header;
        ByteSpan payload;
        if (Framing::DecodePayloadHeader(ByteSpan(mPlain, cipherLength), header, payload) != CHIP_NO_ERROR)
            return;
        const uint32_t counter = packet.messageCounter;
        if (session->received.IsDuplicate(counter)) {
            ChipLogProgress(SecureChannel, "Duplicate message %lu of session %u not run again",
                            static_cast<unsigned long>(counter), static_cast<unsigned>(packet.sessionId));
            if (!header.needsAck) return;
            if (session->hasPending && session->pendingAnswers == counter &&
                session->pendingLength <= capacity) {
                memcpy(out, session->pending, session->pendingLength);  // our answer was lost: again
                outLength = session->pendingLength;
                return;
            }
            SendAck(*session, header, counter, out, capacity, outLength);
            return;
        }
        session->received.Commit(counter);
        mSessions.Touch(*session);
        if (header.hasAck && session->hasPending && header.ackCounter == session->pendingCounter)
            session->hasPending = false;
        const bool standaloneAck =
            header.protocolId == Protocols::kSecureChannelProtocolId &&
            header.opcode == static_cast<uint8_t>(Protocols::SecureChannel::MsgType::StandaloneAck);
        size_t answerLength = 0;
        uint16_t answerProtocol = 0;
        uint8_t answerOpcode = 0;
        if (header.initiator && !standaloneAck)
            delegate.OnSecureMessage(*session, header, payload, answerProtocol, answerOpcode, mAnswer,
                                     sizeof mAnswer, answerLength);
        if (answerLength == 0) {
            if (header.needsAck) SendAck(*session, header, counter, out, capacity, outLength);
            return;
        }
        PayloadHeader reply;
        reply.exchangeId = header.exchangeId;
        reply.protocolId = answerProtocol;
        reply.opcode = answerOpcode;
        reply.needsAck = true;
        reply.hasAck = header.needsAck;
        reply.ackCounter = counter;
        const uint32_t sent = session->nextCounter;
        if (Seal(*session, reply, ByteSpan(mAnswer, answerLength), out, capacity, outLength) !=
            CHIP_NO_ERROR) {
            outLength = 0;
            return;
        }
        session->hasPending = true;
        session->pendingCounter = sent;
        session->pendingAnswers = counter;
        session->pendingLength = outLength;
        memcpy(session->pending, out, outLength);
    }

    void SendAck(SecureSession& session, const PayloadHeader& request, uint32_t counter, uint8_t* out,
                 size_t capacity, size_t& outLength) {
        PayloadHeader ack;
        ack.exchangeId = request.exchangeId;
        ack.protocolId = Protocols::kSecureChannelProtocolId;
        ack.opcode = static_cast<uint8_t>(Protocols::SecureChannel::MsgType::StandaloneAck);
        ack.hasAck = true;
        ack.ackCounter = counter;
        ack.initiator = !request.initiator;
        if (Seal(session, ack, ByteSpan(), out, capacity, outLength) != CHIP_NO_ERROR) outLength = 0;
    }

    // Frames, encrypts and authenticates one message of `session` into `out`.
    CHIP_ERROR Seal(SecureSession& session, const PayloadHeader& header, ByteSpan payload, uint8_t* out,
                    size_t capacity, size_t& length) {
        PacketHeader packet;
        packet.sessionId = session.peerSessionId;
        packet.messageCounter = session.nextCounter;
        const size_t headerLength = Framing::PacketHeaderLength(packet);
        const size_t plainLength = Framing::PayloadHeaderLength(header) + payload.size();
        if (plainLength > sizeof mPlain || headerLength + plainLength + Framing::kMicLength > capacity)
            return CHIP_ERROR_BUFFER_TOO_SMALL;
        Framing::EncodePacketHeader(packet, out);
        const size_t at = Framing::EncodePayloadHeader(header, mPlain);
        if (!payload.empty()) memcpy(mPlain + at, payload.data(), payload.size());
        uint8_t nonce[Framing::kNonceLength];
        Framing::BuildNonce(packet.securityFlags, packet.messageCounter, session.localNodeId, nonce);
        ReturnErrorOnFailure(Crypto::AES_CCM_encrypt(mPlain, plainLength, out, headerLength, session.r2iKey,
                                                     nonce, sizeof nonce, out + headerLength,
                                                     out + headerLength + plainLength, Framing::kMicLength));
        ++session.nextCounter;
        length = headerLength + plainLength + Framing::kMicLength;
        return CHIP_NO_ERROR;
    }

    SecureSessionTable mSessions;
    bool mHandling = false;
    bool mExpirePase = false;
    FabricIndex mExpireFabrics[kMaxDeferredFabrics] = {};
    uint8_t mPlain[kMaxDatagramLength];
    uint8_t mAnswer[kMaxPayloadLength];
};

}  // namespace Transport
}  // namespace chip
