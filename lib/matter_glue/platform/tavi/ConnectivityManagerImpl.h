// The connectivity manager of this port. The Wi-Fi service owns the radio and the association; this side
// only follows the state it publishes on the record "wifi" and tells the stack when the IP link comes and
// goes. No Bluetooth and no Thread: commissioning and operation are on the IP network.
#pragma once

#include "orvo/core/pubsub.h"
#include "platform/ConnectivityManager.h"

namespace chip {
namespace DeviceLayer {

class ConnectivityManagerImpl final : public ConnectivityManager {
  public:
    CHIP_ERROR _Init();
    void _OnPlatformEvent(const ChipDeviceEvent* event);
    // Stops following the Wi-Fi state (the stack did not come up: nothing would drain its events).
    void _Shutdown();
    bool IsWiFiStationConnected() const { return mIsConnected; }

    static ConnectivityManagerImpl sInstance;

  private:
    static void WifiEvent(const void* message, void* context);

    OrvoPubSub* mWifiPubSub = nullptr;
    OrvoPubSubSubscription* mPubSubSub = nullptr;
    bool mIsConnected = false;
};

}  // namespace DeviceLayer
}  // namespace chip
