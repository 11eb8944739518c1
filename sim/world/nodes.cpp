// The wired peers: an IPv6 host speaking just enough ICMPv6 (neighbour discovery and echo), and an IPv4 host
// that records what reaches it, answers ARP and ping, and serves TCP.
#include <algorithm>

#include "sim/simulation.h"
#include "sim/world/world.h"

namespace sim::world {

// --- Ipv6Node ---

Ipv6Node::Ipv6Node(Segment& segment, Config config)
    : segment_(segment),
      name_(config.name),
      mac_(config.mac.value_or(mac_from_name(config.name, 0x06))),
      address_(config.address.value_or(link_local_from_mac(mac_))),
      port_(segment.attach(mac_, [this](const Bytes& frame) { receive(frame); })) {}

// Detaching stops the segment from invoking the receive callback after the node is gone, since
// that callback captures this.
Ipv6Node::~Ipv6Node() {
    segment_.detach(port_);
}

std::optional<MacAddress> Ipv6Node::neighbor(const Ipv6Address& address) const {
    const auto it = neighbors_.find(address);
    if (it == neighbors_.end()) return std::nullopt;
    return it->second;
}

// With a cached neighbour, the request goes out at once. Otherwise it is queued under the
// destination, and only the first queued echo sends a solicitation. Two pings before any
// advertisement produce one solicitation, and both requests go out once it is answered.
void Ipv6Node::ping(const Ipv6Address& destination, uint16_t id, uint16_t sequence, Bytes data) {
    if (auto mac = neighbor(destination)) {
        segment_.send(port_, echo(mac_, *mac, address_, destination, true, id, sequence, data));
        return;
    }
    const bool resolving = pending_.count(destination) > 0;
    pending_.emplace(destination, PendingEcho{id, sequence, std::move(data)});
    if (!resolving) segment_.send(port_, neighbor_solicitation(mac_, address_, destination));
}

bool Ipv6Node::for_me(const Ipv6Address& destination) const {
    return destination == address_ || destination == kAllNodes || destination == solicited_node(address_);
}

// Handles only IPv6. Parsed ICMPv6 messages still pass through for_me, and those addressed
// elsewhere are ignored without being counted.
void Ipv6Node::receive(const Bytes& frame) {
    const EthernetView ethernet(frame);
    if (ethernet.ethertype() != kEthertypeIpv6) return;
    const auto icmp = Icmpv6View::parse(frame);
    if (!icmp) {
        // Counted only when it was meant for this node (other nodes' traffic and multicast it does not
        // listen to pass by).
        constexpr size_t kDestinationOffset = kEthernetHeader + 24;  // in the fixed IPv6 header
        Ipv6Address destination{};
        if (frame.size() >= kDestinationOffset + destination.size()) {
            std::copy_n(frame.begin() + kDestinationOffset, destination.size(), destination.begin());
            if (for_me(destination)) ++dropped_;
        }
        return;
    }
    if (!for_me(icmp->destination)) return;
    const Bytes& body = icmp->body;
    // The target address sits at bytes 4 to 19 of a solicitation or advertisement body; callers
    // check that the body holds 20 bytes first.
    auto target_of = [&body] {
        Ipv6Address target{};
        std::copy(body.begin() + 4, body.begin() + 20, target.begin());
        return target;
    };
    // The link-layer address option of type `option_type`, if present and well formed.
    auto link_option = [&body](uint8_t option_type) -> std::optional<MacAddress> {
        // Options start right after the target, and each length byte counts 8-byte units. So {1,
        // 1, six MAC bytes} at offset 20 is 8 bytes long and matches type 1. A zero length, or an
        // option running past the body, ends the search with nothing.
        for (size_t at = 20; at + 2 <= body.size();) {
            const size_t length = body[at + 1] * 8u;
            if (length == 0 || at + length > body.size()) return std::nullopt;
            if (body[at] == option_type && length >= 8) {
                MacAddress mac{};
                std::copy(body.begin() + at + 2, body.begin() + at + 8, mac.begin());
                return mac;
            }
            at += length;
        }
        return std::nullopt;
    };

    switch (icmp->type) {
        case kIcmpv6NeighborSolicitation: {
            // Neighbour discovery is accepted only with hop limit 255, so a message forwarded by a
            // router counts as dropped. A nonzero code or a short body counts as dropped too.
            if (icmp->hop_limit != 255 || icmp->code != 0 || body.size() < 20) {
                ++dropped_;
                return;
            }
            if (target_of() != address_) return;
            const bool dad = icmp->source == kUnspecified;
            if (dad) {
                // Someone else wants our address: defend it to all nodes.
                segment_.send(port_, neighbor_advertisement(mac_, multicast_mac(kAllNodes), address_,
                                                            kAllNodes, address_, false));
            } else {
                // Replies to the MAC from the source link-layer option, falling back to the
                // frame's sender. It also caches that MAC, so a later ping to this solicitor needs
                // no solicitation.
                const MacAddress to = link_option(1).value_or(ethernet.source());
                neighbors_[icmp->source] = to;
                segment_.send(port_,
                              neighbor_advertisement(mac_, to, address_, icmp->source, address_, true));
            }
            ++solicitations_answered_;
            return;
        }
        case kIcmpv6NeighborAdvertisement: {
            if (icmp->hop_limit != 255 || icmp->code != 0 || body.size() < 20) {
                ++dropped_;
                return;
            }
            const Ipv6Address target = target_of();
            // Any well-formed advertisement updates the cache, solicited or not, preferring the
            // target link-layer option. Every echo queued for that target is then sent to the
            // learnt MAC, and the queued entries are removed.
            const MacAddress mac = link_option(2).value_or(ethernet.source());
            neighbors_[target] = mac;
            auto [first, last] = pending_.equal_range(target);
            for (auto it = first; it != last; ++it)
                segment_.send(port_, echo(mac_, mac, address_, target, true, it->second.id,
                                          it->second.sequence, it->second.data));
            pending_.erase(first, last);
            return;
        }
        case kIcmpv6EchoRequest: {
            // Only echoes to the unicast address are answered. The reply goes back to the frame's
            // source MAC without a cache lookup and repeats the request's data.
            if (body.size() < 4 || icmp->destination != address_) return;
            const uint16_t id = static_cast<uint16_t>(body[0] << 8 | body[1]);
            const uint16_t sequence = static_cast<uint16_t>(body[2] << 8 | body[3]);
            segment_.send(port_, echo(mac_, ethernet.source(), address_, icmp->source, false, id, sequence,
                                      Bytes(body.begin() + 4, body.end())));
            ++echoes_answered_;
            return;
        }
        case kIcmpv6EchoReply: {
            if (body.size() < 4 || icmp->destination != address_) return;
            replies_.push_back(
                {Simulation::current().now(), icmp->source, static_cast<uint16_t>(body[0] << 8 | body[1]),
                 static_cast<uint16_t>(body[2] << 8 | body[3]), Bytes(body.begin() + 4, body.end())});
            return;
        }
        default:
            return;  // router discovery, MLD and the rest are not this host's business
    }
}

// --- Ipv4Node ---

Ipv4Node::Ipv4Node(Segment& segment, Config config)
    : segment_(segment),
      name_(config.name),
      mac_(config.mac.value_or(mac_from_name(config.name, 0x04))),
      address_(config.address),
      port_(segment.attach(mac_, [this](const Bytes& frame) { receive(frame); })) {
    // Without an address, the node only records frames. With one, it also runs a TCP server
    // offering the echo and HTTP services, whose outgoing segments go through send_ip.
    if (!address_) return;
    tcp_ = std::make_unique<TcpServer>(
        *address_, [this](const Ipv4Address& to, const Bytes& segment) { send_ip(to, kIpv4Tcp, segment); });
    tcp_->listen(kEchoPort, echo_service());
    tcp_->listen(kHttpPort, http_service(page()));
}

Ipv4Node::~Ipv4Node() {
    segment_.detach(port_);
}

std::string Ipv4Node::page() const {
    return "Hello from " + name_ + ", a wired host of the simulated world.\n";
}

void Ipv4Node::send(Bytes frame) {
    segment_.send(port_, std::move(frame));
}

// The MAC comes from peers_, which only answer_ip fills. Each packet gets the next IP
// identification and TTL 64.
void Ipv4Node::send_ip(const Ipv4Address& to, uint8_t protocol, const Bytes& payload) {
    const auto peer = peers_.find(to);
    if (peer == peers_.end()) return;  // only ever answers, so the peer was heard from
    segment_.send(port_, ethernet_frame(peer->second, mac_, kEthertypeIpv4,
                                        ipv4_packet(*address_, to, protocol, 64, next_ip_id_++, payload)));
}

void Ipv4Node::receive(const Bytes& frame) {
    // Every frame is recorded before any filtering, even on a node without an address.
    received_.push_back({Simulation::current().now(), frame});
    if (!address_) return;
    if (EthernetView(frame).ethertype() == kEthertypeIpv4) {
        answer_ip(frame);
        return;
    }
    // ARP request (Ethernet/IPv4, operation 1) for our address: answer it.
    constexpr size_t arp = kEthernetHeader;
    // ARP body offsets: 6-7 operation, 8-13 sender MAC, 14-17 sender IP, 24-27 target IP, 28 bytes
    // in all. The hardware and protocol type fields are not checked.
    if (EthernetView(frame).ethertype() != kEthertypeArp || frame.size() < arp + 28) return;
    if (frame[arp + 6] != 0 || frame[arp + 7] != 1) return;
    Ipv4Address target{};
    std::copy(frame.begin() + arp + 24, frame.begin() + arp + 28, target.begin());
    if (target != *address_) return;
    MacAddress sender_mac{};
    Ipv4Address sender_ip{};
    std::copy(frame.begin() + arp + 8, frame.begin() + arp + 14, sender_mac.begin());
    std::copy(frame.begin() + arp + 14, frame.begin() + arp + 18, sender_ip.begin());
    segment_.send(port_, arp_reply(mac_, *address_, sender_mac, sender_ip));
}

void Ipv4Node::answer_ip(const Bytes& frame) {
    const auto ip = Ipv4View::parse(frame);
    if (!ip || ip->destination != *address_) return;
    // Remembers the sender's MAC for this source so send_ip can address replies. tcp_ exists here
    // because receive returns earlier for a node without an address.
    peers_[ip->source] = EthernetView(frame).source();
    if (ip->protocol == kIpv4Tcp) {
        tcp_->receive(ip->source, ip->payload);
        return;
    }
    const Bytes& icmp = ip->payload;
    // Only ICMP echo requests with code 0, at least 8 bytes, and a checksum summing to zero over
    // the whole message get a reply.
    if (ip->protocol != kIpv4Icmp || icmp.size() < 8 || icmp[0] != kIcmpEchoRequest || icmp[1] != 0 ||
        internet_checksum(icmp.data(), icmp.size()) != 0)
        return;
    // The reply keeps id, sequence and data and changes only the type. The checksum is recomputed
    // over the message after its field is zeroed.
    Bytes reply = icmp;
    reply[0] = kIcmpEchoReply;
    reply[2] = reply[3] = 0;
    const uint16_t checksum = internet_checksum(reply.data(), reply.size());
    reply[2] = static_cast<uint8_t>(checksum >> 8);
    reply[3] = static_cast<uint8_t>(checksum);
    send_ip(ip->source, kIpv4Icmp, reply);
    ++echoes_answered_;
}

}  // namespace sim::world
