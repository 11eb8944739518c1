// The interaction model on a secure session: an InvokeRequest runs its command (General Commissioning in
// the stack, every other cluster through the application's dispatcher) and is answered with an
// InvokeResponse carrying the command's status or its response command; a ReadRequest (concrete or
// wildcard paths) is answered with ReportData of the attribute store's and the providers' values, in chunks
// the reader asks for one by one when they do not fit one message; a WriteRequest goes through the attribute
// store and is answered with a WriteResponse of each attribute's status; anything else, or a malformed
// request, with a StatusResponse.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <new>

#include "access/Privilege.h"
#include "app/CommandHandler.h"
#include "app/clusters/identify-server/identify-server.h"
#include "app/util/attribute-storage.h"
#include "lib/core/TLVReader.h"
#include "lib/core/TLVWriter.h"
#include "transport/SessionManager.h"

namespace chip {
namespace app {
namespace Clusters {
namespace GeneralCommissioning {
// The stack's own server of General Commissioning, which needs the server this engine belongs to: defined
// with the server (app/server/Server.h includes it last).
inline constexpr ClusterId Id = 0x0030;
inline void HandleCommand(CommandHandler& handler, const ConcreteCommandPath& path, TLV::TLVReader& reader);
}  // namespace GeneralCommissioning
namespace OperationalCredentials {
// The cluster's list attributes (NOCs, Fabrics) as `session` may read them, written as element `tag`; false
// for an attribute that is not one of them. Defined with the cluster's server (app/server/Server.h includes
// it last).
inline bool EncodeListAttribute(const InvokingSession& session, AttributeId attribute, TLV::TLVWriter& writer,
                                uint8_t tag);
}  // namespace OperationalCredentials
}  // namespace Clusters
// An attribute without RAM in the attribute store, as its provider or cluster server produces it for
// `session`, written as element `tag`; false when nothing produces it. Defined with the server
// (app/server/Server.h includes it last).
inline bool EncodeExternalAttribute(const InvokingSession& session, const ConcreteAttributePath& path,
                                    TLV::TLVWriter& writer, uint8_t tag);
}  // namespace app
}  // namespace chip

namespace chip {
namespace Access {
// Whether `session` holds `required` on this node. Defined with access control (app/server/Server.h
// includes it last).
inline bool Check(const app::InvokingSession& session, Privilege required);
}  // namespace Access
}  // namespace chip

namespace chip {
namespace app {
// The application's command dispatcher (generated with its data model).
void DispatchSingleClusterCommand(const ConcreteCommandPath& aCommandPath, TLV::TLVReader& aReader,
                                  CommandHandler* apCommandObj);
}  // namespace app

namespace Protocols {
namespace InteractionModel {

inline constexpr uint16_t kProtocolId = 0x0001;
inline constexpr uint8_t kInteractionModelRevision = 11;

enum class MsgType : uint8_t {
    StatusResponse = 0x01,
    ReadRequest = 0x02,
    ReportData = 0x05,
    WriteRequest = 0x06,
    WriteResponse = 0x07,
    InvokeRequest = 0x08,
    InvokeResponse = 0x09,
};

// Context tags of the messages and their information blocks.
namespace Tags {
inline constexpr uint8_t kRevision = 0xFF;
inline constexpr uint8_t kInvokeRequests = 2;                        // InvokeRequestMessage
inline constexpr uint8_t kInvokeResponses = 1;                       // InvokeResponseMessage
inline constexpr uint8_t kCommandPath = 0, kFields = 1;              // CommandDataIB
inline constexpr uint8_t kResponseCommand = 0, kResponseStatus = 1;  // InvokeResponseIB
inline constexpr uint8_t kAttributeRequests = 0;                     // ReadRequestMessage
inline constexpr uint8_t kAttributeReports = 1, kMoreChunkedMessages = 3,
                         kSuppressResponse = 4;                                    // ReportData
inline constexpr uint8_t kReportStatus = 0, kReportData = 1;                       // AttributeReportIB
inline constexpr uint8_t kPathEndpoint = 2, kPathCluster = 3, kPathAttribute = 4;  // AttributePathIB
inline constexpr uint8_t kTimedRequest = 1, kWriteRequests = 2;                    // WriteRequestMessage
inline constexpr uint8_t kWriteResponses = 0;                                      // WriteResponseMessage
inline constexpr uint8_t kDataVersion = 0, kDataPath = 1, kData = 2;               // AttributeDataIB
inline constexpr uint8_t kStatusPath = 0, kStatus = 1;                             // AttributeStatusIB
}  // namespace Tags

class InteractionModelEngine final : public Transport::SecureMessageDelegate {
    using CommandHandler = app::CommandHandler;
    using ConcreteAttributePath = app::ConcreteAttributePath;
    using ConcreteCommandPath = app::ConcreteCommandPath;

