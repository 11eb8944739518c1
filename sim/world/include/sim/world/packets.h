// Building and reading the few packets the simulated peers speak: Ethernet II, ARP, IPv6 with ICMPv6
// (neighbour solicitation/advertisement, echo), IPv4 with ICMP echo, and the Internet checksum.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::world {

using MacAddress = std::array<uint8_t, 6>;
using Ipv6Address = std::array<uint8_t, 16>;
using Ipv4Address = std::array<uint8_t, 4>;
using Bytes = std::vector<uint8_t>;

constexpr MacAddress kBroadcastMac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint16_t kEthertypeIpv4 = 0x0800;
constexpr uint16_t kEthertypeArp = 0x0806;
constexpr uint16_t kEthertypeIpv6 = 0x86DD;
constexpr size_t kEthernetHeader = 14;
constexpr size_t kIpv6Header = 40;
constexpr uint8_t kIcmpv6NextHeader = 58;
constexpr size_t kIpv4Header = 20;  // without options
constexpr uint8_t kIpv4Icmp = 1;
constexpr uint8_t kIpv4Tcp = 6;
constexpr uint8_t kIcmpEchoReply = 0;
constexpr uint8_t kIcmpEchoRequest = 8;

enum Icmpv6Type : uint8_t {
    kIcmpv6EchoRequest = 128,
    kIcmpv6EchoReply = 129,
    kIcmpv6NeighborSolicitation = 135,
    kIcmpv6NeighborAdvertisement = 136,
};

// Text forms: "02:00:00:00:00:01", "fe80::1", "192.168.1.2".
std::optional<MacAddress> parse_mac(const std::string& text);
std::optional<Ipv6Address> parse_ipv6(const std::string& text);
std::optional<Ipv4Address> parse_ipv4(const std::string& text);
std::string to_string(const MacAddress& mac);
std::string to_string(const Ipv6Address& address);
std::string to_string(const Ipv4Address& address);

inline bool is_group(const MacAddress& mac) {
    return mac[0] & 1;
}
// fe80::/64 with the modified EUI-64 interface identifier of `mac`.
Ipv6Address link_local_from_mac(const MacAddress& mac);
// ff02::1:ffXX:XXXX for `address`.
Ipv6Address solicited_node(const Ipv6Address& address);
// 33:33 and the low 32 bits of a multicast address.
MacAddress multicast_mac(const Ipv6Address& group);
constexpr Ipv6Address kAllNodes{0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr Ipv6Address kUnspecified{};

// The Internet checksum (ones' complement of the ones' complement sum) over `data`, starting from `sum`.
uint16_t internet_checksum(const uint8_t* data, size_t size, uint32_t sum = 0);
// The ICMPv6 checksum over the IPv6 pseudo-header and `message` (whose checksum field counts as read).
uint16_t icmpv6_checksum(const Ipv6Address& source, const Ipv6Address& destination, const uint8_t* message,
                         size_t size);

Bytes ethernet_frame(const MacAddress& destination, const MacAddress& source, uint16_t ethertype,
                     const Bytes& payload);
// An IPv6 packet carrying `icmp` (type, code, then the body after the checksum) with its checksum filled in.
Bytes icmpv6_packet(const Ipv6Address& source, const Ipv6Address& destination, uint8_t hop_limit,
                    uint8_t type, uint8_t code, const Bytes& body);
Bytes neighbor_solicitation(const MacAddress& source_mac, const Ipv6Address& source,
                            const Ipv6Address& target);
Bytes neighbor_advertisement(const MacAddress& source_mac, const MacAddress& destination_mac,
                             const Ipv6Address& source, const Ipv6Address& destination,
                             const Ipv6Address& target, bool solicited);
Bytes echo(const MacAddress& source_mac, const MacAddress& destination_mac, const Ipv6Address& source,
           const Ipv6Address& destination, bool request, uint16_t id, uint16_t sequence, const Bytes& data);
// ARP request (who has `target_ip`) or reply, as a complete Ethernet frame.
Bytes arp_request(const MacAddress& source_mac, const Ipv4Address& source_ip, const Ipv4Address& target_ip);
Bytes arp_reply(const MacAddress& source_mac, const Ipv4Address& source_ip, const MacAddress& target_mac,
                const Ipv4Address& target_ip);

// An IPv4 packet (20-byte header, no options, don't-fragment set) carrying `payload`, checksum filled in.
Bytes ipv4_packet(const Ipv4Address& source, const Ipv4Address& destination, uint8_t protocol, uint8_t ttl,
                  uint16_t id, const Bytes& payload);
// The checksum of a TCP or UDP segment over the IPv4 pseudo-header and `segment` (its checksum field
// counts as read: a correct segment gives 0).
uint16_t ipv4_transport_checksum(const Ipv4Address& source, const Ipv4Address& destination, uint8_t protocol,
                                 const uint8_t* segment, size_t size);
// An ICMP echo request or reply in an IPv4 packet in an Ethernet frame.
Bytes icmp_echo(const MacAddress& source_mac, const MacAddress& destination_mac, const Ipv4Address& source,
                const Ipv4Address& destination, bool request, uint16_t id, uint16_t sequence,
                const Bytes& data);

// A received Ethernet frame, taken apart. Accessors check their lengths; a short frame reads as empty.
struct EthernetView {
    explicit EthernetView(const Bytes& frame) : frame(frame) {}
    const Bytes& frame;
    bool valid() const { return frame.size() >= kEthernetHeader; }
    MacAddress destination() const;
    MacAddress source() const;
    uint16_t ethertype() const;
};

// An ICMPv6 message inside an Ethernet frame, validated: IPv6 version, lengths within the frame, next header
// 58 directly after the fixed header, and a correct checksum.
struct Icmpv6View {
    Ipv6Address source{};
    Ipv6Address destination{};
    uint8_t hop_limit = 0;
    uint8_t type = 0;
    uint8_t code = 0;
    Bytes body;  // after type, code and checksum
    static std::optional<Icmpv6View> parse(const Bytes& frame, std::string* why = nullptr);
};

// An IPv4 packet inside an Ethernet frame, validated: version 4, header length and total length within
// the frame, header checksum, not a fragment. The payload stops at the total length (Ethernet padding off).
struct Ipv4View {
    Ipv4Address source{};
    Ipv4Address destination{};
    uint8_t protocol = 0;
    uint8_t ttl = 0;
    Bytes payload;
    static std::optional<Ipv4View> parse(const Bytes& frame, std::string* why = nullptr);
};

}  // namespace sim::world
