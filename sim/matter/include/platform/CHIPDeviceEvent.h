// The device layer's event: a 16-bit type and a payload, 40 bytes in all, copied by value through the
// platform's event queue.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

namespace chip {

namespace Transport {
// The kind of a secure session: PASE while commissioning, CASE between fabric members.
enum class SecureSessionType : uint8_t {
    kPASE = 1,
    kCASE = 2,
};
}  // namespace Transport

namespace DeviceLayer {

namespace DeviceEventType {

enum : uint16_t {
    kRange_Public = 0x8000,
    kRange_Internal = 0x0000,
};

constexpr bool IsPublic(uint16_t type) {
    return type >= kRange_Public;
}
constexpr bool IsInternal(uint16_t type) {
    return type < kRange_Public;
}

// Events the application may handle (through AddEventHandler).
enum PublicEventTypes : uint16_t {
    kWiFiConnectivityChange = kRange_Public,
    kInternetConnectivityChange,
    kServiceConnectivityChange,
    kServiceProvisioningChange,
    kTimeSyncChange,
    kCHIPoBLEConnectionEstablished,
    kCHIPoBLEConnectionClosed,
    kCloseAllBleConnections,
    kWiFiDeviceAvailable,
    kOperationalNetworkStarted,
    kThreadStateChange,
    kThreadInterfaceStateChange,
    kCHIPoBLEAdvertisingChange,
    kInterfaceIpAddressChanged,
    kCommissioningComplete,
    kFailSafeTimerExpired,
    kOperationalNetworkEnabled,
    kDnssdInitialized,
    kDnssdRestartNeeded,
    kBindingsChangedViaCluster,
    kOtaStateChanged,
    kServerReady,
    kChipMsgSentEvent,
    kChipMsgRxEventHandled,
    kAppWakeUpEvent,
    kSecureSessionEstablished,
};

// The device layer's own events.
enum InternalEventTypes : uint16_t {
    kNoOp = kRange_Internal,
    kCallWorkFunct,
    kChipLambdaEvent,
    kChipSystemLayerEvent,
    kCHIPoBLESubscribe,
    kCHIPoBLEUnsubscribe,
    kCHIPoBLEWriteReceived,
    kCHIPoBLEIndicateConfirm,
    kCHIPoBLEConnectionError,
    kCHIPoBLENotifyConfirm,
};

}  // namespace DeviceEventType

using AsyncWorkFunct = void (*)(intptr_t arg);

// A small callable carried by value in an event: trivially copyable lambdas of up to 24 bytes.
class LambdaBridge {
  public:
    template <class Lambda>
    void Initialize(const Lambda& lambda) {
        static_assert(sizeof(Lambda) <= sizeof(mStorage), "lambda too large for an event");
        static_assert(std::is_trivially_copyable<Lambda>::value, "lambda must be trivially copyable");
        memcpy(mStorage, static_cast<const void*>(&lambda), sizeof(Lambda));
        mInvoke = [](const void* storage) { (*static_cast<const Lambda*>(storage))(); };
    }
    void operator()() const { mInvoke(mStorage); }

  private:
    void (*mInvoke)(const void* storage);
    alignas(void*) uint8_t mStorage[24];
};

// How a link's state changed, in connectivity events.
enum ConnectivityChange : uint8_t {
    kConnectivity_NoChange = 0,
    kConnectivity_Established = 1,
    kConnectivity_Lost = 2,
};

enum class InterfaceIpChangeType : uint8_t {
    kIpV4_Assigned = 0,
    kIpV4_Lost = 1,
    kIpV6_Assigned = 2,
    kIpV6_Lost = 3,
};

struct ChipDeviceEvent {
    uint16_t Type;
    union {
        struct {
            AsyncWorkFunct WorkFunct;
            intptr_t Arg;
        } CallWorkFunct;
        LambdaBridge LambdaEvent;
        struct {
            uint8_t Result;
        } WiFiConnectivityChange;
        struct {
            uint8_t IPv4;
            uint8_t IPv6;
        } InternetConnectivityChange;
        struct {
            uint64_t PeerNodeId;
            uint8_t FabricIndex;
        } CommissioningComplete;
        struct {
            uint8_t FabricIndex;
            bool AddNocCommandHasBeenInvoked;
        } FailSafeTimerExpired;
        struct {
            uint32_t Id;
            uint32_t Value;
        } Generic;
        struct {
            InterfaceIpChangeType Type;
        } InterfaceIpAddressChanged;
        struct {
            uint64_t PeerNodeId;
            uint8_t FabricIndex;
            Transport::SecureSessionType SecureSessionType;
        } SecureSessionEstablished;
        alignas(8) uint8_t Raw[32];
    };

    bool IsPublic() const { return DeviceEventType::IsPublic(Type); }
    bool IsInternal() const { return DeviceEventType::IsInternal(Type); }
};

static_assert(sizeof(ChipDeviceEvent) == 40, "the platform queue's entries are 40 bytes");

}  // namespace DeviceLayer
}  // namespace chip
