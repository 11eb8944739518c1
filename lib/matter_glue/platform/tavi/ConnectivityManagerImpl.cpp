/*
 * Turns the Wi-Fi service's published state into Matter platform events. _Init waits for the IP
 * stack, clears the connected flag and subscribes once; _Shutdown drops the subscription. Each
 * published state arrives in WifiEvent, which takes the stack lock and records whether the station
 * is connected. It then posts four events in a fixed order: Wi-Fi connectivity, internet
 * connectivity (IPv6 only), the interface's IPv6 address, and a DNS-SD restart.
 */
#include "ConnectivityManagerImpl.h"

#include "lib/support/logging/CHIPLogging.h"
#include "network.h"
#include "orvo/core/record.h"
#include "platform/PlatformManager.h"
#include "wifi_backend.h"

namespace chip {
namespace DeviceLayer {

ConnectivityManagerImpl ConnectivityManagerImpl::sInstance;

// The generic ConnectivityManager entry points reach the implementation by a static cast, which is
// valid because the object is a ConnectivityManagerImpl, as sInstance is.
CHIP_ERROR ConnectivityManager::Init() {
    return static_cast<ConnectivityManagerImpl*>(this)->_Init();
}
void ConnectivityManager::OnPlatformEvent(const ChipDeviceEvent* event) {
    static_cast<ConnectivityManagerImpl*>(this)->_OnPlatformEvent(event);
}
ConnectivityManager& ConnectivityMgr() {
    return ConnectivityManagerImpl::sInstance;
}
ConnectivityManagerImpl& ConnectivityMgrImpl() {
    return ConnectivityManagerImpl::sInstance;
}

CHIP_ERROR ConnectivityManagerImpl::_Init() {
    // The stack's UDP end points live on the IP stack: wait until it runs.
    network_init_current_thread(static_cast<Network*>(orvo_record_open("network")));
    mIsConnected = false;
    // Subscribes only once: a second _Init keeps the existing subscription instead of registering
    // WifiEvent twice.
    if (mPubSubSub == nullptr) {
        mWifiPubSub = static_cast<OrvoPubSub*>(orvo_record_open("wifi"));
        mPubSubSub = orvo_pubsub_subscribe(mWifiPubSub, WifiEvent, this);
    }
    return CHIP_NO_ERROR;
}

void ConnectivityManagerImpl::_Shutdown() {
    if (mPubSubSub == nullptr) return;
    orvo_pubsub_unsubscribe(mWifiPubSub, mPubSubSub);
    mPubSubSub = nullptr;
}

void ConnectivityManagerImpl::_OnPlatformEvent(const ChipDeviceEvent* event) {
    ChipLogDetail(DeviceLayer, "Platform event of type %hu", event->Type);
}

// On the Wi-Fi service's thread, at every change of its state.
void ConnectivityManagerImpl::WifiEvent(const void* message, void* context) {
    auto* self = static_cast<ConnectivityManagerImpl*>(context);
    // The message's first byte is the state. Any state other than WifiBackendStateConnected counts
    // as a lost link.
    const uint8_t state = *static_cast<const uint8_t*>(message);
    ChipLogDetail(DeviceLayer, "ConnectivityManagerImpl::WifiEvent(%d)", state);

    // The lock is held across the flag update and all four posts, so the Matter thread cannot run
    // stack code in between.
    PlatformMgr().LockChipStack();
    const bool connected = state == WifiBackendStateConnected;
    self->mIsConnected = connected;
    const uint8_t change = connected ? kConnectivity_Established : kConnectivity_Lost;

    ChipDeviceEvent event{};
    event.Type = DeviceEventType::kWiFiConnectivityChange;
    event.WiFiConnectivityChange.Result = change;
    // A post that fails stops the program instead of returning an error.
    PlatformMgr().PostEventOrDie(&event);

    event = {};
    event.Type = DeviceEventType::kInternetConnectivityChange;
    // IPv4 is reported as unchanged; only IPv6 follows the link.
    event.InternetConnectivityChange.IPv4 = kConnectivity_NoChange;
    event.InternetConnectivityChange.IPv6 = change;
    PlatformMgr().PostEventOrDie(&event);

    event = {};
    event.Type = DeviceEventType::kInterfaceIpAddressChanged;
    event.InterfaceIpAddressChanged.Type =
        connected ? InterfaceIpChangeType::kIpV6_Assigned : InterfaceIpChangeType::kIpV6_Lost;
    PlatformMgr().PostEventOrDie(&event);

    event = {};
    // A DNS-SD restart is requested on every change, whether the link was gained or lost.
    event.Type = DeviceEventType::kDnssdRestartNeeded;
    PlatformMgr().PostEventOrDie(&event);
    PlatformMgr().UnlockChipStack();
}

}  // namespace DeviceLayer
}  // namespace chip
