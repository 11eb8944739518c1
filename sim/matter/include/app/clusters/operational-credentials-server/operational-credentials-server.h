// Operational Credentials: the device proves its identity to a commissioner (attestation, certificate
// chain, a CSR for a fresh operational key, each signed with the attestation key over the elements and the
// session's attestation challenge) and takes the commissioner's root and node operational certificate,
// which become a fabric. Certificates travel as X.509 DER.
#pragma once

#include <string.h>

#include "app/CommandFields.h"
#include "app/CommandHandler.h"
#include "app/server/Server.h"
#include "credentials/CHIPCert.h"
#include "credentials/DeviceAttestationCredsProvider.h"
#include "lib/core/TLVReader.h"
#include "lib/core/TLVWriter.h"

namespace chip {
namespace app {
namespace Clusters {
namespace OperationalCredentials {

inline constexpr ClusterId Id = 0x003E;

namespace Commands {
inline constexpr CommandId AttestationRequest = 0x00;
inline constexpr CommandId AttestationResponse = 0x01;
inline constexpr CommandId CertificateChainRequest = 0x02;
inline constexpr CommandId CertificateChainResponse = 0x03;
inline constexpr CommandId CSRRequest = 0x04;
inline constexpr CommandId CSRResponse = 0x05;
inline constexpr CommandId AddNOC = 0x06;
inline constexpr CommandId UpdateNOC = 0x07;
inline constexpr CommandId NOCResponse = 0x08;
inline constexpr CommandId UpdateFabricLabel = 0x09;
inline constexpr CommandId RemoveFabric = 0x0A;
inline constexpr CommandId AddTrustedRootCertificate = 0x0B;
}  // namespace Commands

// No handler in this server produces the codes 7 or 8.
enum class NodeOperationalCertStatusEnum : uint8_t {
    kOk = 0,
    kInvalidPublicKey = 1,
    kInvalidNodeOpId = 2,
    kInvalidNOC = 3,
    kMissingCsr = 4,
    kTableFull = 5,
    kInvalidAdminSubject = 6,
    kFabricConflict = 9,
    kLabelConflict = 10,
    kInvalidFabricIndex = 11,
};

enum class CertificateChainTypeEnum : uint8_t { kDACCertificate = 1, kPAICertificate = 2 };

// AttestationRequest and CSRRequest both reject any nonce that is not exactly this length with
// InvalidCommand.
inline constexpr size_t kNonceLength = 32;
// Measured in bytes. UpdateLabel answers ConstraintError above it.
inline constexpr size_t kMaxLabelLength = 32;
// AddNoc rejects a NOC node id of 0 or above this value with kInvalidNodeOpId.
inline constexpr NodeId kMaxOperationalNodeId = 0xFFFFFFEFFFFFFFFFull;

// The attributes a controller reads.
inline uint8_t SupportedFabrics() {
    // The build-time limit, which is also AddNoc's bound for kTableFull.
    return CHIP_CONFIG_MAX_FABRICS;
}
inline uint8_t CommissionedFabrics() {
    return Server::GetInstance().GetFabricTable().FabricCount();
}
// The accessing fabric of `session`: a passcode session that added a fabric acts for it.
inline FabricIndex CurrentFabricIndex(const InvokingSession& session) {
    // An operational session acts for its own fabric. A passcode session acts for the pending
    // fabric only while the fail-safe is armed and AddNOC has succeeded; otherwise it gets
    // kUndefinedFabricIndex, which makes UpdateLabel answer UnsupportedAccess and hides every NOC
    // certificate.
    if (!session.pase) return session.fabricIndex;
    Server& server = Server::GetInstance();
    const CommissioningWindowManager& window = server.GetCommissioningWindowManager();
    const FabricTable& fabrics = server.GetFabricTable();
    return window.IsFailSafeArmed() && window.AddNocInvoked() ? fabrics.PendingFabricIndex()
                                                              : kUndefinedFabricIndex;
}

namespace Internal {

using Protocols::InteractionModel::Status;

// Scratch space for the elements a response carries: commands run one at a time under the stack lock.
struct Scratch {
    // Sized like the response buffer, so any elements that fit here also fit as one response field
    // before the signature is added.
    uint8_t elements[CommandHandler::kMaxResponseFields];
    // Holds one DER certificate. The certification declaration, the DAC or PAI, and the NOC
    // fetched for the NOCs list all share it, which is safe only because commands run one at a
    // time.
    uint8_t certificate[Credentials::kMaxDERCertLength];
};
inline Scratch& scratch() {
    static Scratch s;
    return s;
}

// elements ‖ attestation challenge, signed with the attestation key through the provider.
inline CHIP_ERROR SignWithChallenge(ByteSpan elements, ByteSpan challenge, uint8_t (&signature)[64]) {
    // The signed message is the elements followed by the 16-byte challenge: 600 bytes of elements
    // give a 616-byte message.
    Credentials::DeviceAttestationCredentialsProvider* provider =
        Credentials::GetDeviceAttestationCredentialsProvider();
    if (provider == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    // Static, so it is shared across calls just like the scratch space.
    static uint8_t message[CommandHandler::kMaxResponseFields + 16];
    if (challenge.size() != 16 || elements.size() + challenge.size() > sizeof message)
        return CHIP_ERROR_INVALID_ARGUMENT;
    memcpy(message, elements.data(), elements.size());
    memcpy(message + elements.size(), challenge.data(), challenge.size());
    // The span starts at 64 bytes and the provider shrinks it to the length it wrote. Any length
    // other than 64 is an internal error.
    MutableByteSpan out(signature);
    ReturnErrorOnFailure(
        provider->SignWithDeviceAttestationKey(ByteSpan(message, elements.size() + 16), out));
    return out.size() == sizeof signature ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

// Elements and their signature as a response's tags 0 and 1.
inline void RespondSigned(CommandHandler& handler, const ConcreteCommandPath& path, CommandId response,
                          ByteSpan elements) {
    uint8_t signature[64];
    // If signing fails, the command is answered with a Failure status and no response command.
    if (SignWithChallenge(elements, handler.GetSession().attestationChallenge, signature) != CHIP_NO_ERROR)
        return handler.AddStatus(path, Status::Failure);
    (void)handler.AddResponse(path, response, [&](TLV::TLVWriter& w) {
        w.PutBytes(0, elements);
        w.PutBytes(1, ByteSpan(signature));
    });
}

// What a commissioner's log shows beside a NOCResponse's status code.
inline const char* DebugText(NodeOperationalCertStatusEnum status) {
    using Result = NodeOperationalCertStatusEnum;
    // kOk maps to an empty string, and RespondNoc uses that to leave out tag 2.
    switch (status) {
        case Result::kOk:
            return "";
        case Result::kInvalidPublicKey:
            return "the NOC is not for the key of the CSR";
        case Result::kInvalidNodeOpId:
            return "invalid node id";
        case Result::kInvalidNOC:
            return "the NOC does not check out against the root";
        case Result::kMissingCsr:
            return "no CSR was made";
        case Result::kTableFull:
            return "no room for another fabric";
        case Result::kInvalidAdminSubject:
            return "invalid admin subject";
        case Result::kFabricConflict:
            return "the fabric is already here";
        case Result::kLabelConflict:
            return "another fabric has that label";
        case Result::kInvalidFabricIndex:
            return "no such fabric";
    }
    return "";
}

// StatusCode (tag 0), FabricIndex (tag 1) when there is one, DebugText (tag 2) on a failure.
inline void RespondNoc(CommandHandler& handler, const ConcreteCommandPath& path,
                       NodeOperationalCertStatusEnum status, FabricIndex index = kUndefinedFabricIndex) {
    (void)handler.AddResponse(path, Commands::NOCResponse, [&](TLV::TLVWriter& w) {
        w.PutUnsigned(0, static_cast<uint8_t>(status));
        // Left out when there is no fabric, as on the kMissingCsr or kTableFull failures.
        if (index != kUndefinedFabricIndex) w.PutUnsigned(1, index);
        const char* text = DebugText(status);
        if (*text != '\0') w.PutString(2, CharSpan(text, strlen(text)));
    });
}

inline CHIP_ERROR ReadNonce(TLV::TLVReader& reader, ByteSpan& nonce) {
    // Bit 0 makes tag 0 required, and any other tag is skipped.
    return DecodeCommandFields(reader, 0b1, [&](uint32_t tag, TLV::TLVReader& r) {
        return tag == 0 ? r.Get(nonce) : CHIP_NO_ERROR;
    });
}

inline void Attestation(CommandHandler& handler, const ConcreteCommandPath& path, TLV::TLVReader& reader) {
    ByteSpan nonce;
    if (ReadNonce(reader, nonce) != CHIP_NO_ERROR || nonce.size() != kNonceLength)
        return handler.AddStatus(path, Status::InvalidCommand);
    Credentials::DeviceAttestationCredentialsProvider* provider =
        Credentials::GetDeviceAttestationCredentialsProvider();
    // The provider shrinks the span to the declaration's length, and only that length is encoded
    // below.
    MutableByteSpan declaration(scratch().certificate);
    if (provider == nullptr || provider->GetCertificationDeclaration(declaration) != CHIP_NO_ERROR)
        return handler.AddStatus(path, Status::Failure);
    // The elements: certification declaration, nonce, timestamp (0: no trusted time yet).
    TLV::TLVWriter w;
    // The elements are tags 1 to 3 of an anonymous structure, and this serialised structure is
    // what gets signed.
    w.Init(scratch().elements, sizeof scratch().elements);
    w.StartStructure();
    w.PutBytes(1, ByteSpan(declaration.data(), declaration.size()));
    w.PutBytes(2, nonce);
    w.PutUnsigned(3, 0);
    w.EndContainer();
    size_t length = 0;
    // Elements that fit here can still overflow the response once the 64-byte signature and TLV
    // framing are added; AddResponse then records Failure.
    if (w.Finish(length) != CHIP_NO_ERROR) return handler.AddStatus(path, Status::ResourceExhausted);
    RespondSigned(handler, path, Commands::AttestationResponse, ByteSpan(scratch().elements, length));
}

inline void CertificateChain(CommandHandler& handler, const ConcreteCommandPath& path,
                             TLV::TLVReader& reader) {
    // Tag 0 is required. Any value other than 1 or 2 is answered with InvalidCommand before the
    // provider is asked.
    uint8_t type = 0;
    if (DecodeCommandFields(reader, 0b1, [&](uint32_t tag, TLV::TLVReader& r) {
            return tag == 0 ? r.Get(type) : CHIP_NO_ERROR;
        }) != CHIP_NO_ERROR)
        return handler.AddStatus(path, Status::InvalidCommand);
    Credentials::DeviceAttestationCredentialsProvider* provider =
        Credentials::GetDeviceAttestationCredentialsProvider();
    if (provider == nullptr) return handler.AddStatus(path, Status::Failure);
    MutableByteSpan certificate(scratch().certificate);
    CHIP_ERROR err = CHIP_NO_ERROR;
    if (type == static_cast<uint8_t>(CertificateChainTypeEnum::kDACCertificate))
        err = provider->GetDeviceAttestationCert(certificate);
    else if (type == static_cast<uint8_t>(CertificateChainTypeEnum::kPAICertificate))
        err = provider->GetProductAttestationIntermediateCert(certificate);
    else
        return handler.AddStatus(path, Status::InvalidCommand);
    if (err != CHIP_NO_ERROR) return handler.AddStatus(path, Status::Failure);
    (void)handler.AddResponse(path, Commands::CertificateChainResponse, [&](TLV::TLVWriter& w) {
        // The certificate is sent unsigned as the response's only field.
        w.PutBytes(0, ByteSpan(certificate.data(), certificate.size()));
    });
}

inline void CertificateSigningRequest(CommandHandler& handler, const ConcreteCommandPath& path,
                                      TLV::TLVReader& reader) {
    ByteSpan nonce;
    if (ReadNonce(reader, nonce) != CHIP_NO_ERROR || nonce.size() != kNonceLength)
        return handler.AddStatus(path, Status::InvalidCommand);
    Server& server = Server::GetInstance();
    // The key and CSR are only made while a fail-safe is armed.
    if (!server.GetCommissioningWindowManager().IsFailSafeArmed())
        return handler.AddStatus(path, Status::FailsafeRequired);
    // A CSR after AddNOC would leave the added fabric without its key.
    if (server.GetCommissioningWindowManager().AddNocInvoked())
        return handler.AddStatus(path, Status::ConstraintError);
    const Crypto::P256Keypair* keypair = nullptr;
    // csrLength starts at the buffer's capacity, and the span below uses its value after the call
    // as the CSR's length.
    uint8_t csr[Crypto::kMIN_CSR_Buffer_Size];
    size_t csrLength = sizeof csr;
    if (server.GetFabricTable().AllocatePendingOperationalKey(keypair) != CHIP_NO_ERROR ||
        keypair->NewCertificateSigningRequest(csr, csrLength) != CHIP_NO_ERROR)
        return handler.AddStatus(path, Status::Failure);
    TLV::TLVWriter w;
    w.Init(scratch().elements, sizeof scratch().elements);
    w.StartStructure();
    // The same layout as the attestation elements: tag 1 carries the CSR and tag 2 the nonce.
    w.PutBytes(1, ByteSpan(csr, csrLength));
    w.PutBytes(2, nonce);
    w.EndContainer();
    size_t length = 0;
    if (w.Finish(length) != CHIP_NO_ERROR) return handler.AddStatus(path, Status::ResourceExhausted);
    RespondSigned(handler, path, Commands::CSRResponse, ByteSpan(scratch().elements, length));
}

inline void AddTrustedRoot(CommandHandler& handler, const ConcreteCommandPath& path, TLV::TLVReader& reader) {
    ByteSpan root;
    if (DecodeCommandFields(reader, 0b1, [&](uint32_t tag, TLV::TLVReader& r) {
            return tag == 0 ? r.Get(root) : CHIP_NO_ERROR;
        }) != CHIP_NO_ERROR)
        return handler.AddStatus(path, Status::InvalidCommand);
    Server& server = Server::GetInstance();
    if (!server.GetCommissioningWindowManager().IsFailSafeArmed())
        return handler.AddStatus(path, Status::FailsafeRequired);
    FabricTable& fabrics = server.GetFabricTable();
    // Only one root can be pending at a time. A second AddTrustedRootCertificate is answered with
    // ConstraintError.
    if (fabrics.HasPendingRootCertificate()) return handler.AddStatus(path, Status::ConstraintError);
    // The size is checked before the certificate is parsed, and an oversized or unverifiable root
    // is answered with InvalidCommand.
    if (root.size() > Credentials::kMaxDERCertLength ||
        Credentials::VerifyRootCertificate(root) != CHIP_NO_ERROR)
        return handler.AddStatus(path, Status::InvalidCommand);
    if (fabrics.AddPendingRootCertificate(root) != CHIP_NO_ERROR)
        return handler.AddStatus(path, Status::Failure);
    // Success is answered as a plain status, with no response command.
    handler.AddStatus(path, Status::Success);
}

inline void AddNoc(CommandHandler& handler, const ConcreteCommandPath& path, TLV::TLVReader& reader) {
    using Result = NodeOperationalCertStatusEnum;
    ByteSpan noc, icac, ipk;
    uint64_t adminSubject = 0;
    uint16_t adminVendor = 0;
    // 0b11101 makes tags 0, 2, 3 and 4 required. Tag 1 (the ICAC) is optional and stays empty when
    // absent.
    if (DecodeCommandFields(reader, 0b11101,
                            [&](uint32_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
                                switch (tag) {
                                    case 0:
                                        return r.Get(noc);
                                    case 1:
                                        return r.Get(icac);
                                    case 2:
                                        return r.Get(ipk);
                                    case 3:
                                        return r.Get(adminSubject);
                                    case 4:
                                        return r.Get(adminVendor);
                                    default:
                                        return CHIP_NO_ERROR;
                                }
                            }) != CHIP_NO_ERROR ||
        ipk.size() != kIpkLength)
        return handler.AddStatus(path, Status::InvalidCommand);
    Server& server = Server::GetInstance();
    CommissioningWindowManager& window = server.GetCommissioningWindowManager();
    FabricTable& fabrics = server.GetFabricTable();
    // These first two checks answer with an interaction-model status; every later one answers with
    // a NOCResponse code.
    if (!window.IsFailSafeArmed()) return handler.AddStatus(path, Status::FailsafeRequired);
    // Once an AddNOC has succeeded, any further AddNOC in the same fail-safe is refused.
    if (window.AddNocInvoked()) return handler.AddStatus(path, Status::ConstraintError);
    if (!fabrics.HasPendingOperationalKey()) return RespondNoc(handler, path, Result::kMissingCsr);
    // Without a pending root there is nothing to check the NOC against, so it is reported as an
    // invalid NOC.
    if (!fabrics.HasPendingRootCertificate()) return RespondNoc(handler, path, Result::kInvalidNOC);
    // The table is checked before any verification, so a full node answers kTableFull even for a
    // bad certificate.
    if (fabrics.FabricCount() >= CHIP_CONFIG_MAX_FABRICS)
        return RespondNoc(handler, path, Result::kTableFull);
    Credentials::OperationalCertificateInfo info;
    const CHIP_ERROR verified =
        Credentials::VerifyOperationalCertificate(fabrics.PendingRootCertificate(), icac, noc, info);
    if (verified != CHIP_NO_ERROR) return RespondNoc(handler, path, Result::kInvalidNOC);
    // The NOC must carry the key that CSRRequest generated, compared byte for byte.
    if (memcmp(info.publicKey.ConstBytes(), fabrics.PendingOperationalPublicKey().ConstBytes(),
               Crypto::kP256_PublicKey_Length) != 0)
        return RespondNoc(handler, path, Result::kInvalidPublicKey);
    if (info.nodeId == 0 || info.nodeId > kMaxOperationalNodeId)
        return RespondNoc(handler, path, Result::kInvalidNodeOpId);
    if (info.fabricId == 0) return RespondNoc(handler, path, Result::kInvalidNOC);
    if (adminSubject == 0) return RespondNoc(handler, path, Result::kInvalidAdminSubject);
    Crypto::P256PublicKey rootKey;
    // The root's public key is stored with the fabric, and a root it cannot be taken from counts
    // as an invalid NOC.
    if (Credentials::ExtractPubkeyFromX509Cert(fabrics.PendingRootCertificate(), rootKey) != CHIP_NO_ERROR)
        return RespondNoc(handler, path, Result::kInvalidNOC);
    FabricInfo fabric;
    fabric.fabricId = info.fabricId;
    fabric.nodeId = info.nodeId;
    fabric.vendorId = adminVendor;
    memcpy(fabric.rootPublicKey, rootKey.ConstBytes(), sizeof fabric.rootPublicKey);
    // AddNewPendingFabric assigns the index. The fabric stays pending until CommissioningComplete
    // commits it.
    FabricIndex index = kUndefinedFabricIndex;
    // The administrator's access comes with the fabric (and goes with it).
    const CHIP_ERROR added = fabrics.AddNewPendingFabric(fabric, noc, ipk, adminSubject, &index);
    // Maps the table's errors onto response codes, with any unrecognised error reported as
    // kInvalidNOC.
    if (added == CHIP_ERROR_FABRIC_EXISTS) return RespondNoc(handler, path, Result::kFabricConflict);
    if (added == CHIP_ERROR_NO_MEMORY) return RespondNoc(handler, path, Result::kTableFull);
    if (added != CHIP_NO_ERROR) return RespondNoc(handler, path, Result::kInvalidNOC);
    // This flag lets CommissioningComplete commit the fabric and gives the passcode session that
    // fabric in CurrentFabricIndex. It also makes later AddNOC and CSRRequest commands in this
    // fail-safe answer ConstraintError.
    window.SetAddNocInvoked(true);
    RespondNoc(handler, path, Result::kOk, index);
}

inline void UpdateLabel(CommandHandler& handler, const ConcreteCommandPath& path, TLV::TLVReader& reader) {
    CharSpan label;
    if (DecodeCommandFields(reader, 0b1, [&](uint32_t tag, TLV::TLVReader& r) {
            return tag == 0 ? r.Get(label) : CHIP_NO_ERROR;
        }) != CHIP_NO_ERROR)
        return handler.AddStatus(path, Status::InvalidCommand);
    // The limit applies to bytes, not characters.
    if (label.size() > kMaxLabelLength) return handler.AddStatus(path, Status::ConstraintError);
    const FabricIndex accessing = CurrentFabricIndex(handler.GetSession());
    FabricTable& fabrics = Server::GetInstance().GetFabricTable();
    // A passcode session before AddNOC, or a fabric that has been removed, gets UnsupportedAccess.
    if (fabrics.FindFabricWithIndex(accessing) == nullptr)
        return handler.AddStatus(path, Status::UnsupportedAccess);
    bool conflict = false;
    // Labels are compared as exact bytes against every other fabric. An empty label never
    // conflicts, and re-setting a fabric's own label is not a conflict.
    fabrics.ForEachFabric([&](const FabricInfo& other) {
        conflict |= other.fabricIndex != accessing && label.size() > 0 &&
                    strlen(other.fabricLabel) == label.size() &&
                    memcmp(other.fabricLabel, label.data(), label.size()) == 0;
    });
    // A conflict is answered as a NOCResponse rather than a status.
    if (conflict) return RespondNoc(handler, path, NodeOperationalCertStatusEnum::kLabelConflict);
    if (fabrics.SetFabricLabel(accessing, label) != CHIP_NO_ERROR)
        return handler.AddStatus(path, Status::Failure);
    RespondNoc(handler, path, NodeOperationalCertStatusEnum::kOk, accessing);
}

inline void Remove(CommandHandler& handler, const ConcreteCommandPath& path, TLV::TLVReader& reader) {
    FabricIndex index = kUndefinedFabricIndex;
    if (DecodeCommandFields(reader, 0b1, [&](uint32_t tag, TLV::TLVReader& r) {
            return tag == 0 ? r.Get(index) : CHIP_NO_ERROR;
        }) != CHIP_NO_ERROR)
        return handler.AddStatus(path, Status::InvalidCommand);
    FabricTable& fabrics = Server::GetInstance().GetFabricTable();
    // An unknown index is answered with a NOCResponse code, not an interaction-model status.
    if (fabrics.FindFabricWithIndex(index) == nullptr)
        return RespondNoc(handler, path, NodeOperationalCertStatusEnum::kInvalidFabricIndex);
    // Any administrator of the node may remove any fabric (multi-admin controllers offer to remove the
    // others): the command's Administer privilege is the check.
    if (fabrics.Delete(index) != CHIP_NO_ERROR) return handler.AddStatus(path, Status::Failure);
    // The response carries the index of the fabric just removed.
    RespondNoc(handler, path, NodeOperationalCertStatusEnum::kOk, index);
}

}  // namespace Internal

namespace Attributes {
inline constexpr AttributeId NOCs = 0x0000;
inline constexpr AttributeId Fabrics = 0x0001;
}  // namespace Attributes

// Context tags of the lists' structures: NOCStruct and FabricDescriptorStruct.
namespace ListTags {
// NOCStruct uses tags 1 and 2, while FabricDescriptorStruct reuses tags 1 to 5. Both end with the
// fabric index at 0xFE.
inline constexpr uint8_t kNoc = 1, kIcac = 2;
inline constexpr uint8_t kRootPublicKey = 1, kVendorId = 2, kFabricId = 3, kNodeId = 4, kLabel = 5;
inline constexpr uint8_t kFabricIndex = 0xFE;
}  // namespace ListTags

// On the stack's thread with the stack lock held. Every fabric is listed; the certificates of NOCs are
// sensitive to their fabric, so only the reading session's own fabric shows them.
inline bool EncodeListAttribute(const InvokingSession& session, AttributeId attribute, TLV::TLVWriter& writer,
                                uint8_t tag) {
    // False for any other attribute, and nothing is written in that case.
    if (attribute != Attributes::NOCs && attribute != Attributes::Fabrics) return false;
    const FabricTable& fabrics = Server::GetInstance().GetFabricTable();
    const FabricIndex accessing = CurrentFabricIndex(session);
    writer.StartArray(tag);
    // One structure per fabric in table order. In the NOCs list, another fabric's structure
    // carries only its fabric index.
    fabrics.ForEachFabric([&](const FabricInfo& fabric) {
        writer.StartStructure();
        if (attribute == Attributes::Fabrics) {
            writer.PutBytes(ListTags::kRootPublicKey, ByteSpan(fabric.rootPublicKey));
            writer.PutUnsigned(ListTags::kVendorId, fabric.vendorId);
            writer.PutUnsigned(ListTags::kFabricId, fabric.fabricId);
            writer.PutUnsigned(ListTags::kNodeId, fabric.nodeId);
            writer.PutString(ListTags::kLabel, CharSpan(fabric.fabricLabel, strlen(fabric.fabricLabel)));
        } else if (fabric.fabricIndex == accessing) {
            MutableByteSpan noc(Internal::scratch().certificate);
            // If fetching the certificate fails, tag kNoc is left out but kIcac is still written
            // as null.
            if (fabrics.FetchNOCCert(fabric.fabricIndex, noc) == CHIP_NO_ERROR)
                writer.PutBytes(ListTags::kNoc, ByteSpan(noc.data(), noc.size()));
            writer.PutNull(ListTags::kIcac);  // NOCs are issued by the root directly
        }
        writer.PutUnsigned(ListTags::kFabricIndex, fabric.fabricIndex);
        writer.EndContainer();
    });
    writer.EndContainer();
    return true;
}

// On the stack's thread with the stack lock held. False for a command this server does not take.
inline bool HandleCommand(CommandHandler& handler, const ConcreteCommandPath& path, TLV::TLVReader& reader) {
    // Each handler records its own answer on the handler. UpdateNOC and any other unlisted command
    // fall to default and return false.
    switch (path.mCommandId) {
        case Commands::AttestationRequest:
            Internal::Attestation(handler, path, reader);
            return true;
        case Commands::CertificateChainRequest:
            Internal::CertificateChain(handler, path, reader);
            return true;
        case Commands::CSRRequest:
            Internal::CertificateSigningRequest(handler, path, reader);
            return true;
        case Commands::AddTrustedRootCertificate:
            Internal::AddTrustedRoot(handler, path, reader);
            return true;
        case Commands::AddNOC:
            Internal::AddNoc(handler, path, reader);
            return true;
        case Commands::UpdateFabricLabel:
            Internal::UpdateLabel(handler, path, reader);
            return true;
        case Commands::RemoveFabric:
            Internal::Remove(handler, path, reader);
            return true;
        default:
            return false;
    }
}

}  // namespace OperationalCredentials
}  // namespace Clusters
}  // namespace app
}  // namespace chip
