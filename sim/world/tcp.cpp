/*
 * Implements a small passive TCP over IPv4 for the simulated world. TcpSegment turns wire bytes
 * into fields and back, checking and filling the checksum. TcpServer keeps one Connection per
 * (peer address, peer port, local port), accepts bare SYNs on listened ports, and gives each
 * connection its own service from that port's factory. In-order bytes go to `received` and the
 * service, whose answer is queued in `pending` and sent by flush within the peer's window and MSS,
 * with go-back-N resends from a simulation timer. A connection ends on RST, after too many
 * resends, or once the peer's FIN is in and ours is acknowledged.
 */
#include "sim/world/tcp.h"

#include <algorithm>
#include <string>

namespace sim::world {
namespace {

constexpr size_t kTcpHeader = 20;
constexpr uint16_t kWindow = 65535;
// A request header that never ends is cut short.
constexpr size_t kMaxRequest = 8192;

// Sequence numbers compare modulo 2^32.
bool before(uint32_t a, uint32_t b) {
    // The difference is read as signed, so wraparound works: before(0xFFFFFFF0, 0x10) gives
    // 0xFFFFFFE0, which is -32, so true.
    return static_cast<int32_t>(a - b) < 0;
}

uint16_t get16(const Bytes& data, size_t at) {
    return static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
}
uint32_t get32(const Bytes& data, size_t at) {
    return static_cast<uint32_t>(get16(data, at)) << 16 | get16(data, at + 2);
}
void put16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}
void put32(Bytes& out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value >> 16));
    put16(out, static_cast<uint16_t>(value));
}

}  // namespace

TcpServiceFactory echo_service() {
    return [] {
        // Moves everything received into the answer and clears the buffer, which a move leaves in
        // an unspecified state, so the next call starts empty; the connection stays open.
        return [](Bytes& received) {
            TcpAnswer answer{std::move(received), false};
            received.clear();
            return answer;
        };
    };
}

TcpServiceFactory http_service(std::string body) {
    return [body] {
        // Answers any request with `body`, whatever its method or path, once the header's blank
        // line has arrived; until then it returns an empty answer and leaves the bytes in
        // `received`.
        return [body](Bytes& received) {
            const std::string text(received.begin(), received.end());
            const bool complete = text.find("\r\n\r\n") != std::string::npos;
            // A header still open after kMaxRequest bytes gets a 431 whose page is the 36 bytes
            // '431 Request Header Fields Too Large\n'. Either way the answer asks to close, so the
            // server's FIN follows it.
            if (!complete && received.size() < kMaxRequest) return TcpAnswer{};
            const std::string status = complete ? "200 OK" : "431 Request Header Fields Too Large";
            const std::string page = complete ? body : status + "\n";
            const std::string head =
                "HTTP/1.0 " + status +
                "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(page.size()) +
                "\r\nConnection: close\r\n\r\n";
            received.clear();
            const std::string whole = head + page;
            return TcpAnswer{Bytes(whole.begin(), whole.end()), true};
        };
    };
}

std::optional<TcpSegment> TcpSegment::parse(const Ipv4Address& source, const Ipv4Address& destination,
                                            const Bytes& bytes) {
    if (bytes.size() < kTcpHeader) return std::nullopt;
    // The data offset is the high nibble of byte 12 in 32-bit words: 0x60 gives 24 bytes, 20 of
    // header and 4 of options.
    const size_t offset = (bytes[12] >> 4) * 4u;
    if (offset < kTcpHeader || offset > bytes.size()) return std::nullopt;
    // The checksum over the pseudo-header and the whole segment, stored checksum included, sums to
    // zero when the segment is intact.
    if (ipv4_transport_checksum(source, destination, kIpv4Tcp, bytes.data(), bytes.size()) != 0)
        return std::nullopt;
    TcpSegment segment;
    segment.source_port = get16(bytes, 0);
    segment.destination_port = get16(bytes, 2);
    segment.sequence = get32(bytes, 4);
    segment.acknowledgement = get32(bytes, 8);
    segment.flags = bytes[13];
    segment.window = get16(bytes, 14);
    // Options: end (0), no-op (1), and kind-length-value; only the MSS (2) matters here.
    for (size_t at = kTcpHeader; at < offset;) {
        const uint8_t kind = bytes[at];
        if (kind == 0) break;
        if (kind == 1) {
            ++at;
            continue;
        }
        // Stops on a length byte past the header or below 2, since a length of 0 or 1 would never
        // move `at` forward.
        if (at + 1 >= offset || bytes[at + 1] < 2 || at + bytes[at + 1] > offset) break;
        if (kind == 2 && bytes[at + 1] == 4) segment.mss = get16(bytes, at + 2);
        at += bytes[at + 1];
    }
    segment.data.assign(bytes.begin() + static_cast<long>(offset), bytes.end());
    return segment;
}

