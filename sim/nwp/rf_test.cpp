// The processor's radio test commands and their SDK calls.
#include "sim/nwp/rf_test.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "sim/nwp/wifi.h"
#include "sim/simulation.h"
#include "sim/world/lab.h"

namespace sim::nwp {
namespace {

// One RfTest per chip, created on first use.
PerChip<RfTest> g_rf_test;

// Accepted transmit power range in dBm, unless the max-power value is requested.
constexpr uint16_t kMaxPowerDbm = 18;
constexpr uint16_t kMinPowerDbm = 2;
// Longest burst packet in bytes.
constexpr uint16_t kMaxLength = 1500;
// Number of EVM offset slots, both applied and stored.
constexpr uint8_t kEvmOffsets = 5;

// Rate code to bit rate in kb/s; 0: unknown.
uint32_t rate_kbps(uint32_t rate) {
    switch (rate) {
        case 0:
            return 1000;
        case 2:
            return 2000;
        case 4:
            return 5500;
        case 6:
            return 11000;
        case 139:
            return 6000;
        case 143:
            return 9000;
        case 138:
            return 12000;
        case 142:
            return 18000;
        case 137:
            return 24000;
        case 141:
            return 36000;
        case 136:
            return 48000;
        case 140:
            return 54000;
        case 775:
            return 72200;
        default:
            break;
    }
    static constexpr uint32_t kMcs[] = {6500, 13000, 19500, 26000, 39000, 52000, 58500, 65000};
    if (rate >= 256 && rate <= 263) return kMcs[rate - 256];
    return 0;
}

// Codes up to 6; the odd ones below 6 never get here because rate_kbps rejects them first.
bool dsss(uint32_t rate) {
    return rate <= 6;
}

// One burst packet on the air with its preamble, inter-frame space and the requested gap.
Time burst_airtime(const sl_si91x_request_tx_test_info_t& info) {
    const Time preamble = dsss(info.rate) ? us(192) : us(20);
    // Widening to Time before multiplying keeps 1500 * 8 * 1000000 from overflowing 32 bits;
    // multiplying before dividing keeps the nanoseconds exact.
    const Time payload = static_cast<Time>(info.length) * 8 * 1000000 / rate_kbps(info.rate);  // ns
    return preamble + payload + us(16) + us(info.delay);
}

}  // namespace

RfTest& RfTest::current() {
    return g_rf_test.get([] { return std::unique_ptr<RfTest>(new RfTest()); });
}

// Scheduled reports hold only a weak pointer to alive_; once this RfTest is destroyed the lock
// fails and the event does nothing.
RfTest::RfTest() : alive_(std::make_shared<RfTest*>(this)) {
    load();
}

RfTest::~RfTest() = default;

std::optional<sl_status_t> RfTest::fault(RfCall call) {
    return faults_.next(call);
}

// Requires both a booted radio and the transmit test operating mode.
bool RfTest::in_test_mode() const {
    return WifiRadio::current().booted() && oper_mode_ == SL_SI91X_TRANSMIT_TEST_MODE;
}

// oper_mode_ is cleared last so transmit_stop still sees test mode and stops the emission; the
// collected DPD channels, applied EVM offsets and carrier correction are dropped, while the stored
// calibration memory stays.
void RfTest::shut_down() {
    if (transmission_) transmit_stop();
    statistics_stop();
    carrier_correction_khz_ = 0;
    applied_evm_.clear();
    dpd_collected_ = 0;
    oper_mode_ = 0;
}

sl_status_t RfTest::transmit_start(const sl_si91x_request_tx_test_info_t& info) {
    if (!in_test_mode()) return SL_STATUS_NOT_INITIALIZED;
    if (transmission_) return SL_STATUS_FAIL;  // one test at a time: stop it first
    // The max-power value is accepted as is; otherwise 2 to 18 dBm.
    const bool power_ok = info.power == SL_SI91X_TX_TEST_MAX_POWER ||
                          (info.power >= kMinPowerDbm && info.power <= kMaxPowerDbm);
    // Channel 1 to kChannels, mode 0 to 4, a known rate and a length of 1 to 1500 bytes.
    if (!info.enable || info.channel < 1 || info.channel > kChannels || info.mode > 4 || !power_ok ||
        rate_kbps(info.rate) == 0 || info.length == 0 || info.length > kMaxLength)
        return SL_STATUS_INVALID_PARAMETER;
    // Recorded even with no lab, so a later stop or frequency offset sees a running test.
    transmission_ = info;
    if (world::Lab* lab = world::Lab::current()) {
        world::Emission emission;
        emission.channel = static_cast<uint8_t>(info.channel);
        emission.rate = info.rate;
        emission.power_dbm = info.power;
        emission.mode = static_cast<uint8_t>(info.mode);
        emission.length = info.length;
        // The lab gets the emission and one packet's airtime from burst_airtime.
        lab->emission_started(emission, burst_airtime(info));
    }
    return SL_STATUS_OK;
}

sl_status_t RfTest::transmit_stop() {
    if (!in_test_mode()) return SL_STATUS_NOT_INITIALIZED;
    // The lab is told only when a transmission was actually running.
    if (transmission_ && world::Lab::current()) world::Lab::current()->emission_stopped();
    transmission_.reset();
    return SL_STATUS_OK;
}

// Needs only a booted radio, not test mode. Any earlier report is cancelled first; the result is
// IN_PROGRESS, and the first report comes one kReportInterval later, then every interval.
sl_status_t RfTest::statistics_start(uint16_t channel) {
    if (!WifiRadio::current().booted()) return SL_STATUS_NOT_INITIALIZED;
    if (channel < 1 || channel > kChannels) return SL_STATUS_INVALID_PARAMETER;
    statistics_stop();
    report_channel_ = channel;
    report_from_ = sim::now();
    std::weak_ptr<RfTest*> alive = alive_;
    report_event_ = Simulation::current().after(kReportInterval, [alive] {
        if (auto self = alive.lock()) (*self)->report();
    });
    return SL_STATUS_IN_PROGRESS;
}

void RfTest::report() {
    // This event has fired, so its id is cleared before anything else and statistics_stop never
    // cancels a spent id.
    report_event_ = 0;
    // Returning without rescheduling ends the report chain when reports were stopped or the radio
    // went down.
    if (!report_channel_ || !WifiRadio::current().booted()) return;
    const Time to = sim::now();
    world::Reception reception;
    if (const world::Lab* lab = world::Lab::current())
        reception = lab->receive(static_cast<uint8_t>(report_channel_), report_from_, to);
    // The window moves forward each report, so each packet is counted in one report only; without
    // a lab every count stays 0.
    report_from_ = to;
    sl_si91x_async_stats_response_t stats{};
    // The processor's counters are 16 bits wide.
    stats.crc_pass = static_cast<uint16_t>(std::min<uint32_t>(reception.crc_pass, 0xFFFF));
    stats.crc_fail = static_cast<uint16_t>(std::min<uint32_t>(reception.crc_fail, 0xFFFF));
    // RSSI is reported as a magnitude: -60 dBm becomes 60; a non-negative value becomes 0.
    stats.cal_rssi = static_cast<uint16_t>(reception.rssi_dbm < 0 ? -reception.rssi_dbm : 0);
    std::vector<uint8_t> data(sizeof stats);
    std::memcpy(data.data(), &stats, sizeof stats);
    WifiRadio::current().post_report(SL_WIFI_STATS_AYSNC_EVENT, std::move(data));
    std::weak_ptr<RfTest*> alive = alive_;
    report_event_ = Simulation::current().after(kReportInterval, [alive] {
        if (auto self = alive.lock()) (*self)->report();
    });
}

sl_status_t RfTest::statistics_stop() {
    // The simulation check lets this run during teardown, when no simulation is left to cancel
    // with.
    if (report_event_ && Simulation::instance()) Simulation::current().cancel(report_event_);
    report_event_ = 0;
    report_channel_ = 0;
    return SL_STATUS_OK;
}

sl_status_t RfTest::set_antenna(sl_wifi_antenna_t antenna) {
    if (!WifiRadio::current().booted()) return SL_STATUS_NOT_INITIALIZED;
    if (antenna != SL_WIFI_ANTENNA_INTERNAL && antenna != SL_WIFI_ANTENNA_EXTERNAL)
        return SL_STATUS_INVALID_PARAMETER;
    antenna_ = antenna;
    return SL_STATUS_OK;
}

// Changes are built in a copy, so a refused write leaves the stored calibration as it was. The
// frequency offset written is the carrier correction accumulated by frequency_offset(), not a
// value from `write`.
sl_status_t RfTest::calibration_write(const sl_si91x_calibration_write_t& write) {
    if (!in_test_mode()) return SL_STATUS_NOT_INITIALIZED;
    if (write.target > SL_SI91X_BURN_INTO_FLASH) return SL_STATUS_INVALID_PARAMETER;
    Calibration& memory = memory_[write.target];
    Calibration updated = memory;
    const uint32_t flags = write.flags;
    if (flags & SL_SI91X_BURN_FREQ_OFFSET) {
        updated.frequency_offset_khz = carrier_correction_khz_;
        updated.written |= SL_SI91X_BURN_FREQ_OFFSET;
    }
    if (flags & SL_SI91X_BURN_GAIN_OFFSET) {
        updated.gain_offset_low = write.gain_offset_low;
        updated.gain_offset_mid = write.gain_offset_mid;
        updated.gain_offset_high = write.gain_offset_high;
        if (flags & SL_SI91X_SELECT_GAIN_OFFSET_CH14) updated.gain_offset_ch14 = write.gain_offset_ch14;
        updated.written |= SL_SI91X_BURN_GAIN_OFFSET;
    }
    if (flags & SL_SI91X_BURN_XO_FAST_CTUNE) {
        updated.xo_ctune = write.xo_ctune;
        updated.written |= SL_SI91X_BURN_XO_FAST_CTUNE;
    }
    if (flags & SL_SI91X_BURN_DPD_COEFFICIENTS) {
        if (!dpd_collected_) return SL_STATUS_FAIL;  // nothing collected to write
        // Channels are ORed in, so earlier DPD channels stay recorded.
        updated.dpd_channels |= dpd_collected_;
    }
    // Fuses are programmed once: a value already burnt stays.
    if (write.target == SL_SI91X_BURN_INTO_EFUSE && (memory.written & updated.written & flags & 0x7))
        return SL_STATUS_FAIL;
    memory = updated;
    // The whole calibration array is saved after each successful write.
    save();
    return SL_STATUS_OK;
}

// Needs only a booted radio. Only gain offsets, the crystal tune and the channel 14 gain are
// returned; the frequency offset, EVM offsets and DPD channels are not.
sl_status_t RfTest::calibration_read(uint8_t target, sl_si91x_calibration_read_t& out) {
    if (!WifiRadio::current().booted()) return SL_STATUS_NOT_INITIALIZED;
    if (target > SL_SI91X_BURN_INTO_FLASH) return SL_STATUS_INVALID_PARAMETER;
    const Calibration& memory = memory_[target];
    out = {};
    out.target = target;
    out.gain_offset[0] = memory.gain_offset_low;
    out.gain_offset[1] = memory.gain_offset_mid;
    out.gain_offset[2] = memory.gain_offset_high;
    out.xo_ctune = memory.xo_ctune;
    out.gain_offset_ch14 = memory.gain_offset_ch14;
    return SL_STATUS_OK;
}

sl_status_t RfTest::frequency_offset(int32_t khz) {
    if (!in_test_mode()) return SL_STATUS_NOT_INITIALIZED;
    // The correction is measured on a carrier: something must be on the air.
    if (!transmission_) return SL_STATUS_FAIL;
    // Corrections add up: +5 then -2 gives 3 kHz, kept until shut_down.
    carrier_correction_khz_ += khz;
    return SL_STATUS_OK;
}

sl_status_t RfTest::evm_offset(uint8_t index, int8_t offset) {
    if (!in_test_mode()) return SL_STATUS_NOT_INITIALIZED;
    if (index >= kEvmOffsets) return SL_STATUS_INVALID_PARAMETER;
    applied_evm_[index] = offset;
    return SL_STATUS_OK;
}

sl_status_t RfTest::evm_write(const sl_si91x_evm_write_t& write) {
    if (!in_test_mode()) return SL_STATUS_NOT_INITIALIZED;
    if (write.target > SL_SI91X_BURN_INTO_FLASH) return SL_STATUS_INVALID_PARAMETER;
    Calibration& memory = memory_[write.target];
    // Ordered by stored slot; the flag bits follow a different order, which kOffsetOfFlag maps,
    // e.g. bit 1 writes slot 2 and bit 2 writes slot 1. Flag bits above bit 4 are ignored.
    const int8_t values[kEvmOffsets] = {write.evm_offset_11B, write.evm_offset_11G_36M_54M_11N_MCS3_MCS7,
                                        write.evm_offset_11G_6M_24M_11N_MCS0_MCS2, write.evm_offset_11N_MCS0,
                                        write.evm_offset_11N_MCS7};
    // Flag bits: 11B, 11G 6-24 Mb/s and MCS0-2, 11G 36-54 Mb/s and MCS3-7, MCS0, MCS7.
    static constexpr uint8_t kOffsetOfFlag[kEvmOffsets] = {0, 2, 1, 3, 4};
    for (uint8_t bit = 0; bit < kEvmOffsets; bit++)
        if (write.flags & (1u << bit)) memory.evm_offset[kOffsetOfFlag[bit]] = values[kOffsetOfFlag[bit]];
    save();
    return SL_STATUS_OK;
}

sl_status_t RfTest::dpd_calibration(int8_t power_index) {
    if (!in_test_mode()) return SL_STATUS_NOT_INITIALIZED;
    // DPD values are collected from the transmission that just ran on the channel; the carrier must be
    // off while the processor computes them.
    if (transmission_) return SL_STATUS_FAIL;
    const world::Lab* lab = world::Lab::current();
    // Uses the lab's latest emission, so a transmission must have run and then stopped.
    const world::Emission* last = lab && !lab->emissions().empty() ? &lab->emissions().back() : nullptr;
    if (!last) return SL_STATUS_FAIL;
    // Channel n sets bit n - 1: channel 6 sets 0x20.
    dpd_collected_ |= static_cast<uint16_t>(1u << (last->channel - 1));
    dpd_power_index_ = power_index;
    return SL_STATUS_OK;
}

// The file holds memory_'s raw bytes; a missing or short file leaves all calibration zeroed.
void RfTest::load() {
    std::ifstream in(std::filesystem::path(state_dir()) / kCalibrationFile, std::ios::binary);
    if (in) in.read(reinterpret_cast<char*>(memory_.data()), sizeof(memory_));
    if (!in) memory_ = {};
}

void RfTest::save() const {
    const std::filesystem::path path = std::filesystem::path(state_dir()) / kCalibrationFile;
    // Each save replaces the whole file with the current memory.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(memory_.data()), sizeof(memory_));
}

}  // namespace sim::nwp

