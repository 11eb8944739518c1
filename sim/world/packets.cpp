/*
 * Encodes and decodes the frames exchanged on the simulated Ethernet segments. The builders work
 * from the inside out: neighbour discovery, echo and ARP helpers assemble a message, icmpv6_packet
 * or ipv4_packet adds the IP header and checksums, and ethernet_frame wraps the result. The views
 * go the other way, checking a received frame layer by layer and returning nullopt on the first
 * failed check, with a reason when one is asked for. Multi-byte fields are big-endian throughout,
 * and addresses are fixed-size byte arrays in network order.
 */
#include "sim/world/packets.h"

#include <arpa/inet.h>

#include <cstdio>

namespace sim::world {
namespace {

void put16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

template <size_t N>
void put(Bytes& out, const std::array<uint8_t, N>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Reads big-endian with no bounds check; callers make sure at + 1 lies inside data.
uint16_t get16(const Bytes& data, size_t at) {
    return static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
}

}  // namespace

// Accepts exactly six two-digit hex groups separated by colons. A trailing character is caught by
// %c and makes the count 7, and the 17-character length check rejects short groups. So
// "aa:bb:cc:dd:ee:ff" parses and "a:b:c:d:e:f" does not.
std::optional<MacAddress> parse_mac(const std::string& text) {
    MacAddress mac{};
    unsigned v[6];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                    &tail) != 6 ||
        text.size() != 17)
        return std::nullopt;
    for (size_t i = 0; i < 6; ++i)
        mac[i] = static_cast<uint8_t>(v[i]);
    return mac;
}

std::optional<Ipv6Address> parse_ipv6(const std::string& text) {
    Ipv6Address address{};
    if (inet_pton(AF_INET6, text.c_str(), address.data()) != 1) return std::nullopt;
    return address;
}

std::optional<Ipv4Address> parse_ipv4(const std::string& text) {
    Ipv4Address address{};
    if (inet_pton(AF_INET, text.c_str(), address.data()) != 1) return std::nullopt;
    return address;
}

std::string to_string(const MacAddress& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

std::string to_string(const Ipv6Address& address) {
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, address.data(), text, sizeof text);
    return text;
}

std::string to_string(const Ipv4Address& address) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, address.data(), text, sizeof text);
    return text;
}

// Modified EUI-64 under fe80::/64: the MAC's universal/local bit (0x02 of the first byte) is
// flipped, and ff:fe is inserted in the middle. For example, 00:11:22:33:44:55 gives
// fe80::211:22ff:fe33:4455.
Ipv6Address link_local_from_mac(const MacAddress& mac) {
    return {0xFE,   0x80,   0,    0,    0,      0,      0,     0, static_cast<uint8_t>(mac[0] ^ 0x02),
            mac[1], mac[2], 0xFF, 0xFE, mac[3], mac[4], mac[5]};
}

// ff02::1:ff followed by the address's last three bytes, so fe80::211:22ff:fe33:4455 maps to
// ff02::1:ff33:4455.
Ipv6Address solicited_node(const Ipv6Address& address) {
    return {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xFF, address[13], address[14], address[15]};
}

// 33:33 followed by the group's last four bytes, so ff02::1 maps to 33:33:00:00:00:01.
MacAddress multicast_mac(const Ipv6Address& group) {
    return {0x33, 0x33, group[12], group[13], group[14], group[15]};
}

// Adds big-endian 16-bit words to sum, taking an odd last byte as the high half of a word, then
// folds carries back in and inverts the result. For bytes 12 34 56, 0x1234 + 0x5600 = 0x6834,
// which gives 0x97CB. Data that already holds its correct checksum yields 0.
uint16_t internet_checksum(const uint8_t* data, size_t size, uint32_t sum) {
    uint64_t total = sum;
    for (size_t i = 0; i + 1 < size; i += 2)
        total += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (size & 1) total += static_cast<uint32_t>(data[size - 1] << 8);
    while (total >> 16)
        total = (total & 0xFFFF) + (total >> 16);
    return static_cast<uint16_t>(~total);
}