Bytes TcpSegment::encode(const Ipv4Address& source, const Ipv4Address& destination) const {
    Bytes out;
    put16(out, source_port);
    put16(out, destination_port);
    put32(out, sequence);
    put32(out, acknowledgement);
    // Header length in words: 6 with the 4-byte MSS option, 5 without.
    out.push_back(static_cast<uint8_t>((mss ? 6 : 5) << 4));
    out.push_back(flags);
    put16(out, window);
    put16(out, 0);  // checksum, below
    put16(out, 0);  // urgent pointer
    if (mss) {
        out.insert(out.end(), {2, 4});
        put16(out, *mss);
    }
    out.insert(out.end(), data.begin(), data.end());
    // Computed while the checksum field is still zero, then written into bytes 16 and 17.
    const uint16_t checksum = ipv4_transport_checksum(source, destination, kIpv4Tcp, out.data(), out.size());
    out[16] = static_cast<uint8_t>(checksum >> 8);
    out[17] = static_cast<uint8_t>(checksum);
    return out;
}

// One passive connection. `pending` holds the data not yet acknowledged, the first byte at
// `pending_sequence`; the FIN, once the service closes, follows the last byte.
struct TcpServer::Connection {
    Key key;
    TcpService service;
    bool established = false;  // the peer acknowledged our SYN
    // Our SYN takes this sequence number, so the first data byte is iss + 1.
    uint32_t iss = 0;
    uint32_t send_unacked = 0;
    uint32_t send_next = 0;
    // Sent as the acknowledgement number of every segment we transmit.
    uint32_t receive_next = 0;
    uint16_t peer_mss = 536;
    uint32_t peer_window = 0;
    // Everything the peer has sent in order, passed whole to the service, which may consume it.
    Bytes received;
    Bytes pending;
    uint32_t pending_sequence = 0;
    bool closing = false;  // the service is done: FIN after the pending data
    bool peer_finished = false;
    Simulation::EventId timer = 0;
    unsigned retransmits = 0;

    // The FIN takes the sequence number after the last pending byte: with pending_sequence 1001
    // and 10 bytes pending it is 1011, and fin_acknowledged needs send_unacked at 1012 or beyond.
    uint32_t fin_sequence() const { return pending_sequence + static_cast<uint32_t>(pending.size()); }
    bool fin_acknowledged() const { return closing && !before(send_unacked, fin_sequence() + 1); }
};

// `alive_` is shared with pending timer callbacks through weak_ptrs so they can tell the server
// has gone.
TcpServer::TcpServer(Ipv4Address address, Sender sender)
    : address_(address), sender_(std::move(sender)), alive_(std::make_shared<bool>(true)) {}

TcpServer::~TcpServer() {
    *alive_ = false;
    if (Simulation* sim = Simulation::instance())
        for (auto& [key, connection] : connections_)
            if (connection->timer) sim->cancel(connection->timer);
}

void TcpServer::listen(uint16_t port, TcpServiceFactory factory) {
    listeners_[port] = std::move(factory);
}

// Key fields are peer address, peer port and local port. Every segment carries ACK with
// receive_next and offers kWindow; only a SYN carries our MSS.
void TcpServer::transmit(Connection& connection, uint8_t flags, uint32_t sequence, Bytes data) {
    TcpSegment segment;
    segment.source_port = std::get<2>(connection.key);
    segment.destination_port = std::get<1>(connection.key);
    segment.sequence = sequence;
    segment.acknowledgement = connection.receive_next;
    segment.flags = static_cast<uint8_t>(flags | kTcpAck);
    segment.window = kWindow;
    if (flags & kTcpSyn) segment.mss = kMss;
    segment.data = std::move(data);
    sender_(std::get<0>(connection.key), segment.encode(address_, std::get<0>(connection.key)));
}

