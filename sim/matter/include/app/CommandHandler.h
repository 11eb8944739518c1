// The interaction model's handler of one invoked command: the cluster's server answers through it, either
// with a status or with a response command whose fields it encodes as one TLV structure.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/util/af-types.h"
#include "lib/core/TLVWriter.h"
#include "lib/support/Span.h"
#include "protocols/InteractionModelStatus.h"

namespace chip {
namespace app {

// Who invokes: the session the command arrived on, as the servers that check access need it.
struct InvokingSession {
    bool pase = false;              // a passcode session of a commissioner (no fabric yet)
    FabricIndex fabricIndex = 0;    // the accessing fabric, 0 when there is none
    uint64_t peerNodeId = 0;        // the operational node id, 0 on a passcode session
    ByteSpan attestationChallenge;  // the session's attestation challenge (16 bytes)
};

class CommandHandler {
  public:
    using Status = Protocols::InteractionModel::Status;

    CommandHandler() = default;
    explicit CommandHandler(const InvokingSession& session) : mSession(session) {}
    const InvokingSession& GetSession() const { return mSession; }

    // Room for the largest response the stack's servers send (a certificate chain element or the
    // attestation elements with their signature), within one message of an IPv6 minimum MTU.
    static constexpr size_t kMaxResponseFields = 1024;

    void AddStatus(const ConcreteCommandPath& path, Status status) {
        mPath = path;
        mStatus = status;
        mAnswered = true;
        mHasResponse = false;
    }

    // A response command: `writeMembers(TLVWriter&)` writes its context-tagged fields, which are wrapped
    // in one anonymous structure. A response that does not fit is answered with Failure instead.
    template <typename WriteMembers>
    CHIP_ERROR AddResponse(const ConcreteCommandPath& path, CommandId responseId, WriteMembers writeMembers) {
        TLV::TLVWriter writer;
        writer.Init(mResponse, sizeof mResponse);
        writer.StartStructure();
        writeMembers(writer);
        writer.EndContainer();
        const CHIP_ERROR err = writer.Finish(mResponseLength);
        if (err != CHIP_NO_ERROR) {
            AddStatus(path, Status::Failure);
            return err;
        }
        mPath = path;
        mStatus = Status::Success;
        mAnswered = true;
        mHasResponse = true;
        mResponseId = responseId;
        return CHIP_NO_ERROR;
    }

    bool Answered() const { return mAnswered; }
    Status GetStatus() const { return mStatus; }
    const ConcreteCommandPath& GetPath() const { return mPath; }

    bool HasResponse() const { return mHasResponse; }
    CommandId GetResponseCommandId() const { return mResponseId; }
    // The response's fields: one TLV structure with an anonymous tag.
    ByteSpan GetResponseFields() const { return ByteSpan(mResponse, mHasResponse ? mResponseLength : 0); }

  private:
    InvokingSession mSession;
    ConcreteCommandPath mPath;
    Status mStatus = Status::Success;
    bool mAnswered = false;
    bool mHasResponse = false;
    CommandId mResponseId = 0;
    size_t mResponseLength = 0;
    uint8_t mResponse[kMaxResponseFields];
};

}  // namespace app
}  // namespace chip
