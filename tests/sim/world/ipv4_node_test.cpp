// The wired IPv4 host: ping and its TCP services, driven by a tester on the same segment. The first packets
// are written out byte by byte (checksums worked out separately), so the builders cannot vouch for
// themselves; the TCP cases then use the segment builder that the first case checked.
#include <gtest/gtest.h>

#include <string>

#include "sim/simulation.h"
#include "sim/world/world.h"

using namespace sim::world;

namespace {

const MacAddress kTesterMac{0x02, 0, 0, 0, 0, 0x0A};
const MacAddress kNodeMac{0x02, 0, 0, 0, 0, 0x0B};
const Ipv4Address kTesterIp{192, 0, 2, 2};
const Ipv4Address kNodeIp{192, 0, 2, 10};

// Appends the parts in the order given, so a frame can be written out field by field.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}
Bytes bytes(const MacAddress& mac) {
    return Bytes(mac.begin(), mac.end());
}
Bytes bytes(const Ipv4Address& address) {
    return Bytes(address.begin(), address.end());
}
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

class Ipv4NodeTest : public ::testing::Test {
  protected:
    // The tester is attached to the segment before the node is added, and the node keeps the fixed
    // kNodeMac and kNodeIp that the hand-built packets use.
    Ipv4NodeTest() : ap(world.add_access_point("Lab", Security::Open)) {
        port = ap.segment().attach(kTesterMac, [this](const Bytes& frame) { received.push_back(frame); });
        node = &world.add_ipv4_node(ap, {"server", kNodeMac, kNodeIp});
    }
    void send(Bytes frame, sim::Time then = sim::ms(10)) {
        // Sent through the simulation's event queue. The `then` run decides how long the node has
        // to answer; 10 ms by default.
        sim.at(sim.now(), [this, frame] { ap.segment().send(port, frame); });
        sim.run_for(then);
    }
    // A TCP segment from the tester to the node.
    void send_tcp(uint16_t from_port, uint16_t to_port, uint32_t sequence, uint32_t ack, uint8_t flags,
                  const Bytes& data = {}, std::optional<uint16_t> mss = std::nullopt, uint16_t window = 65535,
                  sim::Time then = sim::ms(10)) {
        // encode() gets both IP addresses because the TCP checksum covers them. The resulting
        // segment is wrapped in an IPv4 packet and an Ethernet frame addressed to the node.
        TcpSegment segment{from_port, to_port, sequence, ack, flags, window, mss, data};
        send(ethernet_frame(
                 kNodeMac, kTesterMac, kEthertypeIpv4,
                 ipv4_packet(kTesterIp, kNodeIp, kIpv4Tcp, 64, 1, segment.encode(kTesterIp, kNodeIp))),
             then);
    }
    // The TCP segments the node sent back since the last call (each checked as it is parsed).
    std::vector<TcpSegment> tcp_replies() {
        std::vector<TcpSegment> out;
        for (const Bytes& frame : received) {
            // Frames that are not TCP are skipped. Every frame must still parse as IPv4, and a TCP
            // segment must be addressed to the tester and pass the checksum check in
            // TcpSegment::parse.
            const auto ip = Ipv4View::parse(frame);
            EXPECT_TRUE(ip) << "a malformed IPv4 frame from the node";
            if (!ip || ip->protocol != kIpv4Tcp) continue;
            EXPECT_EQ(EthernetView(frame).destination(), kTesterMac);
            const auto segment = TcpSegment::parse(ip->source, ip->destination, ip->payload);
            EXPECT_TRUE(segment) << "a TCP segment with a bad checksum";
            if (segment) out.push_back(*segment);
        }
        // Clearing received means the next call sees only what arrives after this one.
        received.clear();
        return out;
    }
    // Opens a connection from port 40000 with initial sequence 1000; returns the node's first sequence.
    uint32_t open(uint16_t to_port, uint16_t mss = 1460, uint16_t window = 65535) {
        // The SYN carries sequence 1000, so the SYN-ACK must acknowledge 1001. The node's MSS
        // option must equal TcpServer::kMss, whatever MSS the tester asked for.
        send_tcp(40000, to_port, 1000, 0, kTcpSyn, {}, mss, window);
        const auto replies = tcp_replies();
        EXPECT_EQ(replies.size(), 1u);
        // Returns 0 when nothing came back, after the failed expectation has been recorded, so
        // callers still get a value.
        if (replies.empty()) return 0;
        EXPECT_EQ(replies[0].flags, kTcpSyn | kTcpAck);
        EXPECT_EQ(replies[0].acknowledgement, 1001u);
        EXPECT_EQ(replies[0].mss, TcpServer::kMss);
        // The final ACK acknowledges the node's sequence + 1 and advertises the same window the
        // SYN did. Anything the node sends in answer stays in received for the next tcp_replies().
        send_tcp(40000, to_port, 1001, replies[0].sequence + 1, kTcpAck, {}, std::nullopt, window);
        return replies[0].sequence;
    }
    // Concatenates the payloads in arrival order, which is the stream order as long as the node
    // sends in sequence.
    static Bytes joined(const std::vector<TcpSegment>& segments) {
        Bytes out;
        for (const auto& segment : segments)
            out.insert(out.end(), segment.data.begin(), segment.data.end());
        return out;
    }