  public:
    static constexpr size_t kMaxAttributePaths = 9;

    void OnSecureMessage(const Transport::SecureSession& session, const PayloadHeader& header,
                         ByteSpan payload, uint16_t& answerProtocol, uint8_t& answerOpcode, uint8_t* answer,
                         size_t capacity, size_t& answerLength) override {
        answerLength = 0;
        if (header.protocolId != kProtocolId) return;  // acknowledged below us, not answered
        answerProtocol = kProtocolId;
        TLV::TLVWriter writer;
        writer.Init(answer, capacity);
        Status status = Status::InvalidAction;
        if (header.opcode == static_cast<uint8_t>(MsgType::InvokeRequest)) {
            status = Invoke(session, payload, writer);
            answerOpcode = static_cast<uint8_t>(MsgType::InvokeResponse);
        } else if (header.opcode == static_cast<uint8_t>(MsgType::ReadRequest)) {
            status = Read(session, header.exchangeId, payload, writer, capacity);
            answerOpcode = static_cast<uint8_t>(MsgType::ReportData);
        } else if (header.opcode == static_cast<uint8_t>(MsgType::StatusResponse)) {
            // The reader's go-ahead for the next chunk of its reports; otherwise only acknowledged.
            if (!ContinueRead(session, header.exchangeId, payload, writer, capacity)) return;
            status = Status::Success;
            answerOpcode = static_cast<uint8_t>(MsgType::ReportData);
        } else if (header.opcode == static_cast<uint8_t>(MsgType::WriteRequest)) {
            status = Write(session, payload, writer);
            answerOpcode = static_cast<uint8_t>(MsgType::WriteResponse);
        }
        if (status == Status::Success && writer.Finish(answerLength) == CHIP_NO_ERROR) return;
        if (status == Status::Success) status = Status::ResourceExhausted;  // the answer did not fit
        writer.Init(answer, capacity);
        writer.StartStructure();
        writer.PutUnsigned(0, static_cast<uint8_t>(status));
        writer.PutUnsigned(Tags::kRevision, kInteractionModelRevision);
        writer.EndContainer();
        answerOpcode = static_cast<uint8_t>(MsgType::StatusResponse);
        if (writer.Finish(answerLength) != CHIP_NO_ERROR) answerLength = 0;
    }

  private:
    // Who is asking, as access control and the cluster servers see it.
    static app::InvokingSession Accessing(const Transport::SecureSession& session) {
        app::InvokingSession accessing;
        accessing.pase = session.pase;
        accessing.fabricIndex = session.fabricIndex;
        accessing.peerNodeId = session.peerNodeId;
        accessing.attestationChallenge = ByteSpan(session.attestationChallenge);
        return accessing;
    }

    // Steps over the element just read when it is a container; its members are not wanted.
    static CHIP_ERROR SkipIfContainer(TLV::TLVReader& reader) {
        return reader.IsContainer() ? reader.SkipContainer() : CHIP_NO_ERROR;
    }

    // The members of the container just entered, each handed to `member(reader)` (which reads or skips
    // it); stops at the container's end.
    template <class Member>
    static CHIP_ERROR ForEachMember(TLV::TLVReader& reader, Member member) {
        for (;;) {
            TLV::TLVReader before = reader;
            const CHIP_ERROR err = reader.Next();
            if (err == CHIP_END_OF_TLV)
                return reader.GetType() == TLV::TLVType::kEndOfContainer ? CHIP_NO_ERROR
                                                                         : CHIP_ERROR_TLV_UNDERRUN;
            ReturnErrorOnFailure(err);
            ReturnErrorOnFailure(member(reader, before));
        }
    }

    static CHIP_ERROR EnterStructure(TLV::TLVReader& reader, ByteSpan payload) {
        reader.Init(payload.data(), payload.size());
        ReturnErrorOnFailure(reader.Next());
        return reader.GetType() == TLV::TLVType::kStructure ? CHIP_NO_ERROR : CHIP_ERROR_WRONG_TLV_TYPE;
    }