// The pseudo-header is both addresses, the 32-bit length, three zero bytes and the next-header
// value. A message checked against other addresses therefore fails.
uint16_t icmpv6_checksum(const Ipv6Address& source, const Ipv6Address& destination, const uint8_t* message,
                         size_t size) {
    Bytes pseudo;
    put(pseudo, source);
    put(pseudo, destination);
    const uint32_t length = static_cast<uint32_t>(size);
    for (int shift = 24; shift >= 0; shift -= 8)
        pseudo.push_back(static_cast<uint8_t>(length >> shift));
    pseudo.insert(pseudo.end(), {0, 0, 0, kIcmpv6NextHeader});
    pseudo.insert(pseudo.end(), message, message + size);
    return internet_checksum(pseudo.data(), pseudo.size());
}

// Destination, source, ethertype, then payload, with no padding to a minimum length and no frame
// check sequence.
Bytes ethernet_frame(const MacAddress& destination, const MacAddress& source, uint16_t ethertype,
                     const Bytes& payload) {
    Bytes frame;
    put(frame, destination);
    put(frame, source);
    put16(frame, ethertype);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// The checksum is computed with its field at zero, then stored. The header carries version 6 with
// zero traffic class and flow label, and the message size as payload length.
Bytes icmpv6_packet(const Ipv6Address& source, const Ipv6Address& destination, uint8_t hop_limit,
                    uint8_t type, uint8_t code, const Bytes& body) {
    Bytes message{type, code, 0, 0};
    message.insert(message.end(), body.begin(), body.end());
    const uint16_t checksum = icmpv6_checksum(source, destination, message.data(), message.size());
    message[2] = static_cast<uint8_t>(checksum >> 8);
    message[3] = static_cast<uint8_t>(checksum);
    Bytes packet{0x60, 0, 0, 0};
    put16(packet, static_cast<uint16_t>(message.size()));
    packet.push_back(kIcmpv6NextHeader);
    packet.push_back(hop_limit);
    put(packet, source);
    put(packet, destination);
    packet.insert(packet.end(), message.begin(), message.end());
    return packet;
}

Bytes neighbor_solicitation(const MacAddress& source_mac, const Ipv6Address& source,
                            const Ipv6Address& target) {
    // Four reserved bytes, then the target. A source link-layer option follows, type 1 with length
    // 1 meaning 8 bytes.
    Bytes body{0, 0, 0, 0};
    put(body, target);
    // Duplicate-address detection (unspecified source) carries no link-layer address.
    if (source != kUnspecified) {
        body.insert(body.end(), {1, 1});
        put(body, source_mac);
    }
    // Sent to the target's solicited-node group at its multicast MAC, with the hop limit of 255
    // that Ipv6Node::receive requires.
    const Ipv6Address group = solicited_node(target);
    return ethernet_frame(multicast_mac(group), source_mac, kEthertypeIpv6,
                          icmpv6_packet(source, group, 255, kIcmpv6NeighborSolicitation, 0, body));
}

Bytes neighbor_advertisement(const MacAddress& source_mac, const MacAddress& destination_mac,
                             const Ipv6Address& source, const Ipv6Address& destination,
                             const Ipv6Address& target, bool solicited) {
    // Override always; solicited when answering a solicitation from a unicast source.
    Bytes body{static_cast<uint8_t>(0x20 | (solicited ? 0x40 : 0)), 0, 0, 0};
    put(body, target);
    body.insert(body.end(), {2, 1});
    put(body, source_mac);
    return ethernet_frame(destination_mac, source_mac, kEthertypeIpv6,
                          icmpv6_packet(source, destination, 255, kIcmpv6NeighborAdvertisement, 0, body));
}

// The body is id, sequence and data, which the peer echoes back; the hop limit is 64.
Bytes echo(const MacAddress& source_mac, const MacAddress& destination_mac, const Ipv6Address& source,
           const Ipv6Address& destination, bool request, uint16_t id, uint16_t sequence, const Bytes& data) {
    Bytes body;
    put16(body, id);
    put16(body, sequence);
    body.insert(body.end(), data.begin(), data.end());
    return ethernet_frame(
        destination_mac, source_mac, kEthertypeIpv6,
        icmpv6_packet(source, destination, 64, request ? kIcmpv6EchoRequest : kIcmpv6EchoReply, 0, body));
}

namespace {
// A 28-byte Ethernet/IPv4 ARP body: hardware type 1, protocol IPv4, address lengths 6 and 4, and
// the operation (1 request, 2 reply). Sender and target MAC and IP follow.
Bytes arp(uint16_t operation, const MacAddress& source_mac, const Ipv4Address& source_ip,
          const MacAddress& target_mac, const Ipv4Address& target_ip) {
    Bytes body;
    put16(body, 1);  // Ethernet
    put16(body, kEthertypeIpv4);
    body.insert(body.end(), {6, 4});
    put16(body, operation);
    put(body, source_mac);
    put(body, source_ip);
    put(body, target_mac);
    put(body, target_ip);
    return body;
}
}  // namespace

Bytes arp_request(const MacAddress& source_mac, const Ipv4Address& source_ip, const Ipv4Address& target_ip) {
    return ethernet_frame(kBroadcastMac, source_mac, kEthertypeArp,
                          arp(1, source_mac, source_ip, {}, target_ip));
}

Bytes arp_reply(const MacAddress& source_mac, const Ipv4Address& source_ip, const MacAddress& target_mac,
                const Ipv4Address& target_ip) {
    return ethernet_frame(target_mac, source_mac, kEthertypeArp,
                          arp(2, source_mac, source_ip, target_mac, target_ip));
}

Bytes ipv4_packet(const Ipv4Address& source, const Ipv4Address& destination, uint8_t protocol, uint8_t ttl,
                  uint16_t id, const Bytes& payload) {
    // 0x45 is version 4 with a 5-word header, so there are no options. The checksum covers only
    // the header and is stored at bytes 10-11 before the payload is appended.
    Bytes packet{0x45, 0};
    put16(packet, static_cast<uint16_t>(kIpv4Header + payload.size()));
    put16(packet, id);
    put16(packet, 0x4000);  // don't fragment
    packet.push_back(ttl);
    packet.push_back(protocol);
    put16(packet, 0);
    put(packet, source);
    put(packet, destination);
    const uint16_t checksum = internet_checksum(packet.data(), packet.size());
    packet[10] = static_cast<uint8_t>(checksum >> 8);
    packet[11] = static_cast<uint8_t>(checksum);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

// Both addresses, a zero byte, the protocol and the segment length truncated to 16 bits, followed
// by the segment itself.
uint16_t ipv4_transport_checksum(const Ipv4Address& source, const Ipv4Address& destination, uint8_t protocol,
                                 const uint8_t* segment, size_t size) {
    Bytes pseudo;
    put(pseudo, source);
    put(pseudo, destination);
    pseudo.push_back(0);
    pseudo.push_back(protocol);
    put16(pseudo, static_cast<uint16_t>(size));
    pseudo.insert(pseudo.end(), segment, segment + size);
    return internet_checksum(pseudo.data(), pseudo.size());
}

// ICMPv4 checksums cover only the message, with no pseudo-header. The IPv4 identification reuses
// the echo sequence number.
Bytes icmp_echo(const MacAddress& source_mac, const MacAddress& destination_mac, const Ipv4Address& source,
                const Ipv4Address& destination, bool request, uint16_t id, uint16_t sequence,
                const Bytes& data) {
    Bytes message{request ? kIcmpEchoRequest : kIcmpEchoReply, 0, 0, 0};
    put16(message, id);
    put16(message, sequence);
    message.insert(message.end(), data.begin(), data.end());
    const uint16_t checksum = internet_checksum(message.data(), message.size());
    message[2] = static_cast<uint8_t>(checksum >> 8);
    message[3] = static_cast<uint8_t>(checksum);
    return ethernet_frame(destination_mac, source_mac, kEthertypeIpv4,
                          ipv4_packet(source, destination, kIpv4Icmp, 64, sequence, message));
}

MacAddress EthernetView::destination() const {
    MacAddress mac{};
    if (valid()) std::copy(frame.begin(), frame.begin() + 6, mac.begin());
    return mac;
}

MacAddress EthernetView::source() const {
    MacAddress mac{};
    if (valid()) std::copy(frame.begin() + 6, frame.begin() + 12, mac.begin());
    return mac;
}

uint16_t EthernetView::ethertype() const {
    return valid() ? get16(frame, 12) : 0;
}

// Payload length must cover type, code and checksum and must fit in the frame. Bytes beyond it,
// such as padding, are ignored. The body starts after the checksum.
std::optional<Icmpv6View> Icmpv6View::parse(const Bytes& frame, std::string* why) {
    auto fail = [why](const char* reason) -> std::optional<Icmpv6View> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (EthernetView(frame).ethertype() != kEthertypeIpv6) return fail("not IPv6");
    if (frame.size() < kEthernetHeader + kIpv6Header) return fail("short IPv6 header");
    const size_t ip = kEthernetHeader;
    if ((frame[ip] >> 4) != 6) return fail("IP version");
    const size_t payload = get16(frame, ip + 4);
    if (frame[ip + 6] != kIcmpv6NextHeader) return fail("not ICMPv6");
    if (payload < 4 || ip + kIpv6Header + payload > frame.size()) return fail("payload length");
    Icmpv6View view;
    view.hop_limit = frame[ip + 7];
    std::copy(frame.begin() + ip + 8, frame.begin() + ip + 24, view.source.begin());
    std::copy(frame.begin() + ip + 24, frame.begin() + ip + 40, view.destination.begin());
    const uint8_t* message = frame.data() + ip + kIpv6Header;
    // A correct message sums to zero with its checksum included.
    if (icmpv6_checksum(view.source, view.destination, message, payload) != 0) return fail("checksum");
    view.type = message[0];
    view.code = message[1];
    view.body.assign(message + 4, message + payload);
    return view;
}

// The header length is the low nibble in 4-byte words, so options are skipped, and total length
// bounds the payload, dropping trailing padding. Masking with 0x3FFF keeps the more-fragments flag
// and the offset but not don't-fragment, so 0x4000 passes and 0x2000 fails.
std::optional<Ipv4View> Ipv4View::parse(const Bytes& frame, std::string* why) {
    auto fail = [why](const char* reason) -> std::optional<Ipv4View> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (EthernetView(frame).ethertype() != kEthertypeIpv4) return fail("not IPv4");
    const size_t ip = kEthernetHeader;
    if (frame.size() < ip + kIpv4Header) return fail("short IPv4 header");
    if ((frame[ip] >> 4) != 4) return fail("IP version");
    const size_t header = (frame[ip] & 0x0F) * 4u;
    const size_t total = get16(frame, ip + 2);
    if (header < kIpv4Header || total < header || ip + total > frame.size()) return fail("length");
    if (internet_checksum(frame.data() + ip, header) != 0) return fail("header checksum");
    if ((get16(frame, ip + 6) & 0x3FFF) != 0) return fail("fragment");
    Ipv4View view;
    view.ttl = frame[ip + 8];
    view.protocol = frame[ip + 9];
    std::copy(frame.begin() + ip + 12, frame.begin() + ip + 16, view.source.begin());
    std::copy(frame.begin() + ip + 16, frame.begin() + ip + 20, view.destination.begin());
    view.payload.assign(frame.begin() + static_cast<long>(ip + header),
                        frame.begin() + static_cast<long>(ip + total));
    return view;
}

}  // namespace sim::world