    sim::Simulation sim;
    World world;
    AccessPoint& ap;
    Segment::AttachmentId port;
    Ipv4Node* node;
    std::vector<Bytes> received;
};

TEST_F(Ipv4NodeTest, AnswersAnEchoRequestWithTheHandBuiltReply) {
    // An IPv4 total length of 32 is the 20-byte header plus 12 bytes of ICMP: the 8-byte header
    // and "ping". The comparison with icmp_echo checks the builder against these bytes before the
    // node is involved.
    const Bytes request = cat({bytes(kNodeMac),
                               bytes(kTesterMac),
                               {0x08, 0x00},
                               {0x45, 0, 0, 32, 0, 1, 0x40, 0, 64, 1, 0xB6, 0xCF},
                               bytes(kTesterIp),
                               bytes(kNodeIp),
                               {8, 0, 0x06, 0xFA, 0x12, 0x34, 0, 1, 'p', 'i', 'n', 'g'}});
    EXPECT_EQ(request, icmp_echo(kTesterMac, kNodeMac, kTesterIp, kNodeIp, true, 0x1234, 1, text("ping")));
    send(request);
    // The IP header bytes, checksum included, are the same as in the request: swapping source and
    // destination does not change the header sum. The ICMP type drops from 8 to 0, which raises
    // the checksum by 0x0800, from 0x06FA to 0x0EFA.
    const Bytes reply = cat({bytes(kTesterMac),
                             bytes(kNodeMac),
                             {0x08, 0x00},
                             {0x45, 0, 0, 32, 0, 1, 0x40, 0, 64, 1, 0xB6, 0xCF},
                             bytes(kNodeIp),
                             bytes(kTesterIp),
                             {0, 0, 0x0E, 0xFA, 0x12, 0x34, 0, 1, 'p', 'i', 'n', 'g'}});
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], reply);
    EXPECT_EQ(node->echoes_answered(), 1u);
}

