// General Commissioning's commands: the stack answers them itself, beside the application's dispatcher.
// ArmFailSafe arms, extends or (with 0 seconds) expires the fail-safe; SetRegulatoryConfig records where
// the node is used; CommissioningComplete, from the session that armed the fail-safe once AddNOC took a
// fabric, commits that fabric, disarms the fail-safe, closes the commissioning window and ends the passcode
// sessions (after its answer). Each answers its
// response command with an error code.
#pragma once

#include <string.h>

#include "app/CommandFields.h"
#include "app/CommandHandler.h"
#include "app/server/Server.h"
#include "lib/core/TLVReader.h"
#include "platform/PlatformManager.h"

namespace chip {
namespace app {
namespace Clusters {
namespace GeneralCommissioning {

namespace Commands {
inline constexpr CommandId ArmFailSafe = 0x00;
inline constexpr CommandId ArmFailSafeResponse = 0x01;
inline constexpr CommandId SetRegulatoryConfig = 0x02;
inline constexpr CommandId SetRegulatoryConfigResponse = 0x03;
inline constexpr CommandId CommissioningComplete = 0x04;
inline constexpr CommandId CommissioningCompleteResponse = 0x05;
}  // namespace Commands

enum class CommissioningErrorEnum : uint8_t {
    kOk = 0,
    kValueOutsideRange = 1,
    kInvalidAuthentication = 2,
    kNoFailSafe = 3,
    kBusyWithOtherAdmin = 4,
};

enum class RegulatoryLocationTypeEnum : uint8_t { kIndoor = 0, kOutdoor = 1, kIndoorOutdoor = 2 };

// BasicCommissioningInfo: the fail-safe a commissioner should arm, and the longest it may be armed for.
struct BasicCommissioningInfo {
    uint16_t failSafeExpiryLengthSeconds = CommissioningWindowManager::kDefaultFailSafeTimeoutSeconds;
    uint16_t maxCumulativeFailsafeSeconds = CommissioningWindowManager::kMaxCommissioningTimeoutSeconds;
};
inline BasicCommissioningInfo GetBasicCommissioningInfo() {
    return {};
}
// The device works indoors and outdoors, so it takes either configuration.
inline constexpr RegulatoryLocationTypeEnum kLocationCapability = RegulatoryLocationTypeEnum::kIndoorOutdoor;

namespace Internal {

// The RegulatoryConfig attribute: as the last commissioner set it.
inline RegulatoryLocationTypeEnum& RegulatoryConfig() {
    static RegulatoryLocationTypeEnum config = kLocationCapability;
    return config;
}

inline Protocols::InteractionModel::Status WriteBreadcrumb(uint64_t breadcrumb) {
    uint8_t value[8];
    for (int i = 0; i < 8; ++i)
        value[i] = static_cast<uint8_t>(breadcrumb >> (8 * i));
    return emberAfWriteAttribute(0, Id, 0x0000, value, ZCL_INT64U_ATTRIBUTE_TYPE);
}

// What a commissioner's log shows beside the error code.
inline const char* DebugText(CommissioningErrorEnum error) {
    switch (error) {
        case CommissioningErrorEnum::kOk:
            return "";
        case CommissioningErrorEnum::kValueOutsideRange:
            return "value outside range";
        case CommissioningErrorEnum::kInvalidAuthentication:
            return "invalid authentication";
        case CommissioningErrorEnum::kNoFailSafe:
            return "no fail-safe armed";
        case CommissioningErrorEnum::kBusyWithOtherAdmin:
            return "busy with another administrator";
    }
    return "";
}

// The responses' ErrorCode (tag 0) and DebugText (tag 1).
inline void Respond(CommandHandler& handler, const ConcreteCommandPath& path, CommandId response,
                    CommissioningErrorEnum error) {
    (void)handler.AddResponse(path, response, [&](TLV::TLVWriter& w) {
        w.PutUnsigned(0, static_cast<uint8_t>(error));
        const char* text = DebugText(error);
        w.PutString(1, CharSpan(text, strlen(text)));
    });
}

inline bool SameSession(const InvokingSession& session, const CommissioningWindowManager& window) {
    return session.pase ? window.FailSafeFabric() == kUndefinedFabricIndex
                        : session.fabricIndex != kUndefinedFabricIndex &&
                              session.fabricIndex == window.FailSafeFabric();
}

inline CommissioningErrorEnum ArmFailSafe(const InvokingSession& session, uint16_t seconds,
                                          uint64_t breadcrumb) {
    CommissioningWindowManager& window = Server::GetInstance().GetCommissioningWindowManager();
    const FabricIndex accessing = session.pase ? kUndefinedFabricIndex : session.fabricIndex;
    if (window.IsFailSafeArmed() && !SameSession(session, window))
        return CommissioningErrorEnum::kBusyWithOtherAdmin;
    // With 0 seconds an armed fail-safe expires at once; an idle one stays idle.
    if (seconds == 0 && !window.IsFailSafeArmed()) {
        (void)WriteBreadcrumb(breadcrumb);
        return CommissioningErrorEnum::kOk;
    }
    if (seconds > GetBasicCommissioningInfo().maxCumulativeFailsafeSeconds)
        return CommissioningErrorEnum::kValueOutsideRange;
    if (window.ArmFailSafe(accessing, seconds) != CHIP_NO_ERROR)
        return CommissioningErrorEnum::kBusyWithOtherAdmin;
    if (seconds != 0) (void)WriteBreadcrumb(breadcrumb);
    return CommissioningErrorEnum::kOk;
}

inline CommissioningErrorEnum CommissioningComplete(const InvokingSession& session) {
    Server& server = Server::GetInstance();
    CommissioningWindowManager& window = server.GetCommissioningWindowManager();
    FabricTable& fabrics = server.GetFabricTable();
    if (!window.IsFailSafeArmed()) return CommissioningErrorEnum::kNoFailSafe;
    if (!SameSession(session, window) || !window.AddNocInvoked() || !fabrics.HasPendingFabric())
        return CommissioningErrorEnum::kInvalidAuthentication;
    const FabricIndex index = fabrics.PendingFabricIndex();
    const FabricInfo* fabric = fabrics.FindFabricWithIndex(index);
    const NodeId node = fabric != nullptr ? fabric->nodeId : 0;
    if (fabrics.CommitPendingFabricData() != CHIP_NO_ERROR)
        return CommissioningErrorEnum::kInvalidAuthentication;
    window.DisarmFailSafe();
    window.CloseCommissioningWindow();
    // Commissioning is over: from now on the commissioner speaks over an operational session.
    server.GetSessionManager().ExpirePaseSessions();
    (void)WriteBreadcrumb(0);
    DeviceLayer::ChipDeviceEvent event{};
    event.Type = DeviceLayer::DeviceEventType::kCommissioningComplete;
    event.CommissioningComplete.PeerNodeId = node;
    event.CommissioningComplete.FabricIndex = index;
    DeviceLayer::PlatformMgr().PostEventOrDie(&event);
    return CommissioningErrorEnum::kOk;
}

}  // namespace Internal

// On the stack's thread with the stack lock held.
inline void HandleCommand(CommandHandler& handler, const ConcreteCommandPath& path, TLV::TLVReader& reader) {
    using Protocols::InteractionModel::Status;
    const InvokingSession& session = handler.GetSession();
    switch (path.mCommandId) {
        case Commands::ArmFailSafe: {
            uint16_t seconds = 0;
            uint64_t breadcrumb = 0;
            const CHIP_ERROR err = DecodeCommandFields(reader, 0b11, [&](uint32_t tag, TLV::TLVReader& r) {
                return tag == 0 ? r.Get(seconds) : tag == 1 ? r.Get(breadcrumb) : CHIP_NO_ERROR;
            });
            if (err != CHIP_NO_ERROR) return handler.AddStatus(path, Status::InvalidCommand);
            return Internal::Respond(handler, path, Commands::ArmFailSafeResponse,
                                     Internal::ArmFailSafe(session, seconds, breadcrumb));
        }
        case Commands::SetRegulatoryConfig: {
            uint8_t location = 0;
            CharSpan country;
            uint64_t breadcrumb = 0;
            const CHIP_ERROR err = DecodeCommandFields(reader, 0b111, [&](uint32_t tag, TLV::TLVReader& r) {
                return tag == 0   ? r.Get(location)
                       : tag == 1 ? r.Get(country)
                       : tag == 2 ? r.Get(breadcrumb)
                                  : CHIP_NO_ERROR;
            });
            if (err != CHIP_NO_ERROR) return handler.AddStatus(path, Status::InvalidCommand);
            if (country.size() != 2) return handler.AddStatus(path, Status::ConstraintError);
            if (location > static_cast<uint8_t>(RegulatoryLocationTypeEnum::kIndoorOutdoor))
                return handler.AddStatus(path, Status::ConstraintError);
            Internal::RegulatoryConfig() = static_cast<RegulatoryLocationTypeEnum>(location);
            (void)Internal::WriteBreadcrumb(breadcrumb);
            return Internal::Respond(handler, path, Commands::SetRegulatoryConfigResponse,
                                     CommissioningErrorEnum::kOk);
        }
        case Commands::CommissioningComplete: {
            if (DecodeCommandFields(reader, 0, [](uint32_t, TLV::TLVReader&) { return CHIP_NO_ERROR; }) !=
                CHIP_NO_ERROR)
                return handler.AddStatus(path, Status::InvalidCommand);
            return Internal::Respond(handler, path, Commands::CommissioningCompleteResponse,
                                     Internal::CommissioningComplete(session));
        }
        default:
            return handler.AddStatus(path, Status::UnsupportedCommand);
    }
}

}  // namespace GeneralCommissioning
}  // namespace Clusters
}  // namespace app
}  // namespace chip
