// What General Diagnostics asks of the platform: boot count and reason, operational hours, network
// interfaces, faults, heap and thread figures.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPErrorCodes.h"
#include "lib/support/Span.h"

namespace chip {
namespace app {
namespace Clusters {
namespace GeneralDiagnostics {
// Defines what the diagnostics clusters read from the platform. General Diagnostics values come
// with boot reasons and interface types, network interfaces and thread metrics as provider-built
// linked lists, and fault codes in fixed-capacity GeneralFaults buffers. DiagnosticDataProvider
// gives each query a default body that reports CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE, so a platform
// overrides only what it can answer. The list getters set their out pointer to null in that case,
// and each Get of a list pairs with its Release. The port supplies the object through
// GetDiagnosticDataProviderImpl.
enum class BootReasonEnum : uint8_t {
    kUnspecified = 0,
    kPowerOnReboot = 1,
    kBrownOutReset = 2,
    kSoftwareWatchdogReset = 3,
    kHardwareWatchdogReset = 4,
    kSoftwareUpdateCompleted = 5,
    kSoftwareReset = 6,
};
enum class InterfaceTypeEnum : uint8_t {
    kUnspecified = 0,
    kWiFi = 1,
    kEthernet = 2,
    kCellular = 3,
    kThread = 4,
};
}  // namespace GeneralDiagnostics
}  // namespace Clusters
}  // namespace app

namespace DeviceLayer {

// A nullable value as the cluster encodes it.
template <class T>
struct NullableValue {
    // Starts true, so a default-constructed value reads as null until SetNonNull.
    bool isNull = true;
    T value{};
    // Leaves value as it was; readers must check isNull first.
    void SetNull() { isNull = true; }
    void SetNonNull(T v) {
        isNull = false;
        value = v;
    }
};

inline constexpr size_t kMaxIPv4AddrCount = 4;
inline constexpr size_t kMaxIPv6AddrCount = 8;
inline constexpr size_t kMaxHardwareAddrSize = 8;
inline constexpr size_t kMaxIfNameLength = 13;

// One entry of a singly linked list chained through Next, built by GetNetworkInterfaces and handed
// back through ReleaseNetworkInterfaces.
struct NetworkInterface {
    // The cluster's structure fields.
    CharSpan name;
    bool isOperational = false;
    NullableValue<bool> offPremiseServicesReachableIPv4;
    NullableValue<bool> offPremiseServicesReachableIPv6;
    ByteSpan hardwareAddress;
    // A span over a prefix of Ipv4AddressSpans, holding as many entries as there are addresses, at
    // most kMaxIPv4AddrCount.
    Span<const ByteSpan> IPv4Addresses;
    Span<const ByteSpan> IPv6Addresses;
    app::Clusters::GeneralDiagnostics::InterfaceTypeEnum type =
        app::Clusters::GeneralDiagnostics::InterfaceTypeEnum::kUnspecified;
    // The storage the fields point into.
    char Name[kMaxIfNameLength] = {};
    uint8_t MacAddress[kMaxHardwareAddrSize] = {};
    // Each IPv4 row is 4 bytes and each IPv6 row 16, the sizes of those addresses.
    uint8_t Ipv4AddressesBuffer[kMaxIPv4AddrCount][4] = {};
    uint8_t Ipv6AddressesBuffer[kMaxIPv6AddrCount][16] = {};
    ByteSpan Ipv4AddressSpans[kMaxIPv4AddrCount];
    ByteSpan Ipv6AddressSpans[kMaxIPv6AddrCount];
    NetworkInterface* Next = nullptr;
};

// One node of the list GetThreadMetrics returns. name is a borrowed pointer, not owned by the
// node.
struct ThreadMetrics {
    uint64_t id = 0;
    const char* name = nullptr;
    ThreadMetrics* Next = nullptr;
};

// A short list of active fault codes.
template <size_t N>
class GeneralFaults {
  public:
    // Appends until full. With N = 4, the fourth add fills index 3 and a fifth returns
    // CHIP_ERROR_NO_MEMORY, leaving the contents unchanged.
    CHIP_ERROR add(uint8_t fault) {
        if (mSize >= N) return CHIP_ERROR_NO_MEMORY;
        mData[mSize++] = fault;
        return CHIP_NO_ERROR;
    }
    size_t size() const { return mSize; }
    const uint8_t* data() const { return mData; }

  private:
    uint8_t mData[N] = {};
    size_t mSize = 0;
};
inline constexpr size_t kMaxHardwareFaults = 11;
inline constexpr size_t kMaxRadioFaults = 7;
inline constexpr size_t kMaxNetworkFaults = 4;

class DiagnosticDataProvider {
  public:
    // Reports whether the heap high watermark can be read and reset; the default says no, matching
    // the watermark getters' unsupported defaults.
    virtual bool SupportsWatermarks() { return false; }
    virtual CHIP_ERROR GetCurrentHeapFree(uint64_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetCurrentHeapUsed(uint64_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetCurrentHeapHighWatermark(uint64_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR ResetWatermarks() { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    // The out pointer is set to null before the error, so a caller that walks or releases the list
    // sees it as empty.
    virtual CHIP_ERROR GetThreadMetrics(ThreadMetrics** threadMetricsOut) {
        *threadMetricsOut = nullptr;
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    // A no-op by default, matching the default Get that allocates nothing.
    virtual void ReleaseThreadMetrics(ThreadMetrics*) {}
    // Takes 16 bits, while ConfigurationManager keeps the reboot count as uint32_t.
    virtual CHIP_ERROR GetRebootCount(uint16_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetBootReason(app::Clusters::GeneralDiagnostics::BootReasonEnum&) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetUpTime(uint64_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetTotalOperationalHours(uint32_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetActiveHardwareFaults(GeneralFaults<kMaxHardwareFaults>&) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetActiveRadioFaults(GeneralFaults<kMaxRadioFaults>&) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetActiveNetworkFaults(GeneralFaults<kMaxNetworkFaults>&) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    // As with thread metrics, the list comes back null when the feature is unsupported.
    virtual CHIP_ERROR GetNetworkInterfaces(NetworkInterface** netifpp) {
        *netifpp = nullptr;
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual void ReleaseNetworkInterfaces(NetworkInterface*) {}
    // Wi-Fi and Ethernet diagnostics: not supported unless a platform says otherwise.
    virtual CHIP_ERROR GetWiFiBssId(MutableByteSpan&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetWiFiChannelNumber(uint16_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetWiFiRssi(int8_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetEthPacketRxCount(uint64_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }

  protected:
    ~DiagnosticDataProvider() = default;
};

// Supplied by the port.
DiagnosticDataProvider& GetDiagnosticDataProviderImpl();
// Forwards to the port's object. It returns a reference, so there is always a provider to call.
inline DiagnosticDataProvider& GetDiagnosticDataProvider() {
    return GetDiagnosticDataProviderImpl();
}

}  // namespace DeviceLayer
}  // namespace chip
