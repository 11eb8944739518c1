// The LE test mode commands and their SDK calls.
#include "sim/nwp/ble_test_mode.h"

#include <cstring>
#include <string>

#include "rsi_ble_per_apis.h"
#include "rsi_ble_test_apis.h"
#include "sim/nwp/ble.h"
#include "sim/nwp/wifi.h"
#include "sim/simulation.h"
#include "sim/world/lab.h"

namespace sim::nwp {
namespace {

// One BleTestMode per chip, reached only through current(), which passes get() a factory that
// builds a fresh object with the default state.
PerChip<BleTestMode> g_test_mode;
// LE channel indices run 0 to 39, so every test command rejects 40 and above.
constexpr uint8_t kChannels = 40;

// Used by the plain test mode only: a channel below 40 and a phy of 1 to 4. For example, channel
// 39 with phy 2 passes, while channel 40 or phy 0 fails.
bool valid(uint8_t channel, uint8_t phy) {
    return channel < kChannels && phy >= 1 && phy <= 4;
}

}  // namespace

BleTestMode& BleTestMode::current() {
    return g_test_mode.get([] { return std::make_unique<BleTestMode>(); });
}

// Takes the next status scripted for this call, widened to int32_t, or nullopt to let the real
// command run. Each extern "C" entry checks this before calling the command. An injected status
// therefore wins over the booted, state and parameter checks.
std::optional<int32_t> BleTestMode::fault(BleTestCall call) {
    const auto status = faults_.next(call);
    return status ? std::optional<int32_t>(static_cast<int32_t>(*status)) : std::nullopt;
}

// The checks run in order: booted, then Idle, then parameters. A busy tester given bad parameters
// therefore gets kCommandDisallowed, not kInvalidParameter. Accepted values are length 1 to 251
// and pattern 0 to 7.
int32_t BleTestMode::tx(uint8_t channel, uint8_t phy, uint8_t length, uint8_t pattern) {
    if (!WifiRadio::current().booted()) return static_cast<int32_t>(SL_STATUS_NOT_INITIALIZED);
    if (state_ != State::Idle) return kCommandDisallowed;
    if (!valid(channel, phy) || length == 0 || length > 251 || pattern > 7) return kInvalidParameter;
    // The state is set before the lab is consulted. With no lab, the test still counts as running
    // and only the emission is skipped.
    state_ = State::Tx;
    channel_ = channel;
    phy_ = phy;
    if (world::Lab* lab = world::Lab::current()) {
        world::Emission emission;
        emission.radio = world::Radio::Ble;
        emission.channel = channel;
        emission.rate = phy;
        emission.length = length;
        emission.mode = pattern;
        // A test packet every 625 us.
        lab->emission_started(emission, us(625));
    }
    return 0;
}

// since_ marks the start of the window that end() hands to the lab when it counts received
// packets.
int32_t BleTestMode::rx(uint8_t channel, uint8_t phy) {
    if (!WifiRadio::current().booted()) return static_cast<int32_t>(SL_STATUS_NOT_INITIALIZED);
    if (state_ != State::Idle) return kCommandDisallowed;
    if (!valid(channel, phy)) return kInvalidParameter;
    state_ = State::Rx;
    channel_ = channel;
    phy_ = phy;
    since_ = sim::now();
    return 0;
}

// packets is zeroed first, so a refusal and a Tx end both report 0.
int32_t BleTestMode::end(uint16_t& packets) {
    packets = 0;
    if (state_ == State::Idle) return kCommandDisallowed;
    if (state_ == State::Tx) {
        // Ending a Tx test only stops the emission and counts nothing.
        if (world::Lab* lab = world::Lab::current()) lab->emission_stopped();
    } else if (const world::Lab* lab = world::Lab::current()) {
        const world::Reception reception = lab->receive(channel_, since_, sim::now(), world::Radio::Ble);
        packets = static_cast<uint16_t>(std::min<uint32_t>(reception.crc_pass, 0xFFFF));
    }
    // Reached by both Tx and Rx, with or without a lab, so any new test can start afterwards.
    state_ = State::Idle;
    return 0;
}

}  // namespace sim::nwp

using sim::nwp::BleTestCall;
using sim::nwp::BleTestMode;

