// The node's established secure sessions: for each its ids, keys, message counters and the last reliable
// message it sent. A small fixed table: when it is full, a new session takes the place of the one that
// has been quiet the longest, never of one that is in use at that moment.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "app/util/af-types.h"
#include "crypto/CHIPCryptoPAL.h"

namespace chip {
namespace Transport {

inline constexpr size_t kMaxSecureSessions = 4;
// The largest datagram the node sends or keeps: an IPv6 minimum MTU's worth of UDP payload.
inline constexpr size_t kMaxDatagramLength = 1280;

// Which of the peer's message counters were already received: the highest one and a bitmap of the 32
// below it. A counter seen before, or too old to tell, is a duplicate.
class ReceptionWindow {
  public:
    static constexpr uint32_t kWindowSize = 32;

    bool IsDuplicate(uint32_t counter) const {
        if (!mSynchronized) return false;
        const int32_t ahead = static_cast<int32_t>(counter - mMax);
        if (ahead > 0) return false;
        if (ahead == 0) return true;
        const uint32_t behind = static_cast<uint32_t>(-static_cast<int64_t>(ahead));
        return behind > kWindowSize || (mSeen & (uint32_t{1} << (behind - 1))) != 0;
    }

    // Records an authenticated, new counter.
    void Commit(uint32_t counter) {
        if (!mSynchronized) {
            mSynchronized = true;
            mMax = counter;
            mSeen = 0;
            return;
        }
        const int32_t ahead = static_cast<int32_t>(counter - mMax);
        if (ahead > 0) {
            const uint32_t shift = static_cast<uint32_t>(ahead);
            mSeen = shift >= kWindowSize ? 0 : mSeen << shift;
            if (shift <= kWindowSize) mSeen |= uint32_t{1} << (shift - 1);
            mMax = counter;
        } else if (ahead < 0) {
            const uint32_t behind = static_cast<uint32_t>(-static_cast<int64_t>(ahead));
            if (behind <= kWindowSize) mSeen |= uint32_t{1} << (behind - 1);
        }
    }

  private:
    bool mSynchronized = false;
    uint32_t mMax = 0;
    uint32_t mSeen = 0;
};

struct SecureSession {
    bool inUse = false;
    bool pase = false;
    uint16_t localSessionId = 0;
    uint16_t peerSessionId = 0;
    FabricIndex fabricIndex = 0;     // 0 on a passcode session
    NodeId peerNodeId = 0;           // the peer's operational node id (0 on a passcode session)
    NodeId localNodeId = 0;          // ours on the session's fabric (0 on a passcode session)
    Crypto::Aes128KeyHandle i2rKey;  // the initiator's messages to us
    Crypto::Aes128KeyHandle r2iKey;  // ours to the initiator
    uint8_t attestationChallenge[16] = {};
    uint32_t nextCounter = 0;
    ReceptionWindow received;
    uint32_t lastActivity = 0;

    // The last reliable message we sent, until the peer acknowledges it: the answer to the peer's message
    // `pendingAnswers`, sent again unchanged when that message comes again.
    bool hasPending = false;
    uint32_t pendingCounter = 0;
    uint32_t pendingAnswers = 0;
    size_t pendingLength = 0;
    uint8_t pending[kMaxDatagramLength];

    void Clear() {
        Crypto::ClearSecretData(i2rKey.AsMutable(), Crypto::kAES_CCM128_Key_Length);
        Crypto::ClearSecretData(r2iKey.AsMutable(), Crypto::kAES_CCM128_Key_Length);
        Crypto::ClearSecretData(attestationChallenge, sizeof attestationChallenge);
        inUse = false;
        pase = false;
        fabricIndex = 0;
        peerNodeId = 0;
        localNodeId = 0;
        hasPending = false;
        pendingLength = 0;
        received = ReceptionWindow();
    }
};

class SecureSessionTable {
  public:
    // A slot for a new session whose local id is `localSessionId`: a free one, the one that already had
    // that id, or the quietest one.
    SecureSession& Allocate(uint16_t localSessionId) {
        SecureSession* chosen = Find(localSessionId);
        for (size_t i = 0; chosen == nullptr && i < kMaxSecureSessions; ++i)
            if (!mSessions[i].inUse) chosen = &mSessions[i];
        if (chosen == nullptr) {
            chosen = &mSessions[0];
            for (SecureSession& session : mSessions)
                if (static_cast<int32_t>(session.lastActivity - chosen->lastActivity) < 0) chosen = &session;
        }
        chosen->Clear();
        chosen->inUse = true;
        chosen->localSessionId = localSessionId;
        Touch(*chosen);
        return *chosen;
    }

    SecureSession* Find(uint16_t localSessionId) {
        for (SecureSession& session : mSessions)
            if (session.inUse && session.localSessionId == localSessionId) return &session;
        return nullptr;
    }
    bool InUse(uint16_t localSessionId) { return Find(localSessionId) != nullptr; }

    void Touch(SecureSession& session) { session.lastActivity = ++mClock; }

    void Release(SecureSession& session) { session.Clear(); }
    // Ends every passcode session (`pase`), or every session of `fabric`.
    void ReleaseMatching(bool pase, FabricIndex fabric) {
        for (SecureSession& session : mSessions)
            if (session.inUse && (pase ? session.pase : !session.pase && session.fabricIndex == fabric))
                session.Clear();
    }
    void ReleaseAll() {
        for (SecureSession& session : mSessions)
            if (session.inUse) session.Clear();
    }
    size_t Count() const {
        size_t count = 0;
        for (const SecureSession& session : mSessions)
            count += session.inUse ? 1 : 0;
        return count;
    }

  private:
    SecureSession mSessions[kMaxSecureSessions];
    uint32_t mClock = 0;
};

}  // namespace Transport
}  // namespace chip
