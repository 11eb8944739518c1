// The world's IPv4 node reached by the host through the whole chain, in virtual time: the host's frames go
// over the link to the firmware, out of the radio to the access point and onto the wired segment; the
// node's answers come back the same way. The host here is a small hand-written IPv4 client.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "captures.h"
#include "device.h"
#include "orvo/core/record.h"
#include "sim/host/wifi_data.h"
#include "sim/host/wifi_messages.h"
#include "sim/nwp/wifi.h"
#include "sim/world/world.h"

namespace wifi = sim::host::wifi;
namespace world = sim::world;
using world::Bytes;
using world::TcpSegment;

namespace {

// A pcap file as written: its link type and records (virtual time in nanoseconds, bytes).
struct Capture {
    uint32_t linktype = 0;
    std::vector<std::pair<sim::Time, Bytes>> records;
};
std::optional<Capture> read_capture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        uint32_t value;
        std::memcpy(&value, &file[at], 4);
        return value;
    };
    if (file.size() < 24 || u32(0) != 0xA1B23C4D || file[4] != 2 || file[6] != 4) return std::nullopt;
    Capture capture;
    capture.linktype = u32(20);
    for (size_t at = 24; at < file.size();) {
        if (at + 16 > file.size()) return std::nullopt;
        const uint32_t kept = u32(at + 8), original = u32(at + 12);
        if (kept != original || at + 16 + kept > file.size() || u32(at + 4) >= 1000000000u)
            return std::nullopt;
        capture.records.push_back(
            {u32(at) * sim::kSecond + u32(at + 4), Bytes(file.begin() + static_cast<long>(at + 16),
                                                         file.begin() + static_cast<long>(at + 16 + kept))});
        at += 16 + kept;
    }
    return capture;
}

bool holds(const Capture& capture, const Bytes& frame) {
    return std::any_of(capture.records.begin(), capture.records.end(),
                       [&](const auto& record) { return record.second == frame; });
}

const world::Ipv4Address kHostIp{192, 0, 2, 77};
const world::Ipv4Address kServerIp{192, 0, 2, 10};
constexpr uint16_t kHostPort = 40000;
bool wifi_record_ready = false;

class WorldNodeTest : public test::DeviceTest {
  protected:
    void SetUp() override {
        auto& lab = air.add_access_point("Lab", world::Security::Wpa2, "lab-passphrase", 6, -40);
        server = &air.add_ipv4_node(lab, {"server", std::nullopt, kServerIp});
        boot_with_thread([] {
            orvo_record_open("wifi");
            wifi_record_ready = true;
        });
        link().on_frame = [this](const sim::host::Frame& frame) {
            if (frame.channel == wifi::kChannel) {
                if (auto response = wifi::decode_response(frame)) responses.push_back(*response);
                return true;
            }
            if (frame.channel != wifi::kDataChannel) return false;
            pieces.push_back(frame.data.size());
            if (auto whole = joiner.add(frame.data)) frames.push_back(*whole);
            return true;
        };
    }

    // Host side: the link is up and the device has joined "Lab".
    void join() {
        ASSERT_TRUE(link_up());
        ASSERT_TRUE(sim::wait_until([] { return wifi_record_ready; }, sim::seconds(5)));
        const auto request =
            wifi::encode_connect("Lab", "lab-passphrase", static_cast<uint8_t>(wifi::Security::Wpa2));
        link().send(wifi::kChannel, request.data(), request.size());
        ASSERT_TRUE(sim::wait_until(
            [&] {
                return std::any_of(responses.begin(), responses.end(), [](const wifi::Response& r) {
                    return r.type == static_cast<uint8_t>(wifi::Request::Connect);
                });
            },
            sim::seconds(30)));
        for (const auto& r : responses) {
            if (r.type == static_cast<uint8_t>(wifi::Request::Connect)) {
                ASSERT_EQ(r.status, 0);
            }
        }
        device = to_world(sim::nwp::WifiRadio::current().mac());
    }

    static world::MacAddress to_world(const sl_mac_address_t& mac) {
        world::MacAddress out{};
        std::copy(mac.octet, mac.octet + 6, out.begin());
        return out;
    }

    void send_frame(const Bytes& frame) { link().send(wifi::kDataChannel, frame.data(), frame.size()); }