TEST_F(Ipv4NodeTest, IgnoresDamagedOrForeignPings) {
    const Bytes good = icmp_echo(kTesterMac, kNodeMac, kTesterIp, kNodeIp, true, 1, 1, text("data"));
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    };
    // Offsets count the 14-byte Ethernet header, then the 20-byte IPv4 header. Setting byte 14+3
    // to 0xFF turns the total length of 32 into 255, which runs past the frame.
    const Case cases[] = {
        {"IP header checksum", 14 + 10, 0x00},
        {"ICMP checksum", 14 + 20 + 2, 0x00},
        {"another address", 14 + 19, 99},
        {"IP version", 14, 0x65},
        {"total length past the frame", 14 + 3, 0xFF},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy of the good request. Clearing received after each one
        // keeps a failure tied to its own case.
        Bytes bad = good;
        bad[c.at] = c.value;
        send(bad);
        EXPECT_TRUE(received.empty()) << c.what;
        received.clear();
    }
    // Cutting 2 bytes makes the frame shorter than the 32 its total length claims.
    const Bytes cut(good.begin(), good.end() - 2);  // shorter than its total length says
    send(cut);
    EXPECT_TRUE(received.empty()) << "cut short";
    EXPECT_EQ(node->echoes_answered(), 0u);
}

TEST_F(Ipv4NodeTest, HandBuiltSynIsAnsweredWithSynAck) {
    const Bytes syn =
        cat({bytes(kNodeMac),
             bytes(kTesterMac),
             {0x08, 0x00},
             ipv4_packet(kTesterIp, kNodeIp, kIpv4Tcp, 64, 1,
                         cat({{0x9C, 0x40, 0,    7,    0,    0,    0x03, 0xE8, 0, 0, 0,    0,
                               0x60, 0x02, 0xFF, 0xFF, 0x73, 0xEA, 0,    0,    2, 4, 0x05, 0xB4}}))});
    TcpSegment built{40000, 7, 1000, 0, kTcpSyn, 65535, 1460, {}};
    // Offset 34 skips the 14-byte Ethernet header and the 20-byte IPv4 header, leaving only the
    // TCP bytes to compare with what encode() produces.
    EXPECT_EQ(Bytes(syn.begin() + 34, syn.end()), built.encode(kTesterIp, kNodeIp));
    send(syn);
    const auto replies = tcp_replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].flags, kTcpSyn | kTcpAck);
    EXPECT_EQ(replies[0].source_port, 7);
    EXPECT_EQ(replies[0].destination_port, 40000);
    EXPECT_EQ(replies[0].acknowledgement, 1001u);
}

TEST_F(Ipv4NodeTest, EchoesDataInPiecesThePeersMssAndWindowAllowAndClosesCleanly) {
    // The tester takes 100-byte segments and at most 300 bytes in flight.
    const uint32_t iss = open(Ipv4Node::kEchoPort, 100, 300);
    Bytes data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    // 1000 bytes from sequence 1001, so the node's acknowledgement must be 1001 + 1000 = 2001.
    send_tcp(40000, 7, 1001, iss + 1, kTcpAck | kTcpPsh, data, std::nullopt, 300);
    auto replies = tcp_replies();
    // An acknowledgement of the data rides on the first piece; three pieces fill the window.
    ASSERT_EQ(replies.size(), 3u);
    for (const auto& segment : replies) {
        EXPECT_EQ(segment.data.size(), 100u);
        EXPECT_EQ(segment.acknowledgement, 2001u);
    }
    Bytes echoed = joined(replies);
    // The three 100-byte pieces took the node's sequence from iss + 1 to iss + 301.
    uint32_t next = iss + 1 + 300;
    while (echoed.size() < data.size()) {
        // Each ACK slides the 300-byte window forward to `next`, and the node's next piece must
        // begin exactly there. The loop ends once all 1000 bytes have come back.
        send_tcp(40000, 7, 2001, next, kTcpAck, {}, std::nullopt, 300);
        replies = tcp_replies();
        ASSERT_FALSE(replies.empty()) << "the node stopped after " << echoed.size() << " bytes";
        EXPECT_EQ(replies[0].sequence, next);
        const Bytes more = joined(replies);
        echoed.insert(echoed.end(), more.begin(), more.end());
        next += static_cast<uint32_t>(more.size());
    }
    EXPECT_EQ(echoed, data);

    // The tester closes: the node acknowledges and closes too.
    send_tcp(40000, 7, 2001, next, kTcpAck | kTcpFin, {}, std::nullopt, 300);
    replies = tcp_replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].flags, kTcpFin | kTcpAck);
    EXPECT_EQ(replies[0].acknowledgement, 2002u);
    // Acknowledging the node's FIN (next + 1) completes the close, after which no connection
    // remains and nothing more is sent.
    send_tcp(40000, 7, 2002, next + 1, kTcpAck);
    EXPECT_EQ(node->tcp()->open_connections(), 0u);
    EXPECT_TRUE(tcp_replies().empty());
}