// Never answers a reset with a reset. If the cause carried ACK, the RST takes its acknowledgement
// number as sequence. Otherwise it acknowledges everything the cause occupied, so a SYN at
// sequence 100 with no data gets RST-ACK 101.
void TcpServer::reset(const Ipv4Address& to, const TcpSegment& cause) {
    if (cause.flags & kTcpRst) return;
    TcpSegment segment;
    segment.source_port = cause.destination_port;
    segment.destination_port = cause.source_port;
    if (cause.flags & kTcpAck) {
        segment.sequence = cause.acknowledgement;
        segment.flags = kTcpRst;
    } else {
        segment.acknowledgement = cause.sequence + static_cast<uint32_t>(cause.data.size()) +
                                  ((cause.flags & kTcpSyn) ? 1 : 0) + ((cause.flags & kTcpFin) ? 1 : 0);
        segment.flags = kTcpRst | kTcpAck;
    }
    sender_(to, segment.encode(address_, to));
}

// Sends what the peer's window allows from `send_next` on: the SYN, data in MSS-sized pieces, the FIN.
void TcpServer::flush(Connection& c, bool ack_anyway) {
    bool sent = false;
    // The SYN goes out only while send_next still equals iss, which holds for a new connection or
    // after a rewind by the timer or a repeated SYN.
    if (!c.established && c.send_next == c.iss) {
        transmit(c, kTcpSyn, c.iss, {});
        c.send_next = c.iss + 1;
        sent = true;
    }
    if (c.established) {
        const uint16_t mss = std::min(c.peer_mss, kMss);
        // With an MSS of 536, 1200 bytes pending and a window of 1000, pieces of 536 and then
        // min(536, 664, 464) = 464 go out. After that 1000 bytes are in flight and the loop stops.
        for (;;) {
            const uint32_t offset = c.send_next - c.pending_sequence;
            const uint32_t in_flight = c.send_next - c.send_unacked;
            if (offset >= c.pending.size() || in_flight >= c.peer_window) break;
            const size_t size = std::min<size_t>({mss, c.pending.size() - offset, c.peer_window - in_flight});
            const auto first = c.pending.begin() + offset;
            const bool last = offset + size == c.pending.size();
            transmit(c, last ? kTcpPsh : 0, c.send_next, Bytes(first, first + static_cast<long>(size)));
            c.send_next += static_cast<uint32_t>(size);
            sent = true;
        }
        // The FIN waits until every pending byte has been sent; once sent, send_next is past
        // fin_sequence, so it is not sent again until a rewind.
        if (c.closing && c.send_next == c.fin_sequence()) {
            transmit(c, kTcpFin, c.send_next, {});
            ++c.send_next;
            sent = true;
        }
    }
    if (!sent && ack_anyway) transmit(c, 0, c.send_next, {});
    if (c.send_next != c.send_unacked && !c.timer) arm_timer(c.key);
}

void TcpServer::arm_timer(const Key& key) {
    Connection& connection = *connections_.at(key);
    std::weak_ptr<bool> alive = alive_;
    // The callback captures `this` but first checks the weak flag, then looks the connection up
    // again by key, because it may have been erased meanwhile.
    connection.timer = Simulation::current().after(kRetransmit, [this, alive, key] {
        const auto owner = alive.lock();
        if (!owner || !*owner) return;
        const auto it = connections_.find(key);
        if (it == connections_.end()) return;
        Connection& c = *it->second;
        c.timer = 0;
        if (c.send_next == c.send_unacked) return;
        // retransmits is reset by any acknowledgement that advances, so only kMaxRetransmits
        // timeouts in a row without progress drop the connection, and no reset is sent.
        if (++c.retransmits > kMaxRetransmits) {
            connections_.erase(it);  // the peer is gone
            return;
        }
        // Before the handshake completes send_unacked is iss, so this rewind makes flush resend
        // the SYN-ACK.
        c.send_next = c.send_unacked;  // go back and send everything unacknowledged again
        flush(c, false);
    });
}

