// Radio lab equipment around the device: a signal generator that sends test packets on one Wi-Fi channel
// with a chosen error rate and signal strength, and a spectrum analyser that records what the device
// transmits. The lab of the device is the latest one constructed and not yet destroyed.
//
//   sim::world::Lab lab;
//   lab.generator_on({.channel = 6, .packets_per_second = 1000, .error_rate = 0.1, .rssi_dbm = -40});
//   ... the device counts 900 good and 100 bad packets a second on channel 6 ...
//   lab.emissions().back().channel   // what the analyser saw the device send
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/time.h"

namespace sim::world {

// The radio a signal belongs to: channels are Wi-Fi's 1 to 14 or Bluetooth LE's 0 to 39.
enum class Radio : uint8_t { Wifi, Ble };

struct GeneratorSettings {
    Radio radio = Radio::Wifi;
    uint8_t channel = 1;
    uint32_t packets_per_second = 1000;
    double error_rate = 0.0;  // share of packets sent with a bad checksum, 0 to 1
    int rssi_dbm = -50;       // as received at the device
};

// Packets a receiver tuned to a channel saw in an interval.
struct Reception {
    uint32_t crc_pass = 0;
    uint32_t crc_fail = 0;
    int rssi_dbm = 0;  // 0: nothing received
};

// One stretch of transmission by the device, as the analyser saw it.
struct Emission {
    Radio radio = Radio::Wifi;
    uint8_t channel = 0;
    uint32_t rate = 0;  // Wi-Fi: the processor's rate code; LE: the PHY code
    int power_dbm = 0;  // 127: the region's maximum
    uint8_t mode = 0;   // Wi-Fi: 0 burst, 1 continuous, 2-4 continuous wave; LE: the payload pattern
    uint16_t length = 0;
    Time start = 0;
    std::optional<Time> end;  // none while on the air
    uint64_t packets = 0;     // Wi-Fi bursts and LE tests: packets sent (counted when the emission ends)
};

class Lab {
  public:
    Lab();
    ~Lab();
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;
    static Lab* current();

    // --- signal generator ---
    void generator_on(GeneratorSettings settings);
    void generator_off();
    const std::optional<GeneratorSettings>& generator() const { return generator_; }
    // What a receiver on `channel` saw in [from, to). Packet k of the generator's run goes out at
    // k / packets_per_second; exactly error_rate of them are bad, spread evenly.
    Reception receive(uint8_t channel, Time from, Time to, Radio radio = Radio::Wifi) const;

    // --- spectrum analyser ---
    // The device starts or stops transmitting. `airtime` is one burst packet's time on the air with its gap.
    void emission_started(const Emission& emission, Time airtime);
    void emission_stopped();
    const std::vector<Emission>& emissions() const { return emissions_; }
    // The emission on the air now, if any.
    const Emission* on_air() const;

  private:
    uint64_t packets_before(Time t) const;
    uint64_t bad_before(uint64_t packets) const;

    std::optional<GeneratorSettings> generator_;
    Time generator_start_ = 0;
    std::vector<Emission> emissions_;
    Time airtime_ = 0;
    Lab* previous_;
};

}  // namespace sim::world
