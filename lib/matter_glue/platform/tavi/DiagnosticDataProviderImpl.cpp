/*
 * Answers General Diagnostics queries for this firmware. Boot count, boot reason and operational
 * hours come from ConfigurationMgr(), range-checked before they are narrowed to the cluster's
 * types. Heap figures and watermark reset are unsupported, thread metrics are an empty list, and
 * no hardware, radio or network faults are reported. Network interfaces are built as a linked list
 * from lwIP's interface list under the TCP/IP core lock. Each entry is constructed in malloc'd
 * memory, so the list must come back through ReleaseNetworkInterfaces.
 */
#include "DiagnosticDataProviderImpl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "lib/support/logging/CHIPLogging.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "platform/ConfigurationManager.h"

namespace chip {
namespace DeviceLayer {

using app::Clusters::GeneralDiagnostics::BootReasonEnum;
using app::Clusters::GeneralDiagnostics::InterfaceTypeEnum;

// A single function-local static instance, built on the first call.
DiagnosticDataProviderImpl& DiagnosticDataProviderImpl::GetDefaultInstance() {
    static DiagnosticDataProviderImpl instance;
    return instance;
}

DiagnosticDataProvider& GetDiagnosticDataProviderImpl() {
    return DiagnosticDataProviderImpl::GetDefaultInstance();
}

bool DiagnosticDataProviderImpl::SupportsWatermarks() {
    return true;
}
CHIP_ERROR DiagnosticDataProviderImpl::GetCurrentHeapFree(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProviderImpl::GetCurrentHeapUsed(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProviderImpl::GetCurrentHeapHighWatermark(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProviderImpl::ResetWatermarks() {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

// The caller gets nullptr and success, so the list handed to ReleaseThreadMetrics is empty and its
// loop does nothing.
CHIP_ERROR DiagnosticDataProviderImpl::GetThreadMetrics(ThreadMetrics** threadMetricsOut) {
    *threadMetricsOut = nullptr;
    return CHIP_NO_ERROR;
}
void DiagnosticDataProviderImpl::ReleaseThreadMetrics(ThreadMetrics* threadMetrics) {
    while (threadMetrics != nullptr) {
        ThreadMetrics* next = threadMetrics->Next;
        // Each entry is released with free() and no destructor is run.
        free(threadMetrics);
        threadMetrics = next;
    }
}

CHIP_ERROR DiagnosticDataProviderImpl::GetRebootCount(uint16_t& rebootCount) {
    uint32_t count = 0;
    ReturnErrorOnFailure(ConfigurationMgr().GetRebootCount(count));
    // The stored count is 32-bit but the attribute is 16-bit. 65535 passes, while 65536 is refused
    // rather than wrapped to 0.
    if (count > UINT16_MAX) return CHIP_ERROR_INVALID_INTEGER_VALUE;
    rebootCount = static_cast<uint16_t>(count);
    return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetBootReason(BootReasonEnum& bootReason) {
    uint32_t reason = 0;
    ReturnErrorOnFailure(ConfigurationMgr().GetBootReason(reason));
    // Values above 255 are refused before the cast to the enum; ConfigurationManagerImpl reports
    // 0.
    if (reason > UINT8_MAX) return CHIP_ERROR_INVALID_INTEGER_VALUE;
    bootReason = static_cast<BootReasonEnum>(reason);
    return CHIP_NO_ERROR;
}

// The General Diagnostics server counts the up time from its own start.
CHIP_ERROR DiagnosticDataProviderImpl::GetUpTime(uint64_t&) {
    return CHIP_ERROR_INVALID_TIME;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetTotalOperationalHours(uint32_t& totalOperationalHours) {
    return ConfigurationMgr().GetTotalOperationalHours(totalOperationalHours);
}

// Returns success and leaves each fault list as it was passed in, so no faults are reported.
CHIP_ERROR DiagnosticDataProviderImpl::GetActiveHardwareFaults(GeneralFaults<kMaxHardwareFaults>&) {
    return CHIP_NO_ERROR;
}
CHIP_ERROR DiagnosticDataProviderImpl::GetActiveRadioFaults(GeneralFaults<kMaxRadioFaults>&) {
    return CHIP_NO_ERROR;
}
CHIP_ERROR DiagnosticDataProviderImpl::GetActiveNetworkFaults(GeneralFaults<kMaxNetworkFaults>&) {
    return CHIP_NO_ERROR;
}

namespace {

// One entry for an lwIP interface; the IP stack's core lock is held by the caller.
NetworkInterface* describe(struct netif* netif) {
    // Constructed with placement new in malloc'd memory, so ReleaseNetworkInterfaces must run the
    // destructor before free.
    auto* entry = new (malloc(sizeof(NetworkInterface))) NetworkInterface();
    // lwIP names an interface with two letters and its number.
    snprintf(entry->Name, sizeof entry->Name, "%c%c%u", netif->name[0], netif->name[1],
             static_cast<unsigned>(netif->num));
    // Example: name letters 'e','n' with number 2 give "en2". The name span views the entry's own
    // Name buffer and lives as long as the entry.
    entry->name = CharSpan(entry->Name, strlen(entry->Name));
    entry->isOperational = true;
    // Reachability of off-premise services is not known, so both values are null.
    entry->offPremiseServicesReachableIPv4.SetNull();
    entry->offPremiseServicesReachableIPv6.SetNull();
    // An absent hardware address, or one longer than the entry's buffer, is not copied, and
    // hardwareAddress keeps its default.
    if (netif->hwaddr_len > 0 && netif->hwaddr_len <= kMaxHardwareAddrSize) {
        memcpy(entry->MacAddress, netif->hwaddr, netif->hwaddr_len);
        entry->hardwareAddress = ByteSpan(entry->MacAddress, netif->hwaddr_len);
    } else {
        ChipLogError(DeviceLayer, "Failed to get network hardware address");
    }
    // The interface reports no type of its own: it is the Wi-Fi station's.
    entry->type = InterfaceTypeEnum::kWiFi;
    size_t count = 0;
    // Only valid IPv6 addresses are copied, up to kMaxIPv6AddrCount. Example: slots 0 and 2 valid
    // and slot 1 not gives count 2, stored in buffers 0 and 1.
    for (int i = 0; i < LWIP_IPV6_NUM_ADDRESSES && count < kMaxIPv6AddrCount; ++i) {
        if (!ip6_addr_isvalid(netif_ip6_addr_state(netif, i))) continue;
        memcpy(entry->Ipv6AddressesBuffer[count], netif_ip6_addr(netif, i)->addr, 16);
        entry->Ipv6AddressSpans[count] = ByteSpan(entry->Ipv6AddressesBuffer[count], 16);
        ++count;
    }
    entry->IPv6Addresses = Span<const ByteSpan>(entry->Ipv6AddressSpans, count);
    return entry;
}

}  // namespace

CHIP_ERROR DiagnosticDataProviderImpl::GetNetworkInterfaces(NetworkInterface** netifpp) {
    NetworkInterface* head = nullptr;
    // tail always points at the Next field still to fill, so entries keep lwIP's order without a
    // second walk.
    NetworkInterface** tail = &head;
    // Holding the core lock stops lwIP from changing the interface list or its addresses while
    // they are read.
    LOCK_TCPIP_CORE();
    struct netif* netif;
    NETIF_FOREACH(netif) {
        if (netif->name[0] == 'l' && netif->name[1] == 'o') continue;  // the loopback is no network
        *tail = describe(netif);
        tail = &(*tail)->Next;
    }
    UNLOCK_TCPIP_CORE();
    *netifpp = head;
    return CHIP_NO_ERROR;
}

void DiagnosticDataProviderImpl::ReleaseNetworkInterfaces(NetworkInterface* netifp) {
    // Each entry's Next is read before the entry is destroyed and freed.
    while (netifp != nullptr) {
        NetworkInterface* next = netifp->Next;
        netifp->~NetworkInterface();
        free(netifp);
        netifp = next;
    }
}

}  // namespace DeviceLayer
}  // namespace chip