    Status Invoke(const Transport::SecureSession& session, ByteSpan payload, TLV::TLVWriter& writer) {
        ConcreteCommandPath path;
        TLV::TLVReader fields;
        size_t commands = 0;
        bool havePath = false, haveFields = false;
        TLV::TLVReader reader;
        CHIP_ERROR err = EnterStructure(reader, payload);
        if (err == CHIP_NO_ERROR)
            err = ForEachMember(reader, [&](TLV::TLVReader& r, const TLV::TLVReader&) -> CHIP_ERROR {
                if (r.GetTag() != Tags::kInvokeRequests || r.GetType() != TLV::TLVType::kArray)
                    return SkipIfContainer(r);
                return ForEachMember(r, [&](TLV::TLVReader& data, const TLV::TLVReader&) -> CHIP_ERROR {
                    if (data.GetType() != TLV::TLVType::kStructure) return CHIP_ERROR_WRONG_TLV_TYPE;
                    ++commands;
                    return ForEachMember(data, [&](TLV::TLVReader& m, const TLV::TLVReader& before) {
                        if (m.GetTag() == Tags::kCommandPath && m.GetType() == TLV::TLVType::kList) {
                            havePath = true;
                            return ReadCommandPath(m, path);
                        }
                        if (m.GetTag() == Tags::kFields && m.GetType() == TLV::TLVType::kStructure) {
                            haveFields = true;
                            fields = before;  // the command's dispatcher reads the structure itself
                        }
                        return SkipIfContainer(m);
                    });
                });
            });
        // One command per request, with its path: batches are not taken.
        if (err != CHIP_NO_ERROR || commands != 1 || !havePath) return Status::InvalidAction;
        static const uint8_t kNoFields[] = {0x15, 0x18};
        if (!haveFields) fields.Init(kNoFields, sizeof kNoFields);

        const app::InvokingSession invoking = Accessing(session);
        mHandler.~CommandHandler();
        new (&mHandler) CommandHandler(invoking);
        if (app::AttributeStore::FindEndpoint(path.mEndpointId) == nullptr) {
            mHandler.AddStatus(path, Status::UnsupportedEndpoint);
        } else if (app::AttributeStore::FindCluster(path.mEndpointId, path.mClusterId) == nullptr) {
            mHandler.AddStatus(path, Status::UnsupportedCluster);
        } else if (!Access::Check(invoking, RequiredPrivilege(path))) {
            mHandler.AddStatus(path, Status::UnsupportedAccess);
        } else if (path.mClusterId == app::Clusters::GeneralCommissioning::Id) {
            app::Clusters::GeneralCommissioning::HandleCommand(mHandler, path, fields);
        } else {
            app::DispatchSingleClusterCommand(path, fields, &mHandler);
        }
        if (!mHandler.Answered()) mHandler.AddStatus(path, Status::Failure);
        WriteInvokeResponse(path, writer);
        return Status::Success;
    }

    // Commissioning and the node's fabrics are the administrator's; every other command operates the
    // device.
    static Access::Privilege RequiredPrivilege(const ConcreteCommandPath& path) {
        constexpr ClusterId kAdministratorCommissioning = 0x003C;
        const bool administration = path.mClusterId == app::Clusters::GeneralCommissioning::Id ||
                                    path.mClusterId == kOperationalCredentialsCluster ||
                                    path.mClusterId == kAdministratorCommissioning;
        return administration ? Access::Privilege::kAdminister : Access::Privilege::kOperate;
    }

    static CHIP_ERROR ReadCommandPath(TLV::TLVReader& reader, ConcreteCommandPath& path) {
        uint8_t seen = 0;
        ReturnErrorOnFailure(
            ForEachMember(reader, [&](TLV::TLVReader& m, const TLV::TLVReader&) -> CHIP_ERROR {
                switch (m.GetTag()) {
                    case 0:
                        seen |= 1;
                        return m.Get(path.mEndpointId);
                    case 1:
                        seen |= 2;
                        return m.Get(path.mClusterId);
                    case 2:
                        seen |= 4;
                        return m.Get(path.mCommandId);
                    default:
                        return SkipIfContainer(m);
                }
            }));
        return seen == 7 ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_TLV_ELEMENT;
    }

    static void WriteCommandPath(TLV::TLVWriter& writer, const ConcreteCommandPath& path, CommandId command) {
        writer.StartList(Tags::kCommandPath);
        writer.PutUnsigned(0, path.mEndpointId);
        writer.PutUnsigned(1, path.mClusterId);
        writer.PutUnsigned(2, command);
        writer.EndContainer();
    }

