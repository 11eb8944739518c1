// General Diagnostics' figures for this firmware: boot count and reason from the configuration manager,
// the IP stack's interfaces, and no faults.
#pragma once

#include "platform/DiagnosticDataProvider.h"

namespace chip {
namespace DeviceLayer {

// One provider, obtained through GetDefaultInstance(), which GetDiagnosticDataProviderImpl() also
// returns.
class DiagnosticDataProviderImpl final : public DiagnosticDataProvider {
  public:
    static DiagnosticDataProviderImpl& GetDefaultInstance();

    bool SupportsWatermarks() override;
    CHIP_ERROR GetCurrentHeapFree(uint64_t& currentHeapFree) override;
    CHIP_ERROR GetCurrentHeapUsed(uint64_t& currentHeapUsed) override;
    CHIP_ERROR GetCurrentHeapHighWatermark(uint64_t& currentHeapHighWatermark) override;
    CHIP_ERROR ResetWatermarks() override;
    // Always yields an empty list; pass the result to ReleaseThreadMetrics.
    CHIP_ERROR GetThreadMetrics(ThreadMetrics** threadMetricsOut) override;
    void ReleaseThreadMetrics(ThreadMetrics* threadMetrics) override;
    CHIP_ERROR GetRebootCount(uint16_t& rebootCount) override;
    CHIP_ERROR GetBootReason(app::Clusters::GeneralDiagnostics::BootReasonEnum& bootReason) override;
    CHIP_ERROR GetUpTime(uint64_t& upTime) override;
    CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) override;
    CHIP_ERROR GetActiveHardwareFaults(GeneralFaults<kMaxHardwareFaults>& hardwareFaults) override;
    CHIP_ERROR GetActiveRadioFaults(GeneralFaults<kMaxRadioFaults>& radioFaults) override;
    CHIP_ERROR GetActiveNetworkFaults(GeneralFaults<kMaxNetworkFaults>& networkFaults) override;
    // The caller owns the returned list. It must go back to ReleaseNetworkInterfaces rather than
    // plain free, because the entries are placement-constructed.
    CHIP_ERROR GetNetworkInterfaces(NetworkInterface** netifpp) override;
    void ReleaseNetworkInterfaces(NetworkInterface* netifp) override;
};

}  // namespace DeviceLayer
}  // namespace chip
