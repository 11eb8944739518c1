// General Commissioning's commands: the stack answers them itself, beside the application's dispatcher.
#pragma once

#include "app/CommandHandler.h"
#include "lib/core/TLVReader.h"

namespace chip {
namespace app {
namespace Clusters {
namespace GeneralCommissioning {

inline constexpr ClusterId Id = 0x0030;

// Not built yet: every command is answered as unsupported until the server exists.
inline void HandleCommand(CommandHandler& handler, const ConcreteCommandPath& path, TLV::TLVReader& reader) {
    (void)reader;
    handler.AddStatus(path, Protocols::InteractionModel::Status::UnsupportedCommand);
}

}  // namespace GeneralCommissioning
}  // namespace Clusters
}  // namespace app
}  // namespace chip