    void WriteInvokeResponse(const ConcreteCommandPath& path, TLV::TLVWriter& writer) {
        writer.StartStructure();
        writer.PutBoolean(0, false);  // SuppressResponse
        writer.StartArray(Tags::kInvokeResponses);
        writer.StartStructure();
        if (mHandler.HasResponse()) {
            writer.StartStructure(Tags::kResponseCommand);
            WriteCommandPath(writer, path, mHandler.GetResponseCommandId());
            writer.PutPreEncodedContainer(Tags::kFields, mHandler.GetResponseFields());
        } else {
            writer.StartStructure(Tags::kResponseStatus);
            WriteCommandPath(writer, path, path.mCommandId);
            writer.StartStructure(1);
            writer.PutUnsigned(0, static_cast<uint8_t>(mHandler.GetStatus()));
            writer.EndContainer();
        }
        writer.EndContainer();
        writer.EndContainer();
        writer.EndContainer();
        writer.PutUnsigned(Tags::kRevision, kInteractionModelRevision);
        writer.EndContainer();
    }

    struct AttributeRequest {
        bool concrete = false;  // endpoint, cluster and attribute all given
        uint8_t given = 0;      // kEndpointGiven, kClusterGiven, kAttributeGiven
        ConcreteAttributePath path;
    };
    static constexpr uint8_t kEndpointGiven = 1, kClusterGiven = 2, kAttributeGiven = 4;
    static constexpr AttributeId kFirstGlobalAttribute = 0xF000;

    Status Read(const Transport::SecureSession& session, uint16_t exchange, ByteSpan payload,
                TLV::TLVWriter& writer, size_t capacity) {
        AttributeRequest requests[kMaxAttributePaths];
        size_t count = 0;
        bool tooMany = false;
        TLV::TLVReader reader;
        CHIP_ERROR err = EnterStructure(reader, payload);
        if (err == CHIP_NO_ERROR)
            err = ForEachMember(reader, [&](TLV::TLVReader& r, const TLV::TLVReader&) -> CHIP_ERROR {
                if (r.GetTag() != Tags::kAttributeRequests || r.GetType() != TLV::TLVType::kArray)
                    return SkipIfContainer(r);
                return ForEachMember(r, [&](TLV::TLVReader& p, const TLV::TLVReader&) -> CHIP_ERROR {
                    if (p.GetType() != TLV::TLVType::kList) return CHIP_ERROR_WRONG_TLV_TYPE;
                    AttributeRequest request;
                    ReturnErrorOnFailure(ReadAttributePath(p, request));
                    if (count == kMaxAttributePaths) {
                        tooMany = true;
                        return CHIP_NO_ERROR;
                    }
                    requests[count++] = request;
                    return CHIP_NO_ERROR;
                });
            });
        if (err != CHIP_NO_ERROR || count == 0) return Status::InvalidAction;
        if (tooMany) return Status::ResourceExhausted;
        // Any cluster's attribute by id: only a global attribute means the same in every cluster.
        for (size_t i = 0; i < count; ++i)
            if ((requests[i].given & (kClusterGiven | kAttributeGiven)) == kAttributeGiven &&
                requests[i].path.mAttributeId < kFirstGlobalAttribute)
                return Status::InvalidAction;

        // A new read on the session ends one still being sent in chunks.
        PendingRead& pending = mPendingRead;
        pending = PendingRead{};
        pending.session = &session;
        pending.exchange = exchange;
        pending.reading = Accessing(session);
        pending.reading.attestationChallenge = ByteSpan();  // the session's, which may not outlive the read
        for (size_t i = 0; i < count; ++i)
            pending.requests[i] = requests[i];
        pending.count = count;
        pending.active = !WriteReportChunk(pending, writer, capacity);
        return Status::Success;
    }

    // A read whose reports do not fit one message goes out in chunks, each after the reader's
    // StatusResponse on the read's exchange.
    struct PendingRead {
        bool active = false;
        const Transport::SecureSession* session = nullptr;  // compared, never followed
        uint16_t exchange = 0;
        app::InvokingSession reading;
        AttributeRequest requests[kMaxAttributePaths];
        size_t count = 0;
        size_t next = 0;  // the first report not yet sent, counted over every path's reports
    };
    static constexpr size_t kReportTrailer = 8;  // what closes a ReportData after its reports

    // The next chunk of a pending read, after a StatusResponse of its exchange; false when there is none to
    // send (the read is then over).
    bool ContinueRead(const Transport::SecureSession& session, uint16_t exchange, ByteSpan payload,
                      TLV::TLVWriter& writer, size_t capacity) {
        PendingRead& pending = mPendingRead;
        if (!pending.active || pending.session != &session || pending.exchange != exchange ||
            pending.reading.fabricIndex != session.fabricIndex ||
            pending.reading.peerNodeId != session.peerNodeId)
            return false;
        pending.active = false;
        TLV::TLVReader reader;
        uint8_t status = static_cast<uint8_t>(Status::Failure);
        if (EnterStructure(reader, payload) != CHIP_NO_ERROR ||
            ForEachMember(reader,
                          [&](TLV::TLVReader& m, const TLV::TLVReader&) -> CHIP_ERROR {
                              if (m.GetTag() == 0) return m.Get(status);
                              return SkipIfContainer(m);
                          }) != CHIP_NO_ERROR ||
            status != static_cast<uint8_t>(Status::Success))
            return false;  // the reader gave up
        pending.active = !WriteReportChunk(pending, writer, capacity);
        return true;
    }