TEST_F(Ipv4NodeTest, OutOfOrderDataIsAnsweredWithWhereTheNodeIsAndLostDataIsSentAgain) {
    const uint32_t iss = open(Ipv4Node::kEchoPort);
    // Bytes 10.. before bytes 0..9: dropped, with a duplicate acknowledgement.
    send_tcp(40000, 7, 1011, iss + 1, kTcpAck, text("later"));
    auto replies = tcp_replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].data.empty());
    EXPECT_EQ(replies[0].acknowledgement, 1001u);

    // The echo of "0123456789" is not acknowledged: it comes again after the retransmission time.
    send_tcp(40000, 7, 1001, iss + 1, kTcpAck, text("0123456789"));
    replies = tcp_replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].data, text("0123456789"));
    sim.run_for(TcpServer::kRetransmit);
    replies = tcp_replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].sequence, iss + 1);
    EXPECT_EQ(replies[0].data, text("0123456789"));
    // Acknowledged: nothing more comes.
    send_tcp(40000, 7, 1011, iss + 11, kTcpAck);
    sim.run_for(4 * TcpServer::kRetransmit);
    EXPECT_TRUE(tcp_replies().empty());

    // A peer that never acknowledges is given up after the last retransmission.
    send_tcp(40000, 7, 1011, iss + 11, kTcpAck, text("x"));
    // The single byte "x" goes out once and then is retransmitted kMaxRetransmits times. The run
    // covers one period more than that, so the count of segments and the closed connection are
    // both checked after the give-up point.
    sim.run_for((TcpServer::kMaxRetransmits + 2) * TcpServer::kRetransmit);
    EXPECT_EQ(tcp_replies().size(), TcpServer::kMaxRetransmits + 1);
    EXPECT_EQ(node->tcp()->open_connections(), 0u);
}

TEST_F(Ipv4NodeTest, ServesItsPageAndClosesAndRefusesOtherPorts) {
    const uint32_t iss = open(Ipv4Node::kHttpPort);
    const std::string request = "GET / HTTP/1.1\r\nHost: 192.0.2.10\r\n\r\n";
    // The header in two pieces: nothing is answered before it is complete.
    send_tcp(40000, 80, 1001, iss + 1, kTcpAck, text(request.substr(0, 10)));
    auto replies = tcp_replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].data.empty());
    send_tcp(40000, 80, 1011, iss + 1, kTcpAck, text(request.substr(10)));
    replies = tcp_replies();
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back().flags & kTcpFin, kTcpFin);
    const std::string answer = [&] {
        const Bytes all = joined(replies);
        return std::string(all.begin(), all.end());
    }();
    // rfind with position 0 can only match at the start, so this checks the status line is the
    // very beginning of the answer.
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(node->page().size()) + "\r\n"),
              std::string::npos);
    // The body is the last page().size() bytes of the answer, and it must equal the page exactly.
    EXPECT_EQ(answer.substr(answer.size() - node->page().size()), node->page());

    // A SYN to a port nobody listens on is reset.
    send_tcp(40001, 23, 5000, 0, kTcpSyn, {}, 1460);
    replies = tcp_replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].flags, kTcpRst | kTcpAck);
    EXPECT_EQ(replies[0].acknowledgement, 5001u);
}

}  // namespace
