/*
 * Routes each incoming command by cluster id and then by command id. On/Off and Identify commands
 * are decoded here and passed to their servers, whose result becomes the status. Other listed
 * clusters are checked against an accepted-id list, and Administrator Commissioning and
 * Operational Credentials are then offered to the stack's HandleCommand. An unknown cluster gives
 * UnsupportedCluster and an unknown command gives UnsupportedCommand. A decode error, or a command
 * that no server took, gives InvalidCommand through finish.
 */
#include "IMClusterCommandHandler.h"

#include "app/clusters/administrator-commissioning-server/administrator-commissioning-server.h"
#include "app/clusters/identify-server/identify-server.h"
#include "app/clusters/operational-credentials-server/operational-credentials-server.h"
#include "app/clusters/on-off-server/on-off-server.h"
#include "cluster-objects.h"
#include "lib/support/logging/CHIPLogging.h"

namespace chip {
namespace app {

using Protocols::InteractionModel::Status;

namespace {

// Split a 32-bit id into its upper and lower 16 bits for logging: 0x00010006 prints as
// 0x0001_0006.
unsigned high(uint32_t id) {
    return id >> 16;
}
unsigned low(uint32_t id) {
    return id & 0xFFFF;
}

// Logs the command and cluster ids and answers UnsupportedCommand. Callers return right after
// this, so finish does not add a second status.
void unknown_command(const ConcreteCommandPath& path, CommandHandler* handler) {
    ChipLogError(Zcl, "Unknown command 0x%04X_%04X for cluster 0x%04X_%04X", high(path.mCommandId),
                 low(path.mCommandId), high(path.mClusterId), low(path.mClusterId));
    handler->AddStatus(path, Status::UnsupportedCommand);
}

// A decode error, or a server that did not take the command: the command is invalid.
void finish(const ConcreteCommandPath& path, CommandHandler* handler, CHIP_ERROR err, bool handled) {
    // Success with handled set means answer already added a status. The log prints err even when
    // it is CHIP_NO_ERROR, which happens when a command decoded but was not taken.
    if (err == CHIP_NO_ERROR && handled) return;
    ChipLogProgress(Zcl, "Failed to dispatch command, TLVError=%lx", ChipErrorFormat(err));
    handler->AddStatus(path, Status::InvalidCommand);
}

// Whether `command` is in a list that ends with kInvalidCommandId.
bool accepts(const CommandId* list, CommandId command) {
    // A null list accepts nothing. The loop stops only at kInvalidCommandId, so every list must
    // end with it.
    for (; list != nullptr && *list != kInvalidCommandId; ++list)
        if (*list == command) return true;
    return false;
}

void answer(CommandHandler* handler, const ConcreteCommandPath& path, Status status) {
    handler->AddStatus(path, status);
}

}  // namespace

namespace Clusters {

namespace OnOff {
// Decodes the command's fields and, on success, answers with the server's status. handled stays
// false on a decode error, so finish reports InvalidCommand.
void DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path, TLV::TLVReader& reader) {
    OnOffServer& server = OnOffServer::Instance();
    CHIP_ERROR err = CHIP_NO_ERROR;
    bool handled = false;
    switch (path.mCommandId) {
        case Commands::Off::Id:
        case Commands::On::Id:
        case Commands::Toggle::Id:
            // Off, On and Toggle take no fields; the command id itself is passed to setOnOffValue.
            err = Internal::DecodeNoFields(reader);
            if (err == CHIP_NO_ERROR) {
                answer(handler, path, server.setOnOffValue(path.mEndpointId, path.mCommandId, false));
                handled = true;
            }
            break;
        // The effect fields are decoded to check the payload but are not passed on, so the command
        // acts as a plain Off.
        case 0x40: {  // OffWithEffect
            Commands::OffWithEffectFields fields;
            err = fields.Decode(reader);
            if (err == CHIP_NO_ERROR) {
                answer(handler, path, server.setOnOffValue(path.mEndpointId, Commands::Off::Id, false));
                handled = true;
            }
            break;
        }
        case 0x41:  // OnWithRecallGlobalScene: no scenes here, it turns the plug on
            err = Internal::DecodeNoFields(reader);
            if (err == CHIP_NO_ERROR) {
                answer(handler, path, server.setOnOffValue(path.mEndpointId, Commands::On::Id, false));
                handled = true;
            }
            break;
        // onOffControl, onTime and offWaitTime are passed to onWithTimedOff unchanged.
        case 0x42: {  // OnWithTimedOff
            Commands::OnWithTimedOffFields fields;
            err = fields.Decode(reader);
            if (err == CHIP_NO_ERROR) {
                answer(handler, path,
                       server.onWithTimedOff(path.mEndpointId, fields.onOffControl, fields.onTime,
                                             fields.offWaitTime));
                handled = true;
            }
            break;
        }
        // Returns without calling finish, since unknown_command has already added the status.
        default:
            unknown_command(path, handler);
            return;
    }
    finish(path, handler, err, handled);
}
}  // namespace OnOff

namespace Identify {
// The endpoint may have no Identify object. In that case a well-formed command is left unhandled,
// and finish answers InvalidCommand.
void DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path, TLV::TLVReader& reader) {
    ::Identify* identify = ::Identify::ForEndpoint(path.mEndpointId);
    CHIP_ERROR err = CHIP_NO_ERROR;
    bool handled = false;
    switch (path.mCommandId) {
        case 0x00: {
            Commands::IdentifyFields fields;
            err = fields.Decode(reader);
            if (err == CHIP_NO_ERROR && identify != nullptr) {
                answer(handler, path, identify->SetIdentifyTime(fields.identifyTime));
                handled = true;
            }
            break;
        }
        case 0x40: {
            Commands::TriggerEffectFields fields;
            err = fields.Decode(reader);
            if (err == CHIP_NO_ERROR && identify != nullptr) {
                answer(handler, path, identify->TriggerEffect(fields.effectIdentifier, fields.effectVariant));
                handled = true;
            }
            break;
        }
        default:
            unknown_command(path, handler);
            return;
    }
    finish(path, handler, err, handled);
}
}  // namespace Identify

}  // namespace Clusters

