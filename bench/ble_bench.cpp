// Bluetooth LE end to end: the host's values notified to a phone, and a phone's writes answered after the
// host's acknowledgement, on a connection of MTU 247 and data length 251 on the 2M PHY. Each figure is per
// virtual second and printed beside two limits: what the air carries at the negotiated interval, PHY and
// data length, and what the host link (1024-byte frames at 11.25 Mbaud) carries.
//
// Each measurement boots its own chip in a child process (the firmware's state is global).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "chip.h"
#include "host_link_figures.h"
#include "main.h"
#include "measure_in_child.h"
#include "sim/host/ble_messages.h"
#include "sim/host/link.h"
#include "sim/world/ble.h"

namespace {

using bench::cpu_seconds;
namespace ble = sim::host::ble;
namespace world = sim::world;
using Bytes = std::vector<uint8_t>;

constexpr sim::Time kMeasured = sim::seconds(5);
// HM10 Tx notifies values of up to 100 bytes; a pack of four of them keeps the frame under 500 bytes.
constexpr size_t kNotifiedValue = 100;
constexpr size_t kValuesPerUpdate = 4;
// Uart Rx takes writes of up to 237 bytes.
constexpr size_t kWrittenValue = 237;
constexpr size_t kAttHeader = 3;  // opcode and handle

const Bytes kHm10Uuid{0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                      0x00, 0x10, 0x00, 0x00, 0xE0, 0xFF, 0x00, 0x00};
const Bytes kNordicUuid{0x9E, 0xCA, 0xDC, 0x24, 0x0E, 0xE5, 0xA9, 0xE0,
                        0x93, 0xF3, 0xA3, 0xB5, 0x01, 0x00, 0x40, 0x6E};

struct Result {
    char error[160];
    double cpu_seconds;
    uint64_t operations;  // notifications received, or write round trips
    uint64_t payload_bytes;
    uint16_t interval_units, data_length, mtu;
    bool phy_2m;
    double air_seconds_per_pdu;     // one PDU of the measured kind and its acknowledgement on the air
    double air_seconds_per_answer;  // the write response, for round trips
};

enum class Kind { Notify, Write };

// Air time of one ATT PDU of `size` bytes on an idle link of the connection's shape, sent at an event.
double air_seconds(const world::BleLink& shape, size_t size) {
    world::BleLink idle;
    idle.interval_units = shape.interval_units;
    idle.phy_2m = shape.phy_2m;
    idle.data_length = shape.data_length;
    return static_cast<double>(idle.transmit(0, size)) / sim::kSecond;
}

Result measure(Kind kind) {
    Result result{};
    auto fail = [&](const std::string& why) {
        snprintf(result.error, sizeof result.error, "%s", why.c_str());
        return result;
    };
    test::Chip chip([] { tavibox_firmware_main(); });
    sim::host::Link link(chip.soc);
    chip.soc.peer(sim::soc::UartPort::UlpUart).keep_received(false);
    sim::Simulation& sim = chip.sim;
    ble::Client host(link);
    world::Phone phone;
    std::string error;
    uint64_t operations = 0, bytes = 0;
    sim::Time started = 0;

    sim.spawn("host", [&] {
        auto refuse = [&](const char* why) { error = why; };
        if (!sim.wait_until([&] { return link.in_sync(); }, sim::seconds(5))) return refuse("no link");
        if (!host.system(ble::Command::Init)) return refuse("no Init answer");
        auto uart = host.init(ble::Service::NordicUart, {{0, {0}}, {1, {0}}});
        auto hm10 =
            host.init(ble::Service::Hm10Uart, {{0, Bytes(kNotifiedValue, 0)}, {1, Bytes(kNotifiedValue, 0)}});
        if (!uart || !hm10 || uart->result != 1 || hm10->result != 1) return refuse("a service Init failed");
        if (!host.system(ble::Command::Enable)) return refuse("no Enable answer");
        world::BleConnectOptions options;
        options.mtu = 247;
        if (!phone.connect(options) || !phone.discover()) return refuse("the phone could not connect");
        // The device settles the data length and the PHY first.
        sim::wait(sim::seconds(2));
        host.unsolicited().clear();
        if (kind == Kind::Notify) {
            const auto* tx = phone.find(kHm10Uuid, 1);
            if (!tx || !phone.subscribe(*tx, false)) return refuse("no subscription");
            std::vector<ble::Entry> pack;
            for (size_t i = 0; i < kValuesPerUpdate; ++i)
                pack.emplace_back(1, Bytes(kNotifiedValue, static_cast<uint8_t>(i)));
            phone.received().clear();
            started = sim.now();
            while (sim.now() < started + kMeasured) {
                const auto answer = host.update(ble::Service::Hm10Uart, pack);
                if (!answer || answer->result != 1) return refuse("an Update was refused");
            }
            for (const auto& r : phone.received()) {
                if (r.time > started + kMeasured) break;
                ++operations;
                bytes += r.value.size();
            }
            return;
        }
        // Writes: the host acknowledges what the device passes on, the phone waits for each answer.
        sim.spawn("acknowledging host", [&] {
            while (true) {
                auto update = host.next_unsolicited(sim::seconds(1));
                if (!update) return;
                if (update->command == static_cast<uint8_t>(ble::ServiceCommand::Update))
                    host.acknowledge(*update);
            }
        });
        const auto* rx = phone.find(kNordicUuid, 0);
        if (!rx) return refuse("no Uart Rx");
        const Bytes value(kWrittenValue, 0x5A);
        started = sim.now();
        while (sim.now() < started + kMeasured) {
            if (!phone.write(rx->value_handle, value)) return refuse("a write was not answered");
            ++operations;
            bytes += value.size();
        }
    });
    const double cpu_before = cpu_seconds();
    sim.run_actors(sim.now() + sim::seconds(30));
    result.cpu_seconds = cpu_seconds() - cpu_before;
    if (sim.halted()) return fail("the chip halted: " + sim.halt_reason());
    if (!error.empty()) return fail(error);
    const world::BleLink* air =
        world::BleAir::peripheral() ? world::BleAir::peripheral()->ble_link() : nullptr;
    if (!air) return fail("no connection at the end");
    result.interval_units = air->interval_units;
    result.data_length = air->data_length;
    result.mtu = air->mtu;
    result.phy_2m = air->phy_2m;
    if (kind == Kind::Notify) {
        result.air_seconds_per_pdu = air_seconds(*air, kAttHeader + kNotifiedValue);
    } else {
        result.air_seconds_per_pdu = air_seconds(*air, kAttHeader + kWrittenValue);
        result.air_seconds_per_answer = air_seconds(*air, 1);
    }
    result.operations = operations;
    result.payload_bytes = bytes;
    return result;
}

void report(benchmark::State& state, const Result& result) {
    for (auto _ : state)
        state.SetIterationTime(result.cpu_seconds);
    const double seconds = static_cast<double>(kMeasured) / sim::kSecond;
    state.counters["interval_ms"] = result.interval_units * 1.25;
    state.counters["data_length"] = result.data_length;
    state.counters["mtu"] = result.mtu;
    state.counters["phy_2m"] = result.phy_2m;
    state.counters["cpu_s/virtual_s"] = result.cpu_seconds / seconds;
}

void BM_BleNotifyHostToPhone(benchmark::State& state) {
    const auto measured = bench::measure_in_child<Result>(state, "ble", [] { return measure(Kind::Notify); });
    if (!measured) return;
    const Result& r = *measured;
    report(state, r);
    const double seconds = static_cast<double>(kMeasured) / sim::kSecond;
    state.counters["notifications/virtual_s"] = r.operations / seconds;
    state.counters["payload_B/virtual_s"] = r.payload_bytes / seconds;
    // The air: notifications back to back, each with its acknowledgement; and one a connection event, which
    // is what a single notification buffer allows (the next value is handed over once the air is idle, so
    // it waits for the next event).
    state.counters["air_limit_B/s"] = kNotifiedValue / r.air_seconds_per_pdu;
    state.counters["one_per_event_limit_B/s"] = kNotifiedValue / (r.interval_units * 1.25e-3);
    // The link: one Update frame of four values a 1024-byte link frame, and its answer the other way.
    state.counters["link_limit_B/s"] = bench::kWireFramesPerSecond * kValuesPerUpdate * kNotifiedValue;
}

void BM_BleWriteRoundTrips(benchmark::State& state) {
    const auto measured = bench::measure_in_child<Result>(state, "ble", [] { return measure(Kind::Write); });
    if (!measured) return;
    const Result& r = *measured;
    report(state, r);
    const double seconds = static_cast<double>(kMeasured) / sim::kSecond;
    state.counters["round_trips/virtual_s"] = r.operations / seconds;
    state.counters["payload_B/virtual_s"] = r.payload_bytes / seconds;
    // The air: a request goes at a connection event, its answer at a later one at the earliest.
    const double interval = r.interval_units * 1.25e-3;
    state.counters["air_limit_round_trips/s"] =
        1.0 / std::max(interval, r.air_seconds_per_pdu + r.air_seconds_per_answer);
    // The link: the device's Update request to the host, then the host's acknowledgement back, in turn.
    state.counters["link_limit_round_trips/s"] = bench::kWireFramesPerSecond / 2;
}

BENCHMARK(BM_BleNotifyHostToPhone)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BleWriteRoundTrips)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
