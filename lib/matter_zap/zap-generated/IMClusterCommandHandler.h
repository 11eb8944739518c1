// Routes an invoked command to its cluster's dispatcher, which decodes the fields and calls the cluster
// server; General Commissioning's commands have a handler of their own in the stack and never come here.
#pragma once

#include "app/CommandHandler.h"
#include "lib/core/TLVReader.h"

namespace chip {
namespace app {

void DispatchSingleClusterCommand(const ConcreteCommandPath& aCommandPath, TLV::TLVReader& aReader,
                                  CommandHandler* apCommandObj);

}  // namespace app
}  // namespace chip
