// Access control: who may do what on this node. A passcode session acts for the commissioner during
// commissioning and may administer; on an operational session the peer node gets the privilege its
// fabric's access control list grants it, and nothing outside that fabric. The list holds one entry per
// fabric: Administer for the node AddNOC named as the fabric's administrator (CaseAdminSubject), kept and
// removed with the fabric.
#pragma once

#include <stdint.h>

#include "access/Privilege.h"
#include "app/CommandHandler.h"
#include "app/server/Server.h"

namespace chip {
namespace Access {

// The privilege `session` holds on this node (0: none).
inline uint8_t GrantedPrivilege(const app::InvokingSession& session) {
    if (session.pase) return static_cast<uint8_t>(Privilege::kAdminister);
    const FabricTable& fabrics = Server::GetInstance().GetFabricTable();
    NodeId admin = 0;
    if (session.fabricIndex == kUndefinedFabricIndex || session.peerNodeId == 0 ||
        fabrics.FetchAdminSubject(session.fabricIndex, admin) != CHIP_NO_ERROR || admin != session.peerNodeId)
        return 0;
    return static_cast<uint8_t>(Privilege::kAdminister);
}

inline bool Check(const app::InvokingSession& session, Privilege required) {
    return GrantedPrivilege(session) >= static_cast<uint8_t>(required);
}

}  // namespace Access
}  // namespace chip
