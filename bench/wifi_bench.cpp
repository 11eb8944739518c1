// IPv4 traffic from the wired side of an access point to the host: an IPv4 node on the access point's segment
// offers a stream of frames to the station faster than the host link can carry them, and the benchmark
// reports what reaches the host on the Wi-Fi data channel per virtual second against the link's limit, the
// frames lost on the way and the host CPU time the simulation spends per virtual second.
//
// Each frame size boots its own chip in a child process (the firmware's state is global); the child sends its
// figures back through a pipe.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "chip.h"
#include "measure_in_child.h"
#include "host_link_figures.h"
#include "main.h"
#include "sim/host/link.h"
#include "sim/host/wifi_messages.h"
#include "sim/nwp/nwp.h"
#include "sim/nwp/wifi.h"
#include "sim/world/world.h"

namespace {

using bench::cpu_seconds;
using bench::kWireFramesPerSecond;

namespace world = sim::world;
namespace wifi = sim::host::wifi;

constexpr sim::Time kWarmUp = sim::ms(300);  // the stream fills the queues before the window opens
constexpr sim::Time kMeasured = sim::seconds(2);
// The node offers this many times what the link can carry.
constexpr double kOverload = 2.0;
constexpr size_t kIpv4Header = 20;
constexpr size_t kUdpHeader = 8;
constexpr size_t kSequenceOffset = world::kEthernetHeader + kIpv4Header + kUdpHeader;

struct Result {
    char error[160];
    double cpu_seconds;
    uint64_t offered;        // frames the node sent in the window
    uint64_t frames;         // whole frames the host received in the window
    uint64_t bytes;          // their bytes
    uint64_t link_frames;    // link frames on the data channel in the window
    uint64_t radio_dropped;  // frames the network processor had no room for, in the window
    uint64_t sequence_gaps;  // frames missing between those the host received
    uint64_t corrupt;        // frames that arrived altered
};

size_t link_frames_per(size_t size) {
    return (size + sim::host::kFramePayload - 1) / sim::host::kFramePayload;
}

// A UDP datagram in IPv4 from `node` to the station, `size` bytes in all with the Ethernet header; its data
// starts with `sequence`.
world::Bytes ipv4_frame(const world::MacAddress& to, const world::Ipv4Node& node, size_t size,
                        uint32_t sequence) {
    world::Bytes packet(size - world::kEthernetHeader, 0);
    const size_t total = packet.size();
    packet[0] = 0x45;  // version 4, 20-byte header
    packet[2] = static_cast<uint8_t>(total >> 8);
    packet[3] = static_cast<uint8_t>(total);
    packet[8] = 64;  // time to live
    packet[9] = 17;  // UDP
    const world::Ipv4Address source = node.address().value();
    const world::Ipv4Address destination{192, 168, 7, 20};
    std::memcpy(&packet[12], source.data(), 4);
    std::memcpy(&packet[16], destination.data(), 4);
    const uint16_t check = world::internet_checksum(packet.data(), kIpv4Header);
    packet[10] = static_cast<uint8_t>(check >> 8);
    packet[11] = static_cast<uint8_t>(check);
    uint8_t* udp = &packet[kIpv4Header];
    const size_t udp_length = total - kIpv4Header;
    udp[0] = 0xC0, udp[1] = 0x00, udp[2] = 0x23, udp[3] = 0x28;  // ports 49152 to 9000
    udp[4] = static_cast<uint8_t>(udp_length >> 8);
    udp[5] = static_cast<uint8_t>(udp_length);  // no checksum (0), as IPv4 allows
    uint8_t* data = udp + kUdpHeader;
    std::memcpy(data, &sequence, sizeof sequence);
    for (size_t i = sizeof sequence; i < udp_length - kUdpHeader; ++i)
        data[i] = static_cast<uint8_t>(sequence + i);
    return world::ethernet_frame(to, node.mac(), world::kEthertypeIpv4, packet);
}

// Sends `message` on the Wifi channel and waits for the response to it (reports in between are skipped).
std::optional<wifi::Response> request(sim::Simulation& sim, sim::host::Link& link,
                                      const std::vector<uint8_t>& message) {
    link.send(wifi::kChannel, message.data(), message.size());
    std::optional<wifi::Response> response;
    sim.wait_until(
        [&] {
            auto& inbox = link.inbox(wifi::kChannel);
            while (!response && !inbox.empty()) {
                auto decoded = wifi::decode_response(inbox.front());
                inbox.pop_front();
                if (decoded && decoded->type == message[0]) response = decoded;
            }
            return response.has_value();
        },
        sim::seconds(30));
    return response;
}

Result measure(size_t size) {
    Result result{};
    auto fail = [&](const std::string& why) {
        snprintf(result.error, sizeof result.error, "%s", why.c_str());
        return result;
    };

    world::World world;
    auto& ap = world.add_access_point("Bench", world::Security::Wpa2, "wired-stream", 1, -40);
    auto& node = world.add_ipv4_node(ap, {"wired", std::nullopt, world::Ipv4Address{192, 168, 7, 1}});

    test::Chip chip([] { tavibox_firmware_main(); });
    sim::host::Link link(chip.soc);
    auto& log_uart = chip.soc.peer(sim::soc::UartPort::UlpUart);
    log_uart.keep_received(false);
    sim::Simulation& sim = chip.sim;

    if (!sim.wait_until([&] { return link.in_sync(); }, sim::seconds(5)))
        return fail("the link never synced");
    const auto init = request(sim, link, wifi::encode_request(wifi::Request::Init));
    if (!init || init->status != uint8_t(wifi::Status::Ok)) return fail("Init failed");
    world::MacAddress station{};
    std::copy(init->mac.begin(), init->mac.end(), station.begin());
    const auto connect = request(sim, link, wifi::encode_connect("Bench", "wired-stream", 2));
    if (!connect || connect->status != uint8_t(wifi::Status::Ok))
        return fail(std::string("Connect: ") + (connect ? wifi::status_name(connect->status) : "no answer"));

    // The host takes every data frame as it arrives, putting 1019-byte pieces back together.
    uint64_t frames = 0, bytes = 0, link_frames = 0, gaps = 0, corrupt = 0;
    size_t missing = 0;  // bytes still to come of the frame being put together
    uint32_t expected = 0;
    link.on_frame = [&](const sim::host::Frame& frame) {
        if (frame.channel != wifi::kDataChannel) return false;
        ++link_frames;
        if (missing == 0) {
            uint32_t sequence = 0;
            if (frame.data.size() < kSequenceOffset + sizeof sequence ||
                !std::equal(station.begin(), station.end(), frame.data.begin())) {
                ++corrupt;
                return true;
            }
            std::memcpy(&sequence, &frame.data[kSequenceOffset], sizeof sequence);
            if (sequence < expected)
                ++corrupt;
            else
                gaps += sequence - expected;
            expected = sequence + 1;
            missing = size;
        }
        if (frame.data.size() > missing) {
            ++corrupt;
            missing = 0;
            return true;
        }
        missing -= frame.data.size();
        if (missing == 0) {
            ++frames;
            bytes += size;
        }
        return true;
    };

    // The node's stream: evenly spaced frames at the offered rate.
    const double offered_per_second = kOverload * kWireFramesPerSecond / link_frames_per(size);
    const sim::Time spacing = static_cast<sim::Time>(1e9 / offered_per_second);
    uint64_t offered = 0;
    std::function<void()> send_next = [&] {
        node.send(ipv4_frame(station, node, size, static_cast<uint32_t>(offered)));
        ++offered;
        sim.after(spacing, send_next);
    };
    sim.after(0, send_next);
    sim.run_for(kWarmUp);

    sim::nwp::WifiRadio& radio = sim::nwp::WifiRadio::current();
    const uint64_t offered_before = offered, frames_before = frames, bytes_before = bytes;
    const uint64_t link_before = link_frames, dropped_before = radio.rx_dropped(), gaps_before = gaps;
    const double cpu_before = cpu_seconds();
    sim.run_for(kMeasured);
    result.cpu_seconds = cpu_seconds() - cpu_before;
    if (sim.halted()) return fail("the chip halted: " + sim.halt_reason());

    result.offered = offered - offered_before;
    result.frames = frames - frames_before;
    result.bytes = bytes - bytes_before;
    result.link_frames = link_frames - link_before;
    result.radio_dropped = radio.rx_dropped() - dropped_before;
    result.sequence_gaps = gaps - gaps_before;
    result.corrupt = corrupt;
    return result;
}

void BM_WiredIpv4ToHost(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const auto measured = bench::measure_in_child<Result>(state, "wifi", [&] { return measure(size); });
    if (!measured) return;
    const Result& result = *measured;

    for (auto _ : state)
        state.SetIterationTime(result.cpu_seconds);  // host CPU time of the measured window

    const double seconds = static_cast<double>(kMeasured) / sim::kSecond;
    const double limit_frames = kWireFramesPerSecond / link_frames_per(size);
    state.counters["offered/s"] = result.offered / seconds;
    state.counters["frames/s"] = result.frames / seconds;
    state.counters["bytes/s"] = result.bytes / seconds;
    state.counters["limit_frames/s"] = limit_frames;
    state.counters["of_limit_%"] = 100.0 * result.frames / seconds / limit_frames;
    state.counters["of_payload_limit_%"] =
        100.0 * result.bytes / seconds / (kWireFramesPerSecond * sim::host::kFramePayload);
    state.counters["link_frames/s"] = result.link_frames / seconds;
    state.counters["cpu_s/virtual_s"] = result.cpu_seconds / seconds;
    state.counters["radio_dropped"] = static_cast<double>(result.radio_dropped);
    state.counters["lost"] = static_cast<double>(result.sequence_gaps);
    state.counters["corrupt"] = static_cast<double>(result.corrupt);
}

BENCHMARK(BM_WiredIpv4ToHost)
    ->ArgName("frame_bytes")
    ->Arg(60)
    ->Arg(590)
    ->Arg(1514)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