    // The concrete paths of a read, each with whether it came from a wildcard, handed to
    // `visit(index, request, fromWildcard)` in order until it returns false.
    template <class Visit>
    static void ForEachReport(const AttributeRequest* requests, size_t count, Visit visit) {
        size_t index = 0;
        bool more = true;
        for (size_t i = 0; i < count && more; ++i) {
            if (requests[i].concrete) {
                more = visit(index++, requests[i], false);
                continue;
            }
            ForEachWildcardMatch(requests[i], [&](const AttributeRequest& concrete) {
                if (more) more = visit(index++, concrete, true);
            });
        }
    }

    // A ReportData of the reports from `pending.next` on, as many as fit in `capacity`; true when it holds
    // the last of them. A report too big for any message is answered with ResourceExhausted.
    static bool WriteReportChunk(PendingRead& pending, TLV::TLVWriter& writer, size_t capacity) {
        writer.StartStructure();
        writer.StartArray(Tags::kAttributeReports);
        bool full = false;
        const size_t first = pending.next;
        ForEachReport(pending.requests, pending.count,
                      [&](size_t index, const AttributeRequest& request, bool fromWildcard) {
                          if (index < pending.next) return true;
                          size_t before = 0, after = 0;
                          (void)writer.Finish(before);
                          WriteAttributeReport(pending.reading, request, writer, fromWildcard);
                          if (writer.Finish(after) == CHIP_NO_ERROR && after + kReportTrailer <= capacity) {
                              pending.next = index + 1;
                              return true;
                          }
                          writer.Rewind(before);
                          if (index > first) {
                              full = true;  // the rest goes in the next chunk
                              return false;
                          }
                          if (!fromWildcard)
                              WriteStatusReport(writer, request.path, Status::ResourceExhausted);
                          pending.next = index + 1;
                          return true;
                      });
        writer.EndContainer();
        if (full)
            writer.PutBoolean(Tags::kMoreChunkedMessages, true);
        else
            writer.PutBoolean(Tags::kSuppressResponse, true);  // the last chunk needs no StatusResponse back
        writer.PutUnsigned(Tags::kRevision, kInteractionModelRevision);
        writer.EndContainer();
        return !full;
    }

    static CHIP_ERROR ReadAttributePath(TLV::TLVReader& reader, AttributeRequest& request) {
        uint8_t seen = 0;
        ReturnErrorOnFailure(
            ForEachMember(reader, [&](TLV::TLVReader& m, const TLV::TLVReader&) -> CHIP_ERROR {
                switch (m.GetTag()) {
                    case Tags::kPathEndpoint:
                        seen |= 1;
                        return m.Get(request.path.mEndpointId);
                    case Tags::kPathCluster:
                        seen |= 2;
                        return m.Get(request.path.mClusterId);
                    case Tags::kPathAttribute:
                        seen |= 4;
                        return m.Get(request.path.mAttributeId);
                    default:
                        return SkipIfContainer(m);
                }
            }));
        request.given = seen;
        request.concrete = seen == (kEndpointGiven | kClusterGiven | kAttributeGiven);
        return CHIP_NO_ERROR;
    }

    static void WriteAttributePath(TLV::TLVWriter& writer, uint8_t tag, const ConcreteAttributePath& path) {
        writer.StartList(tag);
        writer.PutUnsigned(Tags::kPathEndpoint, path.mEndpointId);
        writer.PutUnsigned(Tags::kPathCluster, path.mClusterId);
        writer.PutUnsigned(Tags::kPathAttribute, path.mAttributeId);
        writer.EndContainer();
    }