    // The next whole frame from the device that `match` accepts (earlier ones are dropped).
    std::optional<Bytes> next_frame(const std::function<bool(const Bytes&)>& match,
                                    sim::Time timeout = sim::seconds(2)) {
        std::optional<Bytes> found;
        sim::wait_until(
            [&] {
                while (!frames.empty()) {
                    Bytes frame = std::move(frames.front());
                    frames.erase(frames.begin());
                    if (match(frame)) {
                        found = std::move(frame);
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }

    // Resolves the server's address as the host's IP stack would; the answer comes padded to 60 bytes.
    void resolve_server() {
        send_frame(world::arp_request(device, kHostIp, kServerIp));
        // The host hears its own broadcast back from the access point first: it waits for the server.
        const auto reply = next_frame([this](const Bytes& f) {
            return world::EthernetView(f).ethertype() == world::kEthertypeArp &&
                   world::EthernetView(f).source() == server->mac();
        });
        ASSERT_TRUE(reply);
        Bytes expected = world::arp_reply(server->mac(), kServerIp, device, kHostIp);
        expected.resize(60, 0);
        EXPECT_EQ(*reply, expected);
    }

    void send_tcp(uint16_t to_port, uint32_t sequence, uint32_t ack, uint8_t flags, const Bytes& data = {},
                  std::optional<uint16_t> mss = std::nullopt, uint16_t window = 65535) {
        const TcpSegment segment{kHostPort, to_port, sequence, ack, flags, window, mss, data};
        send_frame(world::ethernet_frame(server->mac(), device, world::kEthertypeIpv4,
                                         world::ipv4_packet(kHostIp, kServerIp, world::kIpv4Tcp, 64, 1,
                                                            segment.encode(kHostIp, kServerIp))));
    }

    std::optional<TcpSegment> next_tcp(sim::Time timeout = sim::seconds(2)) {
        std::optional<TcpSegment> segment;
        next_frame(
            [&](const Bytes& frame) {
                const auto ip = world::Ipv4View::parse(frame);
                if (!ip || ip->protocol != world::kIpv4Tcp || ip->source != kServerIp) return false;
                segment = TcpSegment::parse(ip->source, ip->destination, ip->payload);
                return segment.has_value();
            },
            timeout);
        return segment;
    }

    // Sends `request` on a new connection to `port` and returns all the server sent until it closed
    // (or, for a server that stays open, until `expected` bytes came). The host says it takes segments of
    // 1460 bytes, and closes its window while it sends: the server holds its answer back and then sends
    // full segments, whose frames reach the host split over two link frames.
    Bytes exchange(uint16_t port, const Bytes& request, size_t expected = SIZE_MAX) {
        send_tcp(port, 100, 0, world::kTcpSyn, {}, 1460);
        const auto syn_ack = next_tcp();
        EXPECT_TRUE(syn_ack);
        if (!syn_ack) return {};
        EXPECT_EQ(syn_ack->flags, world::kTcpSyn | world::kTcpAck);
        uint32_t receive_next = syn_ack->sequence + 1;
        send_tcp(port, 101, receive_next, world::kTcpAck);
        // The host's own frames are at most 1019 bytes: 965 bytes of data a segment.
        constexpr size_t kHostSegment = 1019 - 14 - 20 - 20;
        uint32_t sequence = 101;
        for (size_t at = 0; at < request.size(); at += kHostSegment) {
            const size_t size = std::min(kHostSegment, request.size() - at);
            send_tcp(port, sequence, receive_next, world::kTcpAck,
                     Bytes(request.begin() + static_cast<long>(at),
                           request.begin() + static_cast<long>(at + size)),
                     std::nullopt, 0);
            sequence += static_cast<uint32_t>(size);
        }
        // Nothing may come while the window is closed (but the acknowledgements of the data).
        sim::wait(sim::ms(100));
        for (const Bytes& frame : frames) {
            const auto ip = world::Ipv4View::parse(frame);
            const auto segment =
                ip ? TcpSegment::parse(ip->source, ip->destination, ip->payload) : std::nullopt;
            EXPECT_TRUE(!segment || segment->data.empty()) << "the server sent into a closed window";
        }
        send_tcp(port, sequence, receive_next, world::kTcpAck);
        Bytes answer;
        bool server_closed = false, host_closed = false;
        while (!server_closed) {
            const auto segment = next_tcp();
            if (!segment) break;
            if (segment->sequence != receive_next) continue;  // a repeat
            answer.insert(answer.end(), segment->data.begin(), segment->data.end());
            receive_next += static_cast<uint32_t>(segment->data.size());
            server_closed = segment->flags & world::kTcpFin;
            if (server_closed) ++receive_next;
            // Once it has all it waited for, the host closes its side.
            const bool host_closes = !host_closed && (server_closed || answer.size() >= expected);
            send_tcp(port, sequence, receive_next, world::kTcpAck | (host_closes ? world::kTcpFin : 0));
            if (host_closes) {
                ++sequence;
                host_closed = true;  // then wait for the server's FIN
            }
        }
        EXPECT_TRUE(server_closed) << "the server did not close";
        return answer;
    }

    world::World air;
    world::Ipv4Node* server = nullptr;
    world::MacAddress device{};
    std::vector<wifi::Response> responses;
    wifi::FrameJoiner joiner;
    std::vector<size_t> pieces;  // sizes of the channel-2 link frames, in order
    std::vector<Bytes> frames;   // whole frames, joined
};

TEST_F(WorldNodeTest, TheHostPingsTheWiredServerThroughTheDevice) {
    as_host([&] {
        join();
        resolve_server();
        // A ping with the most data a host frame holds.
        Bytes data(1019 - 14 - 20 - 8);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i);
        for (uint16_t sequence = 1; sequence <= 3; ++sequence) {
            send_frame(
                world::icmp_echo(device, server->mac(), kHostIp, kServerIp, true, 0x4242, sequence, data));
            const auto reply = next_frame([](const Bytes& f) {
                const auto ip = world::Ipv4View::parse(f);
                return ip && ip->protocol == world::kIpv4Icmp;
            });
            ASSERT_TRUE(reply) << "no answer to ping " << sequence;
            const Bytes expected =
                world::icmp_echo(server->mac(), device, kServerIp, kHostIp, false, 0x4242, sequence, data);
            // The server numbers its packets itself: compare all but the IP identification and checksum.
            ASSERT_EQ(reply->size(), expected.size());
            Bytes masked = *reply, masked_expected = expected;
            for (size_t at : {18u, 19u, 24u, 25u})
                masked[at] = masked_expected[at] = 0;
            EXPECT_EQ(masked, masked_expected);
            ASSERT_TRUE(world::Ipv4View::parse(*reply));
        }
    });
    EXPECT_EQ(server->echoes_answered(), 3u);
}

TEST_F(WorldNodeTest, TcpCarriesDataBothWaysAndFullFramesReachTheHostInTwoPieces) {
    as_host([&] {
        join();
        resolve_server();
        Bytes data(5000);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 13 + i / 256);
        const size_t before = pieces.size();
        EXPECT_EQ(exchange(world::Ipv4Node::kEchoPort, data, data.size()), data);
        // Full-size segments (1460 bytes, frames of 1514) came as 1019 + 495.
        const std::vector<size_t> seen(pieces.begin() + static_cast<long>(before), pieces.end());
        const size_t split[] = {1019, 495};
        EXPECT_NE(std::search(seen.begin(), seen.end(), std::begin(split), std::end(split)), seen.end());

        const std::string request = "GET / HTTP/1.0\r\nHost: 192.0.2.10\r\n\r\n";
        const Bytes page = exchange(world::Ipv4Node::kHttpPort, Bytes(request.begin(), request.end()));
        const std::string text(page.begin(), page.end());
        EXPECT_EQ(text.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << text;
        EXPECT_NE(text.find(server->page()), std::string::npos) << text;
        sim::wait(sim::ms(50));
    });
    EXPECT_EQ(server->tcp()->accepted(), 2u);
    EXPECT_EQ(server->tcp()->open_connections(), 0u) << "a connection was not closed on both sides";
}

TEST_F(WorldNodeTest, CapturesHoldWhatCrossedTheAirTheWireAndTheLinkByteForByte) {
    const std::string dir = testing::TempDir() + "/world_node_capture";
    std::filesystem::remove_all(dir);
    std::string why;
    auto captures = sim::app::Captures::start(dir, air, link(), why);
    ASSERT_TRUE(captures) << why;
    Bytes sent_request, big;
    sim::Time big_sent_at = 0;
    as_host([&] {
        join();
        sent_request = world::arp_request(device, kHostIp, kServerIp);
        resolve_server();
        // A full-size IPv4 frame from the server to the host.
        Bytes payload(1480);
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<uint8_t>(i * 5 + 1);
        big = world::ethernet_frame(device, server->mac(), world::kEthertypeIpv4,
                                    world::ipv4_packet(kServerIp, kHostIp, 17, 64, 9, payload));
        big_sent_at = sim::now();
        server->send(big);
        ASSERT_TRUE(next_frame([&](const Bytes& f) { return f == big; }));
    });
    captures.reset();
    ASSERT_EQ(big.size(), 1514u);
    const Bytes reply = world::arp_reply(server->mac(), kServerIp, device, kHostIp);
    ASSERT_EQ(reply.size(), 42u);

    // The air and the wire carry the frames as they are: 42-byte ARP, the 1514-byte frame whole.
    for (const char* file : {"air-Lab.pcap", "wired-Lab.pcap"}) {
        const auto capture = read_capture(dir + "/" + file);
        ASSERT_TRUE(capture) << file << " is not a well-formed capture";
        EXPECT_EQ(capture->linktype, 1u) << file;
        EXPECT_TRUE(holds(*capture, sent_request)) << file;
        EXPECT_TRUE(holds(*capture, reply)) << file;
        EXPECT_TRUE(holds(*capture, big)) << file;
        for (size_t i = 1; i < capture->records.size(); ++i)
            EXPECT_LE(capture->records[i - 1].first, capture->records[i].first) << file << ": time goes back";
    }
    // Records are stamped with virtual time: the server's frame is on the wire the instant it sends it.
    const auto wired = read_capture(dir + "/wired-Lab.pcap");
    const auto on_wire = std::find_if(wired->records.begin(), wired->records.end(),
                                      [&](const auto& r) { return r.second == big; });
    ASSERT_NE(on_wire, wired->records.end());
    EXPECT_EQ(on_wire->first, big_sent_at);

    // The link: one direction byte, then the 1024-byte frame; the reply padded to 60 bytes, the big frame
    // split 1019 + 495.
    const auto channel2 = read_capture(dir + "/link-ch2.pcap");
    ASSERT_TRUE(channel2);
    EXPECT_EQ(channel2->linktype, 147u);
    std::vector<std::pair<uint8_t, Bytes>> data;  // direction, data
    for (const auto& [at, record] : channel2->records) {
        ASSERT_EQ(record.size(), 1025u);
        EXPECT_EQ(record[1], 2);
        const size_t size = record[2] | record[3] << 8;
        ASSERT_LE(size, 1019u);
        const std::optional<sim::host::Frame> decoded = sim::host::decode_frame([&] {
            sim::host::FrameBytes bytes;
            std::copy(record.begin() + 1, record.end(), bytes.begin());
            return bytes;
        }());
        EXPECT_TRUE(decoded) << "a captured frame whose check does not hold";
        data.push_back({record[0], Bytes(record.begin() + 4, record.begin() + 4 + static_cast<long>(size))});
    }
    Bytes padded = reply;
    padded.resize(60, 0);
    const Bytes first(big.begin(), big.begin() + 1019), rest(big.begin() + 1019, big.end());
    const std::vector<std::pair<uint8_t, Bytes>> expected{
        {0, sent_request}, {1, padded}, {1, first}, {1, rest}};
    for (const auto& item : expected)
        EXPECT_NE(std::find(data.begin(), data.end(), item), data.end())
            << "missing on the link: " << item.second.size() << " bytes, direction " << int(item.first);
    const auto split = std::search(data.begin(), data.end(), expected.begin() + 2, expected.end());
    EXPECT_NE(split, data.end()) << "the two pieces of the big frame are not consecutive";
    // Other channels have files of their own (the Wifi requests and answers).
    const auto channel1 = read_capture(dir + "/link-ch1.pcap");
    ASSERT_TRUE(channel1);
    EXPECT_FALSE(channel1->records.empty());
    for (const auto& [at, record] : channel1->records)
        EXPECT_EQ(record[1], 1);
}

}  // namespace
