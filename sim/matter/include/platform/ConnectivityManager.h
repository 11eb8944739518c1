// The device layer's connectivity manager: a front end over the port's ConnectivityManagerImpl.
#pragma once

#include "lib/core/CHIPError.h"
#include "platform/CHIPDeviceEvent.h"

namespace chip {
namespace DeviceLayer {

class ConnectivityManagerImpl;

class ConnectivityManager {
  public:
    CHIP_ERROR Init();
    void OnPlatformEvent(const ChipDeviceEvent* event);

  protected:
    ConnectivityManager() = default;
};

// Both supplied by the port.
ConnectivityManager& ConnectivityMgr();
ConnectivityManagerImpl& ConnectivityMgrImpl();

}  // namespace DeviceLayer
}  // namespace chip
