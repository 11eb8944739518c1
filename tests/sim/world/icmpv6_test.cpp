// The wired peers against packets written out byte by byte (checksums worked out separately), so the
// packet builders cannot vouch for themselves.
#include <gtest/gtest.h>

#include "sim/simulation.h"
#include "sim/world/world.h"

using namespace sim::world;

namespace {

// fe80::a / 02:00:00:00:00:0a is the tester, fe80::b / 02:00:00:00:00:0b the node under test.
const Bytes kTesterMac{0x02, 0, 0, 0, 0, 0x0A};
const Bytes kNodeMac{0x02, 0, 0, 0, 0, 0x0B};
const Bytes kTesterIp{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A};
const Bytes kNodeIp{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0B};

// Appends the parts in the order given, so a frame can be written out field by field in wire
// order.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Builds the fixed 40-byte IPv6 header: 0x60 then three zero bytes (version 6, no traffic class or
// flow label), the payload length big-endian (12 gives 0x00 0x0C), next header 58 (ICMPv6), the
// hop limit, then the 16-byte source and destination.
Bytes ipv6_header(uint16_t payload, uint8_t hop_limit, const Bytes& source, const Bytes& destination) {
    return cat(
        {{0x60, 0, 0, 0, static_cast<uint8_t>(payload >> 8), static_cast<uint8_t>(payload), 58, hop_limit},
         source,
         destination});
}

// Echo request fe80::a -> fe80::b, id 0x1234, sequence 1, data "ping"; checksum 0x919c.
Bytes echo_request() {
    // Destination MAC comes before source, then EtherType 0x86DD. The payload of 12 is the 8-byte
    // ICMPv6 header (type, code, checksum, identifier, sequence) plus the 4 data bytes.
    return cat({kNodeMac,
                kTesterMac,
                {0x86, 0xDD},
                ipv6_header(12, 64, kTesterIp, kNodeIp),
                {128, 0, 0x91, 0x9C, 0x12, 0x34, 0x00, 0x01, 'p', 'i', 'n', 'g'}});
}
// The reply it must get: fe80::b -> fe80::a, type 129; checksum 0x909c.
Bytes echo_reply() {
    // Only the type and the address order change from the request. Swapping source and destination
    // leaves the pseudo-header sum unchanged, and raising the type by 1 in the high byte lowers
    // the checksum by 0x0100, so 0x919c becomes 0x909c.
    return cat({kTesterMac,
                kNodeMac,
                {0x86, 0xDD},
                ipv6_header(12, 64, kNodeIp, kTesterIp),
                {129, 0, 0x90, 0x9C, 0x12, 0x34, 0x00, 0x01, 'p', 'i', 'n', 'g'}});
}
// Neighbour solicitation for fe80::b from fe80::a to ff02::1:ff00:b, with the source link-layer address.
Bytes solicitation() {
    const Bytes group{0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xFF, 0, 0, 0x0B};
    // The frame goes to the multicast MAC of the group (33:33 plus the group's last four bytes).
    // The payload of 32 is the 8-byte header, the 16-byte target and an 8-byte option (type 1,
    // length 1 in 8-byte units, the sender's MAC). The hop limit is 255, as neighbour discovery
    // requires.
    return cat({{0x33, 0x33, 0xFF, 0, 0, 0x0B},
                kTesterMac,
                {0x86, 0xDD},
                ipv6_header(32, 255, kTesterIp, group),
                {135, 0, 0x7A, 0x73, 0, 0, 0, 0},
                kNodeIp,
                {1, 1},
                kTesterMac});
}
// The solicited advertisement (flags solicited + override) with the target link-layer address.
Bytes advertisement() {
    // Unicast back to the soliciting tester. The option type is 2, which carries the node's own
    // MAC for the target.
    return cat({kTesterMac,
                kNodeMac,
                {0x86, 0xDD},
                ipv6_header(32, 255, kNodeIp, kTesterIp),
                {136, 0, 0x17, 0xF6, 0x60, 0, 0, 0},
                kNodeIp,
                {2, 1},
                kNodeMac});
}

// The tester is a plain port on the access point's segment, and every frame the segment delivers
// to it lands in received.
class Icmpv6Test : public ::testing::Test {
  protected:
    Icmpv6Test() : ap(world.add_access_point("Lab", Security::Open)) {
        port = ap.segment().attach(*parse_mac("02:00:00:00:00:0a"),
                                   [this](const Bytes& frame) { received.push_back(frame); });
    }
    // Each call adds another node with the same name and addresses, so each test calls it once.
    Ipv6Node& node() {
        return world.add_ipv6_node(ap, {"node", parse_mac("02:00:00:00:00:0b"), parse_ipv6("fe80::b")});
    }
    void send(Bytes frame) {
        // Scheduled on the simulation, not sent directly, so delivery runs through the event
        // queue. The 10 ms run then gives the node time to answer into received.
        sim.at(sim.now(), [this, frame] { ap.segment().send(port, frame); });
        sim.run_for(sim::ms(10));
    }

