// Administrator Commissioning: whether a commissioning window is open, and a controller's way to end a
// commissioning in progress (RevokeCommissioning closes the window and expires the fail-safe).
#pragma once

#include "app/CommandFields.h"
#include "app/CommandHandler.h"
#include "app/server/Server.h"

namespace chip {
namespace app {
namespace Clusters {
namespace AdministratorCommissioning {

inline constexpr ClusterId Id = 0x003C;

namespace Commands {
inline constexpr CommandId OpenCommissioningWindow = 0x00;
inline constexpr CommandId OpenBasicCommissioningWindow = 0x01;
inline constexpr CommandId RevokeCommissioning = 0x02;
}  // namespace Commands

enum class CommissioningWindowStatusEnum : uint8_t {
    kWindowNotOpen = 0,
    kEnhancedWindowOpen = 1,
    kBasicWindowOpen = 2,
};

// Only the basic window (opened by the host) exists on this device.
inline CommissioningWindowStatusEnum WindowStatus() {
    return Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen()
               ? CommissioningWindowStatusEnum::kBasicWindowOpen
               : CommissioningWindowStatusEnum::kWindowNotOpen;
}

// On the stack's thread with the stack lock held. False for a command this server does not take.
inline bool HandleCommand(CommandHandler& handler, const ConcreteCommandPath& path, TLV::TLVReader& reader) {
    using Protocols::InteractionModel::Status;
    if (path.mCommandId != Commands::RevokeCommissioning) return false;
    if (DecodeCommandFields(reader, 0, [](uint32_t, TLV::TLVReader&) { return CHIP_NO_ERROR; }) !=
        CHIP_NO_ERROR) {
        handler.AddStatus(path, Status::InvalidCommand);
        return true;
    }
    CommissioningWindowManager& window = Server::GetInstance().GetCommissioningWindowManager();
    // No window open: nothing to revoke (the cluster's WindowNotOpen status, as a failure).
    if (!window.IsCommissioningWindowOpen()) {
        handler.AddStatus(path, Status::Failure);
        return true;
    }
    if (window.IsFailSafeArmed()) (void)window.ArmFailSafe(window.FailSafeFabric(), 0);
    window.CloseCommissioningWindow();
    handler.AddStatus(path, Status::Success);
    return true;
}

}  // namespace AdministratorCommissioning
}  // namespace Clusters
}  // namespace app
}  // namespace chip