using sim::nwp::RfCall;
using sim::nwp::RfTest;

// Returns the planned status from the calling SDK function before the command runs; do/while(0)
// makes the macro one statement.
#define RF_FAULT(call)                                                       \
    do {                                                                     \
        if (auto injected = RfTest::current().fault(call)) return *injected; \
    } while (0)

extern "C" {

// Null pointers are reported before a planned fault is used, so a null call does not consume it.
sl_status_t sl_si91x_transmit_test_start(const sl_si91x_request_tx_test_info_t* tx_test_info) {
    if (!tx_test_info) return SL_STATUS_NULL_POINTER;
    RF_FAULT(RfCall::TransmitStart);
    return RfTest::current().transmit_start(*tx_test_info);
}

sl_status_t sl_si91x_transmit_test_stop(void) {
    RF_FAULT(RfCall::TransmitStop);
    return RfTest::current().transmit_stop();
}

// Only the client interfaces are accepted; this check also comes before a planned fault.
sl_status_t sl_wifi_start_statistic_report(sl_wifi_interface_t interface, uint16_t channel) {
    if (interface != SL_WIFI_CLIENT_INTERFACE && interface != SL_WIFI_CLIENT_2_4GHZ_INTERFACE)
        return SL_STATUS_INVALID_PARAMETER;
    RF_FAULT(RfCall::StatisticsStart);
    return RfTest::current().statistics_start(channel);
}

sl_status_t sl_wifi_stop_statistic_report(sl_wifi_interface_t interface) {
    (void)interface;
    RF_FAULT(RfCall::StatisticsStop);
    return RfTest::current().statistics_stop();
}

sl_status_t sl_wifi_set_antenna(sl_wifi_interface_t interface, sl_wifi_antenna_t antenna) {
    (void)interface;
    RF_FAULT(RfCall::Antenna);
    return RfTest::current().set_antenna(antenna);
}

sl_status_t sl_si91x_calibration_write(sl_si91x_calibration_write_t calib_write) {
    RF_FAULT(RfCall::CalibrationWrite);
    return RfTest::current().calibration_write(calib_write);
}

// Only `target.target` is used from the passed structure.
sl_status_t sl_si91x_calibration_read(sl_si91x_calibration_read_t target,
                                      sl_si91x_calibration_read_t* calibration_read) {
    if (!calibration_read) return SL_STATUS_NULL_POINTER;
    RF_FAULT(RfCall::CalibrationRead);
    return RfTest::current().calibration_read(target.target, *calibration_read);
}

sl_status_t sl_si91x_frequency_offset(const sl_si91x_freq_offset_t* frequency_calibration) {
    if (!frequency_calibration) return SL_STATUS_NULL_POINTER;
    RF_FAULT(RfCall::FrequencyOffset);
    return RfTest::current().frequency_offset(frequency_calibration->frequency_offset_in_khz);
}

sl_status_t sl_si91x_evm_offset(const sl_si91x_evm_offset_t* evm_offset) {
    if (!evm_offset) return SL_STATUS_NULL_POINTER;
    RF_FAULT(RfCall::EvmOffset);
    return RfTest::current().evm_offset(evm_offset->evm_offset_val, evm_offset->evm_offset);
}

sl_status_t sl_si91x_evm_write(const sl_si91x_evm_write_t* evm_write) {
    if (!evm_write) return SL_STATUS_NULL_POINTER;
    RF_FAULT(RfCall::EvmWrite);
    return RfTest::current().evm_write(*evm_write);
}

sl_status_t sl_si91x_dpd_calibration(const sl_si91x_get_dpd_calib_data_t* dpd_calib_data) {
    if (!dpd_calib_data) return SL_STATUS_NULL_POINTER;
    RF_FAULT(RfCall::Dpd);
    return RfTest::current().dpd_calibration(dpd_calib_data->dpd_power_inx);
}

}  // extern "C"