    sim::Simulation sim;
    World world;
    AccessPoint& ap;
    Segment::AttachmentId port;
    std::vector<Bytes> received;
};

TEST_F(Icmpv6Test, BuildersMatchHandBuiltPackets) {
    const MacAddress tester = *parse_mac("02:00:00:00:00:0a"), node = *parse_mac("02:00:00:00:00:0b");
    const Ipv6Address a = *parse_ipv6("fe80::a"), b = *parse_ipv6("fe80::b");
    EXPECT_EQ(echo(tester, node, a, b, true, 0x1234, 1, {'p', 'i', 'n', 'g'}), echo_request());
    EXPECT_EQ(neighbor_solicitation(tester, a, b), solicitation());
    EXPECT_EQ(neighbor_advertisement(node, tester, b, a, b, true), advertisement());
    // The interface identifier comes from the MAC with the universal/local bit flipped (00 becomes
    // 02) and ff:fe put in the middle, so 00:11:22:33:44:55 gives 0211:22ff:fe33:4455.
    EXPECT_EQ(to_string(link_local_from_mac(*parse_mac("00:11:22:33:44:55"))), "fe80::211:22ff:fe33:4455");
}

TEST_F(Icmpv6Test, AnswersSolicitationAndEchoWithCorrectChecksums) {
    Ipv6Node& n = node();
    // The solicitation comes first so that the node learns the tester's MAC from its option.
    // Exactly two frames in total shows the echo reply went out without a solicitation of the
    // node's own.
    send(solicitation());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], advertisement());
    EXPECT_EQ(n.neighbor(*parse_ipv6("fe80::a")), parse_mac("02:00:00:00:00:0a"));

    send(echo_request());
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1], echo_reply());
    EXPECT_EQ(n.solicitations_answered(), 1u);
    EXPECT_EQ(n.echoes_answered(), 1u);
}

TEST_F(Icmpv6Test, IgnoresDamagedOrForeignPackets) {
    Ipv6Node& n = node();
    Bytes bad_checksum = echo_request();
    // Flips the lowest bit of the ICMPv6 checksum, which sits 2 bytes into the ICMPv6 header.
    bad_checksum[kEthernetHeader + kIpv6Header + 2] ^= 0x01;
    Bytes routed_ns = solicitation();
    routed_ns[kEthernetHeader + 7] = 64;  // hop limit not 255 (outside the checksum): came through a router
    Bytes lying_length = echo_request();
    lying_length[kEthernetHeader + 5] = 200;  // payload longer than the frame
    // Well formed, but it asks for fe80::c, an address the node does not hold.
    const Bytes other_target = neighbor_solicitation(*parse_mac("02:00:00:00:00:0a"), *parse_ipv6("fe80::a"),
                                                     *parse_ipv6("fe80::c"));
    // Bytes{1, 2, 3} is shorter than an Ethernet header.
    for (const Bytes& frame : {bad_checksum, routed_ns, lying_length, other_target, Bytes{1, 2, 3}})
        send(frame);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(n.dropped(), 3u);  // the short frame never leaves the segment
    EXPECT_EQ(n.echoes_answered(), 0u);
}

TEST_F(Icmpv6Test, DefendsItsAddressAgainstDuplicateDetection) {
    node();
    const MacAddress newcomer = *parse_mac("02:00:00:00:00:0c");
    // The unspecified source marks a duplicate-address probe. The newcomer has no address to
    // answer to, so the reply must go to all nodes.
    send(neighbor_solicitation(newcomer, kUnspecified, *parse_ipv6("fe80::b")));
    ASSERT_EQ(received.size(), 1u);
    const auto na = Icmpv6View::parse(received[0]);
    ASSERT_TRUE(na);
    EXPECT_EQ(na->type, kIcmpv6NeighborAdvertisement);
    EXPECT_EQ(na->destination, kAllNodes);
    // The first body byte holds the flags. Unlike the 0x60 in advertisement(), the solicited bit
    // is clear here.
    EXPECT_EQ(na->body[0], 0x20);  // override, not solicited
}

TEST_F(Icmpv6Test, PingsAnotherNodeAfterResolvingIt) {
    // With no MAC or address given, each node gets its own, and b.address() reads the result.
    Ipv6Node& a = world.add_ipv6_node(ap, {"a", std::nullopt, std::nullopt});
    Ipv6Node& b = world.add_ipv6_node(ap, {"b", std::nullopt, std::nullopt});
    // Both pings leave at the same instant, so the second is issued before any reply to the first.
    // Both replies must still arrive, in sequence order, within the 10 ms run.
    sim.at(sim::ms(1), [&] {
        a.ping(b.address(), 7, 1, {1, 2, 3});
        a.ping(b.address(), 7, 2);
    });
    sim.run_for(sim::ms(10));
    ASSERT_EQ(a.replies().size(), 2u);
    EXPECT_EQ(a.replies()[0].from, b.address());
    EXPECT_EQ(a.replies()[0].sequence, 1);
    EXPECT_EQ(a.replies()[0].data, (Bytes{1, 2, 3}));
    EXPECT_EQ(a.replies()[1].sequence, 2);
    EXPECT_EQ(b.echoes_answered(), 2u);
}

TEST_F(Icmpv6Test, Ipv4NodeRecordsFramesAndAnswersArp) {
    Ipv4Node& v4 = world.add_ipv4_node(ap, {"v4", std::nullopt, parse_ipv4("192.168.1.20")});
    const MacAddress tester = *parse_mac("02:00:00:00:00:0a");
    send(arp_request(tester, *parse_ipv4("192.168.1.2"), *parse_ipv4("192.168.1.20")));
    send(arp_request(tester, *parse_ipv4("192.168.1.2"), *parse_ipv4("192.168.1.99")));
    send(
        ethernet_frame(*parse_mac("02:99:99:99:99:99"), tester, kEthertypeIpv4, Bytes(30, 0)));  // not for it
    // The node records the two ARP requests it was sent, but not the frame addressed to another
    // MAC.
    EXPECT_EQ(v4.received().size(), 2u);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0],
              arp_reply(v4.mac(), *parse_ipv4("192.168.1.20"), tester, *parse_ipv4("192.168.1.2")));
}

}  // namespace