    // The concrete paths a path with wildcards matches among the attributes that exist, in the order of
    // the endpoint configuration. Those that cannot be read are then left out rather than answered with a
    // status, and a path that matches nothing reports nothing.
    template <class Match>
    static void ForEachWildcardMatch(const AttributeRequest& request, Match match) {
        for (uint16_t e = 0; e < gFixedEndpointCount; ++e) {
            const EmberAfDefinedEndpoint& ep = gFixedEndpoints[e];
            if (!ep.enabled || ((request.given & kEndpointGiven) && ep.endpoint != request.path.mEndpointId))
                continue;
            for (uint8_t c = 0; c < ep.endpointType->clusterCount; ++c) {
                const EmberAfCluster& cluster = ep.endpointType->cluster[c];
                if ((request.given & kClusterGiven) && cluster.clusterId != request.path.mClusterId) continue;
                for (uint16_t a = 0; a < cluster.attributeCount; ++a) {
                    const AttributeId attribute = cluster.attributes[a].attributeId;
                    if ((request.given & kAttributeGiven) && attribute != request.path.mAttributeId) continue;
                    AttributeRequest concrete;
                    concrete.concrete = true;
                    concrete.given = kEndpointGiven | kClusterGiven | kAttributeGiven;
                    concrete.path = ConcreteAttributePath(ep.endpoint, cluster.clusterId, attribute);
                    match(concrete);
                }
            }
        }
    }

    static void WriteStatusReport(TLV::TLVWriter& writer, const ConcreteAttributePath& path, Status status) {
        writer.StartStructure();
        writer.StartStructure(Tags::kReportStatus);
        WriteAttributePath(writer, 0, path);
        writer.StartStructure(1);
        writer.PutUnsigned(0, static_cast<uint8_t>(status));
        writer.EndContainer();
        writer.EndContainer();
        writer.EndContainer();
    }

    // One AttributeReportIB: the value with its cluster's data version, or the status that explains its
    // absence (with `onlyValues`, nothing then).
    static void WriteAttributeReport(const app::InvokingSession& session, const AttributeRequest& request,
                                     TLV::TLVWriter& writer, bool onlyValues = false) {
        const ConcreteAttributePath& path = request.path;
        app::AttributeStore::Slot slot;
        Status status = request.concrete ? app::AttributeStore::Find(path.mEndpointId, path.mClusterId,
                                                                     path.mAttributeId, slot)
                                         : Status::UnsupportedRead;
        if (status == Status::Success && !Access::Check(session, Access::Privilege::kView))
            status = Status::UnsupportedAccess;
        // Lists kept by a cluster's server rather than the attribute store.
        const bool serverList =
            status == Status::Success && slot.attribute->attributeType == ZCL_ARRAY_ATTRIBUTE_TYPE &&
            path.mClusterId == kOperationalCredentialsCluster && path.mAttributeId <= kFabricsAttribute;
        uint8_t value[kMaxAttributeSize];
        // Produced by a provider or cluster server: encoded aside first, so that an attribute nothing
        // produces is answered with its status.
        uint8_t external[kMaxAttributeSize + 8];
        size_t externalLength = 0;
        const bool isExternal = status == Status::Success && !serverList && slot.attribute->IsExternal();
        if (isExternal) {
            TLV::TLVWriter aside;
            aside.Init(external, sizeof external);
            if (!app::EncodeExternalAttribute(session, path, aside, 2) ||
                aside.Finish(externalLength) != CHIP_NO_ERROR)
                status = Status::UnsupportedRead;
        } else if (status == Status::Success && !serverList) {
            status = slot.attribute->size > sizeof value
                         ? Status::UnsupportedRead
                         : emberAfReadAttribute(path.mEndpointId, path.mClusterId, path.mAttributeId, value,
                                                sizeof value);
            if (status == Status::Success && !Encodable(slot.attribute->attributeType))
                status = Status::UnsupportedRead;
        }
        if (status != Status::Success) {
            if (!onlyValues) WriteStatusReport(writer, path, status);
            return;
        }
        writer.StartStructure();
        writer.StartStructure(Tags::kReportData);
        const uint32_t* version = app::AttributeStore::DataVersion(path.mEndpointId, path.mClusterId);
        writer.PutUnsigned(0, version ? *version : 0);
        WriteAttributePath(writer, 1, path);
        if (serverList)
            (void)app::Clusters::OperationalCredentials::EncodeListAttribute(session, path.mAttributeId,
                                                                             writer, 2);
        else if (isExternal)
            writer.PutEncoded(ByteSpan(external, externalLength));
        else
            WriteValue(writer, 2, *slot.attribute, value);
        writer.EndContainer();
        writer.EndContainer();
    }

    static constexpr size_t kMaxAttributeSize = 258;  // the longest string attribute with its length
    static constexpr ClusterId kOperationalCredentialsCluster = 0x003E;
    static constexpr AttributeId kFabricsAttribute = 0x0001;  // NOCs is 0x0000

    static bool Encodable(EmberAfAttributeType type) {
        return type != ZCL_ARRAY_ATTRIBUTE_TYPE && type != ZCL_STRUCT_ATTRIBUTE_TYPE;
    }