// The commands of the clusters whose servers the stack provides beside On/Off and Identify. Their ids are
// checked here; the stack's servers for them take the command through the same interaction model.
namespace {
void DispatchStackServerCommand(CommandHandler* handler, const ConcreteCommandPath& path,
                                TLV::TLVReader& reader, const CommandId* accepted) {
    // The list decides between UnsupportedCommand and the InvalidCommand that finish reports below
    // for every accepted id.
    if (!accepts(accepted, path.mCommandId)) {
        unknown_command(path, handler);
        return;
    }
    // No server for these clusters answers in this build: reported as not handled.
    (void)reader;
    finish(path, handler, CHIP_NO_ERROR, false);
}

// A stack server's own command, or an accepted one it does not take yet (reported as not handled).
template <bool (*Handle)(CommandHandler&, const ConcreteCommandPath&, TLV::TLVReader&)>
void DispatchToStackServer(CommandHandler* handler, const ConcreteCommandPath& path, TLV::TLVReader& reader,
                           const CommandId* accepted) {
    // Handle runs only for accepted ids, and a true return ends the call here with no status
    // added. Otherwise the fallback gives InvalidCommand for an accepted id or UnsupportedCommand
    // for any other.
    if (accepts(accepted, path.mCommandId) && Handle(*handler, path, reader)) return;
    DispatchStackServerCommand(handler, path, reader, accepted);
}

// Accepted command ids per cluster, each list ended by kInvalidCommandId as accepts requires.
constexpr CommandId kGroups[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, kInvalidCommandId};
constexpr CommandId kGeneralDiagnostics[] = {0x00, 0x01, kInvalidCommandId};
constexpr CommandId kAdministratorCommissioning[] = {0x00, 0x02, kInvalidCommandId};
constexpr CommandId kOperationalCredentials[] = {
    0x00, 0x02, 0x04, 0x06, 0x07, 0x09, 0x0A, 0x0B, kInvalidCommandId};
constexpr CommandId kGroupKeyManagement[] = {0x00, 0x01, 0x03, 0x04, kInvalidCommandId};
}  // namespace

// Picks the dispatcher from the cluster id. Identify (0x0003) and On/Off (0x0006) are decoded in
// this file, and the rest go through the accepted-id lists.
void DispatchSingleClusterCommand(const ConcreteCommandPath& aCommandPath, TLV::TLVReader& aReader,
                                  CommandHandler* apCommandObj) {
    switch (aCommandPath.mClusterId) {
        case 0x0003:
            Clusters::Identify::DispatchServerCommand(apCommandObj, aCommandPath, aReader);
            break;
        case 0x0004:
            DispatchStackServerCommand(apCommandObj, aCommandPath, aReader, kGroups);
            break;
        case 0x0006:
            Clusters::OnOff::DispatchServerCommand(apCommandObj, aCommandPath, aReader);
            break;
        case 0x0033:
            DispatchStackServerCommand(apCommandObj, aCommandPath, aReader, kGeneralDiagnostics);
            break;
        case 0x003C:
            DispatchToStackServer<Clusters::AdministratorCommissioning::HandleCommand>(
                apCommandObj, aCommandPath, aReader, kAdministratorCommissioning);
            break;
        case 0x003E:
            DispatchToStackServer<Clusters::OperationalCredentials::HandleCommand>(
                apCommandObj, aCommandPath, aReader, kOperationalCredentials);
            break;
        case 0x003F:
            DispatchStackServerCommand(apCommandObj, aCommandPath, aReader, kGroupKeyManagement);
            break;
        // Any cluster not listed above is answered UnsupportedCluster without looking at the
        // command.
        default:
            ChipLogError(Zcl, "Unknown cluster 0x%04X_%04X", high(aCommandPath.mClusterId),
                         low(aCommandPath.mClusterId));
            apCommandObj->AddStatus(aCommandPath, Status::UnsupportedCluster);
            break;
    }
}

}  // namespace app
}  // namespace chip
