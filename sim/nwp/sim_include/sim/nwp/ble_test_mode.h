// The simulated network processor's LE test modes: the transmitter is seen by the lab's analyser, the
// receiver counts the good packets of the lab's signal generator on its channel.
#pragma once

#include <map>
#include <optional>

#include "sim/nwp/nwp.h"
#include "sim/time.h"

namespace sim::nwp {

enum class BleTestCall { Tx, Rx, End, PerTransmit, PerReceive, PerStats, Region, DisableRadio, LocalName };

class BleTestMode {
  public:
    // Status of a command refused: another test runs, or none does.
    static constexpr int32_t kCommandDisallowed = 0x4E0C;
    static constexpr int32_t kInvalidParameter = 0x4E12;

    static BleTestMode& current();
    enum class State { Idle, Tx, Rx, PerTx, PerRx };

    int32_t tx(uint8_t channel, uint8_t phy, uint8_t length, uint8_t pattern);
    int32_t rx(uint8_t channel, uint8_t phy);
    int32_t end(uint16_t& packets);
    // Packet-error-rate tests: `enable` 1 starts, 0 stops.
    int32_t per_transmit(bool enable, uint8_t channel, uint8_t phy, uint8_t mode, uint8_t gap);
    int32_t per_receive(bool enable, uint8_t channel, uint8_t phy);
    // Counters since the previous read.
    int32_t per_stats(uint16_t& tx_dones, uint16_t& crc_pass, uint16_t& crc_fail, int8_t& rssi);
    std::optional<int32_t> fault(BleTestCall call);

    // --- for tests ---
    void fail(BleTestCall call, Fault fault) { faults_.fail(call, fault); }
    State state() const { return state_; }
    uint8_t channel() const { return channel_; }
    uint8_t phy() const { return phy_; }

  private:
    State state_ = State::Idle;
    uint8_t channel_ = 0, phy_ = 0;
    Time since_ = 0;
    Time packet_period_ = 0;  // PER transmitter in burst mode
    FaultPlans<BleTestCall> faults_;
};

}  // namespace sim::nwp