    // A value as the attribute store keeps it (little-endian integers, length-prefixed strings) in TLV.
    static void WriteValue(TLV::TLVWriter& writer, uint8_t tag, const EmberAfAttributeMetadata& md,
                           const uint8_t* value) {
        if (app::AttributeStore::IsNullValue(md, value)) {
            writer.PutNull(tag);
        } else if (md.attributeType == ZCL_BOOLEAN_ATTRIBUTE_TYPE) {
            writer.PutBoolean(tag, value[0] != 0);
        } else if (md.attributeType == ZCL_CHAR_STRING_ATTRIBUTE_TYPE ||
                   md.attributeType == ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE) {
            const size_t prefix = md.attributeType == ZCL_CHAR_STRING_ATTRIBUTE_TYPE ? 1 : 2;
            const size_t length = app::AttributeStore::ValueSize(md, value) - prefix;
            writer.PutString(tag, CharSpan(reinterpret_cast<const char*>(value + prefix), length));
        } else {
            uint64_t number = 0;
            for (size_t i = 0; i < md.size && i < 8; ++i)
                number |= static_cast<uint64_t>(value[i]) << (8 * i);
            writer.PutUnsigned(tag, number);
        }
    }

    // One AttributeDataIB of a WriteRequest: where, the data version the writer expects (if any), and the
    // reader standing on its Data element.
    struct AttributeWrite {
        AttributeRequest request;
        bool hasDataVersion = false;
        uint32_t dataVersion = 0;
        bool hasData = false;
        TLV::TLVReader data;
    };

    // A WriteRequest: each AttributeDataIB (single concrete paths only) written through the attribute store
    // in order and answered with its own status in one WriteResponse. A request that is malformed, names a
    // wildcard path or claims a timed interaction that never began is refused as a whole.
    Status Write(const Transport::SecureSession& session, ByteSpan payload, TLV::TLVWriter& writer) {
        AttributeWrite writes[kMaxAttributePaths];
        size_t count = 0;
        bool tooMany = false;
        uint8_t timed = 0;
        TLV::TLVReader reader;
        CHIP_ERROR err = EnterStructure(reader, payload);
        if (err == CHIP_NO_ERROR)
            err = ForEachMember(reader, [&](TLV::TLVReader& r, const TLV::TLVReader&) -> CHIP_ERROR {
                if (r.GetTag() == Tags::kTimedRequest && r.GetType() == TLV::TLVType::kBoolean)
                    return r.Get(timed);
                if (r.GetTag() != Tags::kWriteRequests || r.GetType() != TLV::TLVType::kArray)
                    return SkipIfContainer(r);
                return ForEachMember(r, [&](TLV::TLVReader& ib, const TLV::TLVReader&) -> CHIP_ERROR {
                    if (ib.GetType() != TLV::TLVType::kStructure) return CHIP_ERROR_WRONG_TLV_TYPE;
                    AttributeWrite write;
                    ReturnErrorOnFailure(ReadAttributeData(ib, write));
                    if (count == kMaxAttributePaths) {
                        tooMany = true;
                        return CHIP_NO_ERROR;
                    }
                    writes[count++] = write;
                    return CHIP_NO_ERROR;
                });
            });
        if (err != CHIP_NO_ERROR || count == 0) return Status::InvalidAction;
        for (size_t i = 0; i < count; ++i)
            if (!writes[i].request.concrete || !writes[i].hasData) return Status::InvalidAction;
        if (tooMany) return Status::ResourceExhausted;
        if (timed) return Status::TimedRequestMismatch;  // no Timed Request action preceded it

        writer.StartStructure();
        writer.StartArray(Tags::kWriteResponses);
        for (size_t i = 0; i < count; ++i) {
            const Status status = Access::Check(Accessing(session), Access::Privilege::kOperate)
                                      ? WriteAttribute(writes[i])
                                      : Status::UnsupportedAccess;
            writer.StartStructure();
            WriteAttributePath(writer, Tags::kStatusPath, writes[i].request.path);
            writer.StartStructure(Tags::kStatus);
            writer.PutUnsigned(0, static_cast<uint8_t>(status));
            writer.EndContainer();
            writer.EndContainer();
        }
        writer.EndContainer();
        writer.PutUnsigned(Tags::kRevision, kInteractionModelRevision);
        writer.EndContainer();
        return Status::Success;
    }