void TcpServer::receive(const Ipv4Address& from, const Bytes& bytes) {
    const auto segment = TcpSegment::parse(from, address_, bytes);
    if (!segment) return;
    const Key key{from, segment->source_port, segment->destination_port};
    auto it = connections_.find(key);
    if (it == connections_.end()) {
        const auto listener = listeners_.find(segment->destination_port);
        // Only a bare SYN (no ACK or RST) to a listened port opens a connection; anything else for
        // an unknown key gets a reset.
        if (listener == listeners_.end() || (segment->flags & (kTcpSyn | kTcpAck | kTcpRst)) != kTcpSyn) {
            reset(from, *segment);
            return;
        }
        auto connection = std::make_unique<Connection>();
        connection->key = key;
        connection->service = listener->second();
        connection->iss = next_iss_;
        next_iss_ += 0x10000;
        connection->send_unacked = connection->send_next = connection->iss;
        connection->pending_sequence = connection->iss + 1;
        // The peer's SYN takes one sequence number, so its first data byte is sequence + 1.
        connection->receive_next = segment->sequence + 1;
        connection->peer_mss = segment->mss.value_or(536);
        connection->peer_window = segment->window;
        it = connections_.emplace(key, std::move(connection)).first;
        ++accepted_;
        flush(*it->second, false);
        return;
    }
    Connection& c = *it->second;
    if (segment->flags & kTcpRst) {
        if (c.timer) Simulation::current().cancel(c.timer);
        connections_.erase(it);
        return;
    }
    if (segment->flags & kTcpSyn) {
        // The peer did not hear our SYN-ACK: say it again.
        if (!c.established) {
            c.send_next = c.iss;
            flush(c, false);
        } else {
            // On an established connection a repeated SYN gets a bare ACK of where we are.
            transmit(c, 0, c.send_next, {});
        }
        return;
    }
    if (!(segment->flags & kTcpAck)) return;

    // Acknowledgement of what we sent.
    const uint32_t ack = segment->acknowledgement;
    // Only acknowledgements that move past send_unacked without passing send_next count: with 1000
    // and 1500, 1200 is taken and 1600 ignored. The first such one, iss + 1, completes the
    // handshake.
    if (before(c.send_unacked, ack) && !before(c.send_next, ack)) {
        if (!c.established) c.established = true;  // our SYN is acknowledged
        // Capped at the pending size because an acknowledgement of our FIN lies one beyond the
        // data.
        const uint32_t data_acked =
            std::min<uint32_t>(ack - c.pending_sequence, static_cast<uint32_t>(c.pending.size()));
        if (!before(ack, c.pending_sequence)) {
            c.pending.erase(c.pending.begin(), c.pending.begin() + data_acked);
            c.pending_sequence += data_acked;
        }
        c.send_unacked = ack;
        c.retransmits = 0;
        if (c.timer) {
            Simulation::current().cancel(c.timer);
            c.timer = 0;
        }
    }
    // The window is taken from every ACK-bearing segment, even one that acknowledges nothing new.
    c.peer_window = segment->window;
    if (!c.established) return;

    // Data and FIN, in order only.
    bool ack_due = false;
    const bool fin = segment->flags & kTcpFin;
    if (!segment->data.empty() || fin) {
        // No reassembly: only the exactly next segment is accepted, and nothing after the peer's
        // FIN.
        if (segment->sequence != c.receive_next || c.peer_finished) {
            ack_due = true;  // out of order or a repeat: tell the peer where we are
        } else {
            c.receive_next += static_cast<uint32_t>(segment->data.size());
            c.received.insert(c.received.end(), segment->data.begin(), segment->data.end());
            // Once closing, new bytes still collect in `received` but the service is no longer
            // called.
            if (!c.closing) {
                TcpAnswer answer = c.service(c.received);
                c.pending.insert(c.pending.end(), answer.data.begin(), answer.data.end());
                c.closing = answer.close;
            }
            if (fin) {
                ++c.receive_next;
                c.peer_finished = true;
                c.closing = true;  // the client is done: so are we, after what is pending
            }
            ack_due = true;
        }
    }
    flush(c, ack_due);
    // The connection is erased only when the peer has sent its FIN and ours has been acknowledged.
    if (c.peer_finished && c.fin_acknowledged()) {
        if (c.timer) Simulation::current().cancel(c.timer);
        connections_.erase(it);
    }
}

}  // namespace sim::world
