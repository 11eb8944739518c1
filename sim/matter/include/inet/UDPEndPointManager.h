// The stack's UDP end points over the system layer; the transport binds to it once the stack has started.
#pragma once

#include "lib/core/CHIPError.h"
#include "system/SystemLayer.h"

namespace chip {
namespace Inet {

class UDPEndPointManager {
  public:
    CHIP_ERROR Init(System::Layer& systemLayer) {
        if (mSystemLayer != nullptr && mSystemLayer != &systemLayer) return CHIP_ERROR_INCORRECT_STATE;
        mSystemLayer = &systemLayer;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR Shutdown() {
        mSystemLayer = nullptr;
        return CHIP_NO_ERROR;
    }
    System::Layer* SystemLayer() const { return mSystemLayer; }

  private:
    System::Layer* mSystemLayer = nullptr;
};

}  // namespace Inet

namespace DeviceLayer {
inline Inet::UDPEndPointManager* UDPEndPointManager() {
    static Inet::UDPEndPointManager manager;
    return &manager;
}
}  // namespace DeviceLayer
}  // namespace chip