    static CHIP_ERROR ReadAttributeData(TLV::TLVReader& reader, AttributeWrite& write) {
        return ForEachMember(reader, [&](TLV::TLVReader& m, const TLV::TLVReader&) -> CHIP_ERROR {
            switch (m.GetTag()) {
                case Tags::kDataVersion:
                    write.hasDataVersion = true;
                    return m.Get(write.dataVersion);
                case Tags::kDataPath:
                    if (m.GetType() != TLV::TLVType::kList) return CHIP_ERROR_WRONG_TLV_TYPE;
                    return ReadAttributePath(m, write.request);
                case Tags::kData:
                    write.hasData = true;
                    write.data = m;  // stands on the element; read once the whole request checked out
                    return SkipIfContainer(m);
                default:
                    return SkipIfContainer(m);
            }
        });
    }

    // One attribute written: it must exist, be writable and kept by the store, match the expected data
    // version, and carry a value of its type within its size and range. Writable attributes that their
    // cluster servers keep (ACL, Location, GroupKeyMap) are not taken here.
    static Status WriteAttribute(const AttributeWrite& write) {
        const ConcreteAttributePath& path = write.request.path;
        app::AttributeStore::Slot slot;
        Status status = app::AttributeStore::Find(path.mEndpointId, path.mClusterId, path.mAttributeId, slot);
        if (status != Status::Success) return status;
        const EmberAfAttributeMetadata& md = *slot.attribute;
        if (!md.IsWritable() || slot.ram == nullptr || md.size > kMaxAttributeSize)
            return Status::UnsupportedWrite;
        const uint32_t* version = app::AttributeStore::DataVersion(path.mEndpointId, path.mClusterId);
        if (write.hasDataVersion && (version == nullptr || *version != write.dataVersion))
            return Status::DataVersionMismatch;
        uint8_t value[kMaxAttributeSize];
        status = DecodeValue(write.data, md, value);
        if (status != Status::Success) return status;
        // IdentifyTime starts or stops identification: the Identify server takes the write itself.
        if (path.mClusterId == app::Clusters::Identify::Id &&
            path.mAttributeId == app::Clusters::Identify::Attributes::IdentifyTime::Id &&
            !app::AttributeStore::IsNullValue(md, value))
            if (::Identify* identify = ::Identify::ForEndpoint(path.mEndpointId))
                return identify->SetIdentifyTime(static_cast<uint16_t>(value[0] | (value[1] << 8)));
        return emberAfWriteAttribute(path.mEndpointId, path.mClusterId, path.mAttributeId, value,
                                     md.attributeType);
    }

    // A written TLV value in the store's form (little-endian integers, length-prefixed strings). A value
    // of another type, longer than the attribute holds, or null where null is not allowed is a constraint
    // error; so is a nullable integer's null pattern given as a number.
    static Status DecodeValue(const TLV::TLVReader& data, const EmberAfAttributeMetadata& md,
                              uint8_t* value) {
        memset(value, 0, md.size);
        const bool isString = app::AttributeStore::IsString(md.attributeType);
        if (data.GetType() == TLV::TLVType::kNull) {
            if (!md.IsNullable() || isString) return Status::ConstraintError;
            memset(value, 0xFF, md.size);
            return Status::Success;
        }
        if (md.attributeType == ZCL_BOOLEAN_ATTRIBUTE_TYPE) {
            if (data.GetType() != TLV::TLVType::kBoolean) return Status::ConstraintError;
            uint8_t on = 0;
            (void)data.Get(on);
            value[0] = on ? 1 : 0;
            return Status::Success;
        }
        if (isString) {
            CharSpan text;
            const size_t prefix = md.attributeType == ZCL_CHAR_STRING_ATTRIBUTE_TYPE ? 1 : 2;
            if (data.Get(text) != CHIP_NO_ERROR || text.size() + prefix > md.size)
                return Status::ConstraintError;
            value[0] = static_cast<uint8_t>(text.size());
            if (prefix == 2) value[1] = static_cast<uint8_t>(text.size() >> 8);
            memcpy(value + prefix, text.data(), text.size());
            return Status::Success;
        }
        if (!Encodable(md.attributeType)) return Status::UnsupportedWrite;
        uint64_t number = 0;
        if (data.Get(number) != CHIP_NO_ERROR) return Status::ConstraintError;
        const uint64_t allOnes = md.size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * md.size)) - 1;
        if (number > allOnes || (md.IsNullable() && number == allOnes)) return Status::ConstraintError;
        for (size_t i = 0; i < md.size && i < 8; ++i)
            value[i] = static_cast<uint8_t>(number >> (8 * i));
        return Status::Success;
    }

    CommandHandler mHandler;
    PendingRead mPendingRead;
};

}  // namespace InteractionModel
}  // namespace Protocols
}  // namespace chip