extern "C" {

// The scripted fault is consumed before any state check, so a fault fires even while a test is
// running.
int32_t rsi_ble_tx_test_mode(uint8_t tx_channel, uint8_t phy, uint8_t tx_len, uint8_t mode) {
    if (auto injected = BleTestMode::current().fault(BleTestCall::Tx)) return *injected;
    return BleTestMode::current().tx(tx_channel, phy, tx_len, mode);
}

// Only the channel and phy reach rx(); modulation plays no part.
int32_t rsi_ble_rx_test_mode(uint8_t rx_channel, uint8_t phy, uint8_t modulation) {
    (void)modulation;
    if (auto injected = BleTestMode::current().fault(BleTestCall::Rx)) return *injected;
    return BleTestMode::current().rx(rx_channel, phy);
}

// A null pointer is refused before the fault script is consulted, so it does not use up a scripted
// status.
int32_t rsi_ble_end_test_mode(uint16_t* num_of_pkts) {
    if (!num_of_pkts) return BleTestMode::kInvalidParameter;
    if (auto injected = BleTestMode::current().fault(BleTestCall::End)) return *injected;
    return BleTestMode::current().end(*num_of_pkts);
}

}  // extern "C"

// --- packet-error-rate tests ---

namespace sim::nwp {

// With enable false, the call only stops a running PerTx and refuses in any other state. The
// booted check applies to stopping as well.
int32_t BleTestMode::per_transmit(bool enable, uint8_t channel, uint8_t phy, uint8_t mode, uint8_t gap) {
    if (!WifiRadio::current().booted()) return static_cast<int32_t>(SL_STATUS_NOT_INITIALIZED);
    if (!enable) {
        if (state_ != State::PerTx) return kCommandDisallowed;
        if (world::Lab* lab = world::Lab::current()) lab->emission_stopped();
        state_ = State::Idle;
        return 0;
    }
    if (state_ != State::Idle) return kCommandDisallowed;
    // PER phy codes are 1, 2, 4 or 8, unlike valid()'s 1 to 4, so phy 3 passes tx() but fails
    // here. Modes are 0 to 2.
    if (channel >= kChannels || mode > 2 || (phy != 1 && phy != 2 && phy != 4 && phy != 8))
        return kInvalidParameter;
    state_ = State::PerTx;
    channel_ = channel;
    phy_ = phy;
    since_ = sim::now();
    // Burst packets every 625 us plus the gap (in slots); continuous and CW modes send no packets.
    packet_period_ = mode == 0 ? us(625) * (1 + gap) : 0;
    if (world::Lab* lab = world::Lab::current()) {
        world::Emission emission;
        emission.radio = world::Radio::Ble;
        emission.channel = channel;
        emission.rate = phy;
        emission.mode = mode;
        lab->emission_started(emission, packet_period_);
    }
    return 0;
}

// Stopping a PerRx clears the state without asking the lab for anything. Counts come only from
// per_stats() while the test runs.
int32_t BleTestMode::per_receive(bool enable, uint8_t channel, uint8_t phy) {
    if (!WifiRadio::current().booted()) return static_cast<int32_t>(SL_STATUS_NOT_INITIALIZED);
    if (!enable) {
        if (state_ != State::PerRx) return kCommandDisallowed;
        state_ = State::Idle;
        return 0;
    }
    if (state_ != State::Idle) return kCommandDisallowed;
    if (channel >= kChannels || (phy != 1 && phy != 2 && phy != 4 && phy != 8)) return kInvalidParameter;
    state_ = State::PerRx;
    channel_ = channel;
    phy_ = phy;
    since_ = sim::now();
    return 0;
}

// All four outputs are zeroed first, so Idle, PerRx without a lab, and non-burst PerTx report
// zeros.
int32_t BleTestMode::per_stats(uint16_t& tx_dones, uint16_t& crc_pass, uint16_t& crc_fail, int8_t& rssi) {
    if (!WifiRadio::current().booted()) return static_cast<int32_t>(SL_STATUS_NOT_INITIALIZED);
    tx_dones = crc_pass = crc_fail = 0;
    rssi = 0;
    const Time now = sim::now();
    // Counts whole packet periods since the last read. With a 2500 us period and 6000 us elapsed,
    // it reports 2, and since_ then moves forward 5000 us, keeping 1000 us toward the next read.
    if (state_ == State::PerTx && packet_period_) {
        tx_dones = static_cast<uint16_t>(std::min<uint64_t>((now - since_) / packet_period_, 0xFFFF));
    } else if (state_ == State::PerRx) {
        if (const world::Lab* lab = world::Lab::current()) {
            const world::Reception reception = lab->receive(channel_, since_, now, world::Radio::Ble);
            crc_pass = static_cast<uint16_t>(std::min<uint32_t>(reception.crc_pass, 0xFFFF));
            crc_fail = static_cast<uint16_t>(std::min<uint32_t>(reception.crc_fail, 0xFFFF));
            rssi = static_cast<int8_t>(reception.rssi_dbm);
        }
    }
    // The counters restart with each read; a partial packet period carries over.
    if (state_ == State::PerTx && packet_period_)
        since_ += static_cast<Time>(tx_dones) * packet_period_;
    else
        since_ = now;
    // In every state other than burst PerTx, since_ becomes now, so each read covers only the time
    // since the previous one.
    return 0;
}

}  // namespace sim::nwp

