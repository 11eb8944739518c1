/*
 * Tracks a lab's signal generator and the device's own test emissions over simulated time. The
 * generator is modelled as a fixed packet rate starting when it is switched on, so `receive`
 * computes counts for any window from cumulative formulas instead of stored events. Emissions form
 * a history in which only the last can still be open.
 */
#include "sim/world/lab.h"

#include <cmath>

#include "sim/simulation.h"

namespace sim::world {
namespace {
// Labs form a stack: each remembers the one current before it, so they must be destroyed in
// reverse order of construction.
Lab* g_current = nullptr;
}  // namespace

Lab::Lab() : previous_(g_current) {
    g_current = this;
}

Lab::~Lab() {
    g_current = previous_;
}

Lab* Lab::current() {
    return g_current;
}

void Lab::generator_on(GeneratorSettings settings) {
    generator_ = settings;
    // Without a running simulation the generator counts from time 0.
    generator_start_ = Simulation::instance() ? sim::now() : 0;
}

void Lab::generator_off() {
    generator_.reset();
}

uint64_t Lab::packets_before(Time t) const {
    if (t <= generator_start_) return 0;
    // Packet k leaves at start + k / rate: those before t are ceil((t - start) * rate).
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(t - generator_start_) * generator_->packets_per_second;
    const unsigned __int128 second = static_cast<unsigned __int128>(seconds(1));
    return static_cast<uint64_t>((scaled + second - 1) / second);
}

uint64_t Lab::bad_before(uint64_t packets) const {
    // Cumulative bad packets as a floor, so a window's count is the difference of two calls. The
    // epsilon keeps 100 × 0.29 (28.999…996) at 29.
    return static_cast<uint64_t>(std::floor(static_cast<double>(packets) * generator_->error_rate + 1e-9));
}

Reception Lab::receive(uint8_t channel, Time from, Time to, Radio radio) const {
    Reception reception;
    if (!generator_ || generator_->radio != radio || generator_->channel != channel || to <= from)
        return reception;
    const uint64_t first = packets_before(from), last = packets_before(to);
    const uint64_t bad = bad_before(last) - bad_before(first);
    reception.crc_fail = static_cast<uint32_t>(bad);
    reception.crc_pass = static_cast<uint32_t>(last - first - bad);
    // RSSI is reported only when at least one packet fell in the window.
    if (last > first) reception.rssi_dbm = generator_->rssi_dbm;
    return reception;
}

void Lab::emission_started(const Emission& emission, Time airtime) {
    // Starting a new emission closes any open one, so only the last emission can be open.
    emission_stopped();
    emissions_.push_back(emission);
    emissions_.back().start = Simulation::instance() ? sim::now() : 0;
    emissions_.back().end.reset();
    airtime_ = airtime;
}

void Lab::emission_stopped() {
    if (emissions_.empty() || emissions_.back().end) return;
    Emission& emission = emissions_.back();
    emission.end = sim::now();
    // Wi-Fi bursts and LE test packets are packets; the other Wi-Fi modes are a continuous signal.
    if ((emission.radio == Radio::Ble || emission.mode == 0) && airtime_ > 0)
        emission.packets = (*emission.end - emission.start) / airtime_;
}

const Emission* Lab::on_air() const {
    return !emissions_.empty() && !emissions_.back().end ? &emissions_.back() : nullptr;
}

}  // namespace sim::world
