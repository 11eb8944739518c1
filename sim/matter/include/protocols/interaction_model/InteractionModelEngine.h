// The interaction model on a secure session: an InvokeRequest runs its command (General Commissioning in
// the stack, every other cluster through the application's dispatcher) and is answered with an
// InvokeResponse carrying the command's status or its response command; a ReadRequest is answered with a
// ReportData of the attribute store's values; anything else, or a malformed request, with a
// StatusResponse.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <new>

#include "access/Privilege.h"
#include "app/CommandHandler.h"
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
    InvokeRequest = 0x08,
    InvokeResponse = 0x09,
};

// Context tags of the messages and their information blocks.
namespace Tags {
inline constexpr uint8_t kRevision = 0xFF;
inline constexpr uint8_t kInvokeRequests = 2;                                      // InvokeRequestMessage
inline constexpr uint8_t kInvokeResponses = 1;                                     // InvokeResponseMessage
inline constexpr uint8_t kCommandPath = 0, kFields = 1;                            // CommandDataIB
inline constexpr uint8_t kResponseCommand = 0, kResponseStatus = 1;                // InvokeResponseIB
inline constexpr uint8_t kAttributeRequests = 0;                                   // ReadRequestMessage
inline constexpr uint8_t kAttributeReports = 1, kSuppressResponse = 4;             // ReportDataMessage
inline constexpr uint8_t kReportStatus = 0, kReportData = 1;                       // AttributeReportIB
inline constexpr uint8_t kPathEndpoint = 2, kPathCluster = 3, kPathAttribute = 4;  // AttributePathIB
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
            status = Read(session, payload, writer);
            answerOpcode = static_cast<uint8_t>(MsgType::ReportData);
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

        app::InvokingSession invoking;
        invoking.pase = session.pase;
        invoking.fabricIndex = session.fabricIndex;
        invoking.peerNodeId = session.peerNodeId;
        invoking.attestationChallenge = ByteSpan(session.attestationChallenge);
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
        ConcreteAttributePath path;
    };

    Status Read(const Transport::SecureSession& session, ByteSpan payload, TLV::TLVWriter& writer) {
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

        writer.StartStructure();
        writer.StartArray(Tags::kAttributeReports);
        app::InvokingSession reading;
        reading.pase = session.pase;
        reading.fabricIndex = session.fabricIndex;
        reading.peerNodeId = session.peerNodeId;
        for (size_t i = 0; i < count; ++i)
            WriteAttributeReport(reading, requests[i], writer);
        writer.EndContainer();
        writer.PutBoolean(Tags::kSuppressResponse, true);  // a read needs no StatusResponse back
        writer.PutUnsigned(Tags::kRevision, kInteractionModelRevision);
        writer.EndContainer();
        return Status::Success;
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
        request.concrete = seen == 7;
        return CHIP_NO_ERROR;
    }

    static void WriteAttributePath(TLV::TLVWriter& writer, uint8_t tag, const ConcreteAttributePath& path) {
        writer.StartList(tag);
        writer.PutUnsigned(Tags::kPathEndpoint, path.mEndpointId);
        writer.PutUnsigned(Tags::kPathCluster, path.mClusterId);
        writer.PutUnsigned(Tags::kPathAttribute, path.mAttributeId);
        writer.EndContainer();
    }

    // One AttributeReportIB: the value with its cluster's data version, or the status that explains its
    // absence. Wildcard paths are not expanded here: they get UnsupportedRead.
    static void WriteAttributeReport(const app::InvokingSession& session, const AttributeRequest& request,
                                     TLV::TLVWriter& writer) {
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
        if (status == Status::Success && !serverList) {
            status = slot.attribute->size > sizeof value
                         ? Status::UnsupportedRead
                         : emberAfReadAttribute(path.mEndpointId, path.mClusterId, path.mAttributeId, value,
                                                sizeof value);
            if (status == Status::Success && !Encodable(slot.attribute->attributeType))
                status = Status::UnsupportedRead;
        }
        writer.StartStructure();
        if (status != Status::Success) {
            writer.StartStructure(Tags::kReportStatus);
            WriteAttributePath(writer, 0, path);
            writer.StartStructure(1);
            writer.PutUnsigned(0, static_cast<uint8_t>(status));
            writer.EndContainer();
            writer.EndContainer();
        } else {
            writer.StartStructure(Tags::kReportData);
            const uint32_t* version = app::AttributeStore::DataVersion(path.mEndpointId, path.mClusterId);
            writer.PutUnsigned(0, version ? *version : 0);
            WriteAttributePath(writer, 1, path);
            if (serverList)
                (void)app::Clusters::OperationalCredentials::EncodeListAttribute(session, path.mAttributeId,
                                                                                 writer, 2);
            else
                WriteValue(writer, 2, *slot.attribute, value);
            writer.EndContainer();
        }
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

    CommandHandler mHandler;
};

}  // namespace InteractionModel
}  // namespace Protocols
}  // namespace chip
