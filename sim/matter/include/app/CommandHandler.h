// The interaction model's handler of one invoked command: the cluster's callback answers through it with a
// status (or a response, which this stand-in records as success).
#pragma once

#include "app/util/af-types.h"
#include "protocols/InteractionModelStatus.h"

namespace chip {
namespace app {

class CommandHandler {
  public:
    using Status = Protocols::InteractionModel::Status;

    void AddStatus(const ConcreteCommandPath& path, Status status) {
        mPath = path;
        mStatus = status;
        mAnswered = true;
    }
    bool Answered() const { return mAnswered; }
    Status GetStatus() const { return mStatus; }
    const ConcreteCommandPath& GetPath() const { return mPath; }

  private:
    ConcreteCommandPath mPath;
    Status mStatus = Status::Success;
    bool mAnswered = false;
};

}  // namespace app
}  // namespace chip
