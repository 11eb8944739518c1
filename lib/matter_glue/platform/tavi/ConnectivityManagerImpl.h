// The connectivity manager of this port. Until the Wi-Fi side is ported it has nothing to bring up and
// ignores the platform's events.
#pragma once

#include "platform/ConnectivityManager.h"

namespace chip {
namespace DeviceLayer {

class ConnectivityManagerImpl final : public ConnectivityManager {
  public:
    CHIP_ERROR _Init() { return CHIP_NO_ERROR; }
    void _OnPlatformEvent(const ChipDeviceEvent* event) { (void)event; }
};

}  // namespace DeviceLayer
}  // namespace chip