extern "C" {

// The SDK struct's fields map onto per_transmit()'s arguments. The other fields of
// rsi_ble_per_transmit_t are not read.
int32_t rsi_ble_per_transmit(rsi_ble_per_transmit_t* tx) {
    if (!tx) return BleTestMode::kInvalidParameter;
    if (auto injected = BleTestMode::current().fault(BleTestCall::PerTransmit)) return *injected;
    return BleTestMode::current().per_transmit(tx->transmit_enable, tx->tx_chnl_num, tx->phy_rate,
                                               tx->transmit_mode, tx->inter_pkt_gap);
}

int32_t rsi_ble_per_receive(rsi_ble_per_receive_t* rx) {
    if (!rx) return BleTestMode::kInvalidParameter;
    if (auto injected = BleTestMode::current().fault(BleTestCall::PerReceive)) return *injected;
    return BleTestMode::current().per_receive(rx->receive_enable, rx->rx_chnl_num, rx->phy_rate);
}

// The whole struct is zeroed before per_stats() fills four fields, so every other counter reads 0.
int32_t rsi_bt_per_stats(uint8_t cmd_type, rsi_bt_per_stats_t* per_stats) {
    if (!per_stats || cmd_type != RSI_BT_PER_STATS_CMD_ID) return BleTestMode::kInvalidParameter;
    if (auto injected = BleTestMode::current().fault(BleTestCall::PerStats)) return *injected;
    *per_stats = {};
    return BleTestMode::current().per_stats(per_stats->tx_dones, per_stats->crc_pass_cnt,
                                            per_stats->crc_fail_cnt, per_stats->rssi);
}

// name_len is capped at sizeof(name) − 1, so after zeroing the buffer always ends in a 0 byte. A
// 60-character name gives 49 bytes.
int32_t rsi_bt_get_local_name(rsi_bt_resp_get_local_name_t* response) {
    if (!response) return BleTestMode::kInvalidParameter;
    if (auto injected = BleTestMode::current().fault(BleTestCall::LocalName)) return *injected;
    const std::string& name = sim::nwp::BleRadio::current().gap_name();
    *response = {};
    response->name_len = static_cast<uint8_t>(std::min<size_t>(name.size(), sizeof(response->name) - 1));
    std::memcpy(response->name, name.data(), response->name_len);
    return 0;
}

// Here the fault check comes before the booted check. operation_mode and band are ignored, and any
// region code up to SL_WIFI_REGION_WORLD_DOMAIN is accepted.
sl_status_t sl_si91x_set_device_region(uint8_t operation_mode, uint8_t band,
                                       sl_wifi_region_code_t region_code) {
    (void)operation_mode;
    (void)band;
    if (auto injected = BleTestMode::current().fault(BleTestCall::Region))
        return static_cast<sl_status_t>(*injected);
    if (!sim::nwp::WifiRadio::current().booted()) return SL_STATUS_NOT_INITIALIZED;
    return region_code <= SL_WIFI_REGION_WORLD_DOMAIN ? SL_STATUS_OK : SL_STATUS_INVALID_PARAMETER;
}

// Only reports a status and changes no radio state, so Wi-Fi still counts as booted afterwards.
sl_status_t sl_si91x_disable_radio(void) {
    if (auto injected = BleTestMode::current().fault(BleTestCall::DisableRadio))
        return static_cast<sl_status_t>(*injected);
    return sim::nwp::WifiRadio::current().booted() ? SL_STATUS_OK : SL_STATUS_NOT_INITIALIZED;
}

}  // extern "C"
