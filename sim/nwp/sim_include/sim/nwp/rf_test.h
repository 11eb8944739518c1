// The simulated network processor's radio test side: transmit tests (seen by the lab's spectrum
// analyser), receive statistics (from the lab's signal generator), the calibration memory kept in the state
// directory as flash, frequency and EVM offsets and DPD collection. Every command can be made to fail.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "sim/nwp/nwp.h"
#include "sim/time.h"
#include "sl_si91x_rf_test.h"

namespace sim::nwp {

enum class RfCall {
    Init,  // sl_wifi_init
    Antenna,
    TransmitStart,
    TransmitStop,
    StatisticsStart,
    StatisticsStop,
    CalibrationWrite,
    CalibrationRead,
    FrequencyOffset,
    EvmOffset,
    EvmWrite,
    Dpd,
    FirmwareVersion,  // sl_wifi_get_firmware_version
    LocalAddress,     // rsi_bt_get_local_device_address
};

class RfTest {
  public:
    static constexpr Time kReportInterval = seconds(1);
    static constexpr const char* kCalibrationFile = "nwp_wifi_calibration.bin";
    static constexpr size_t kChannels = 14;

    // The calibration memory of one target, as kept in its file.
    struct Calibration {
        uint8_t written = 0;  // SL_SI91X_BURN_* bits programmed so far
        int8_t xo_ctune = 0;
        int8_t gain_offset_low = 0, gain_offset_mid = 0, gain_offset_high = 0, gain_offset_ch14 = 0;
        int32_t frequency_offset_khz = 0;
        int8_t evm_offset[5] = {};  // in the order of sl_si91x_evm_write_t
        uint16_t dpd_channels = 0;  // bit c-1: DPD values of channel c written
    };

    static RfTest& current();

    // --- for the SDK calls ---
    void booted(uint16_t oper_mode) { oper_mode_ = oper_mode; }
    void shut_down();
    std::optional<sl_status_t> fault(RfCall call);
    sl_status_t transmit_start(const sl_si91x_request_tx_test_info_t& info);
    sl_status_t transmit_stop();
    sl_status_t statistics_start(uint16_t channel);
    sl_status_t statistics_stop();
    sl_status_t set_antenna(sl_wifi_antenna_t antenna);
    sl_status_t calibration_write(const sl_si91x_calibration_write_t& write);
    sl_status_t calibration_read(uint8_t target, sl_si91x_calibration_read_t& out);
    sl_status_t frequency_offset(int32_t khz);
    sl_status_t evm_offset(uint8_t index, int8_t offset);
    sl_status_t evm_write(const sl_si91x_evm_write_t& write);
    sl_status_t dpd_calibration(int8_t power_index);

    // --- for tests ---
    void fail(RfCall call, Fault fault) { faults_.fail(call, fault); }
    uint16_t oper_mode() const { return oper_mode_; }
    bool transmitting() const { return transmission_.has_value(); }
    bool reporting() const { return report_channel_ != 0; }
    sl_wifi_antenna_t antenna() const { return antenna_; }
    // The carrier correction applied by frequency offsets since the processor started (RAM only).
    int32_t carrier_correction_khz() const { return carrier_correction_khz_; }
    // EVM offsets applied since the processor started, by index (RAM only).
    const std::map<uint8_t, int8_t>& applied_evm_offsets() const { return applied_evm_; }
    // Channels whose DPD values were collected and wait to be written.
    uint16_t dpd_collected() const { return dpd_collected_; }
    // Power index of the last DPD collection.
    int8_t dpd_power_index() const { return dpd_power_index_; }
    const Calibration& memory(uint8_t target) const { return memory_[target ? 1 : 0]; }

    ~RfTest();
    RfTest(const RfTest&) = delete;
    RfTest& operator=(const RfTest&) = delete;

  private:
    RfTest();
    bool in_test_mode() const;
    void report();
    void load();
    void save() const;

    std::shared_ptr<RfTest*> alive_;
    FaultPlans<RfCall> faults_;
    uint16_t oper_mode_ = 0;
    bool started_ = false;
    std::optional<sl_si91x_request_tx_test_info_t> transmission_;
    uint16_t report_channel_ = 0;
    Time report_from_ = 0;
    uint64_t report_event_ = 0;
    sl_wifi_antenna_t antenna_ = SL_WIFI_ANTENNA_INTERNAL;
    int32_t carrier_correction_khz_ = 0;
    std::map<uint8_t, int8_t> applied_evm_;
    uint16_t dpd_collected_ = 0;
    int8_t dpd_power_index_ = 0;
    std::array<Calibration, 2> memory_{};  // efuse, flash
};

}  // namespace sim::nwp
