// The server side of TCP for the world's IPv4 node: just enough for Linux's TCP, curl and nc to talk to a
// simulated peer. Passive opens only; in-order delivery (a segment out of order is answered with a duplicate
// acknowledgement and dropped); go-back-N retransmission on a timer; the peer's window and MSS respected.
//
//   TcpServer tcp(send);                                   // send: puts one TCP segment on the wire
//   tcp.listen(7, echo_service());                         // what arrives on port 7 goes back
//   tcp.receive(from, to, segment_bytes);                  // each TCP segment addressed to the node
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "sim/simulation.h"
#include "sim/world/packets.h"

namespace sim::world {

// A service behind a port: given what the client has sent so far and not yet consumed (it takes what it
// uses out of `received`), it returns what to send back and whether to close the connection after it.
struct TcpAnswer {
    Bytes data;
    bool close = false;
};
using TcpService = std::function<TcpAnswer(Bytes& received)>;
using TcpServiceFactory = std::function<TcpService()>;

// Port 7: every byte goes back as it came.
TcpServiceFactory echo_service();
// Port 80: one page, "200 OK" with `body` for any request once its header is complete; then it closes.
TcpServiceFactory http_service(std::string body);

enum TcpFlags : uint8_t { kTcpFin = 0x01, kTcpSyn = 0x02, kTcpRst = 0x04, kTcpPsh = 0x08, kTcpAck = 0x10 };

struct TcpSegment {
    uint16_t source_port = 0;
    uint16_t destination_port = 0;
    uint32_t sequence = 0;
    uint32_t acknowledgement = 0;
    uint8_t flags = 0;
    uint16_t window = 0;
    std::optional<uint16_t> mss;  // the option, on SYN segments
    Bytes data;

    // Nothing when the segment is short, its offset is wrong or its checksum does not hold.
    static std::optional<TcpSegment> parse(const Ipv4Address& source, const Ipv4Address& destination,
                                           const Bytes& bytes);
    Bytes encode(const Ipv4Address& source, const Ipv4Address& destination) const;
};

class TcpServer {
  public:
    // Puts `segment` (the TCP header and data) into an IPv4 packet from the node to `to`.
    using Sender = std::function<void(const Ipv4Address& to, const Bytes& segment)>;
    static constexpr uint16_t kMss = 1460;
    static constexpr Time kRetransmit = ms(250);
    static constexpr unsigned kMaxRetransmits = 8;

    TcpServer(Ipv4Address address, Sender sender);
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    void listen(uint16_t port, TcpServiceFactory factory);
    void receive(const Ipv4Address& from, const Bytes& segment);
    size_t open_connections() const { return connections_.size(); }
    // Connections accepted since the start.
    uint64_t accepted() const { return accepted_; }

  private:
    struct Connection;
    using Key = std::tuple<Ipv4Address, uint16_t, uint16_t>;  // remote address and port, local port

    void reset(const Ipv4Address& to, const TcpSegment& cause);
    void transmit(Connection& connection, uint8_t flags, uint32_t sequence, Bytes data);
    void flush(Connection& connection, bool ack_anyway);
    void arm_timer(const Key& key);

    Ipv4Address address_;
    Sender sender_;
    std::map<uint16_t, TcpServiceFactory> listeners_;
    std::map<Key, std::unique_ptr<Connection>> connections_;
    uint64_t accepted_ = 0;
    uint32_t next_iss_ = 0x1000;
    std::shared_ptr<bool> alive_;
};

}  // namespace sim::world
