/*
 * Simulates a phone acting as a BLE central against the single peripheral registered on the air,
 * and models a link's airtime. Each synchronous ATT request stores its opcode in pending_, sends
 * through the peripheral and waits until ble_att stores the answer in response_; ble_att clears
 * pending_, so an answer arriving after a timeout is dropped. discover walks primary services,
 * then each service's characteristics, then their descriptors to find each CCCD, which subscribe
 * writes. BleLink::transmit aligns the first PDU on an idle link to the next connection event and
 * charges each fragment with the peer's empty acknowledgement.
 */
#include "sim/world/ble.h"

#include <cstdio>

#include "sim/simulation.h"

namespace sim::world {
namespace {

// The peripheral every phone reaches; set_peripheral replaces it, and null means nothing is on the
// air, which each peer() caller checks.
BlePeripheral* g_peripheral = nullptr;

// Added to every payload before bytes become bits in packet_time.
constexpr size_t kLinkOverhead = 10;  // preamble, access address, header, check
constexpr Time kInterFrameSpace = us(150);

// Low byte first, the order ATT fields use; get16 reads the same order and reads in[at + 1], so
// callers check the length first.
void put16(BleBytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
uint16_t get16(const BleBytes& in, size_t at) {
    return static_cast<uint16_t>(in[at] | (in[at + 1] << 8));
}

}  // namespace

// Printed from index 5 down to 0, so the array holds the least significant byte first; 17
// characters plus the terminator fill text[18].
std::string ble_address_text(const BleAddress& address) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[5], address[4], address[3],
                  address[2], address[1], address[0]);
    return text;
}

BlePeripheral* BleAir::peripheral() {
    return g_peripheral;
}
void BleAir::set_peripheral(BlePeripheral* peripheral) {
    g_peripheral = peripheral;
}

// Example on the 1M PHY with a 27-byte payload: (27 + 10) * 8 = 296 us, the empty acknowledgement
// 80 us, two spaces 300 us, 676 us in all; on 2M, 148 + 40 + 300 = 488 us.
Time BleLink::packet_time(size_t payload) const {
    const double bits_per_us = phy_2m ? 2.0 : 1.0;
    const auto on_air = [&](size_t bytes) {
        return us(static_cast<int64_t>((bytes + kLinkOverhead) * 8 / bits_per_us));
    };
    // The fragment, the other side's empty acknowledgement, and a space after each.
    return on_air(payload) + kInterFrameSpace + on_air(0) + kInterFrameSpace;
}

Time BleLink::transmit(Time now, size_t size) {
    Time start = busy_until_ > now ? busy_until_ : now;
    // Strictly less: a PDU queued exactly when the previous one ends goes back to back, without
    // alignment. Example: started 0, interval 30 ms, now 45 ms gives into 15 ms, so start moves to
    // 60 ms.
    if (busy_until_ < now) {
        // The air was idle: the PDU waits for the connection's next event.
        const Time since = start - started;
        const Time period = interval();
        const Time into = since % period;
        if (into != 0) start += period - into;
    }
    // Example: size 60 with data_length 27 is 64 bytes, sent as fragments of 27, 27 and 10, each
    // costing a full packet_time.
    size_t left = size + 4;  // L2CAP header
    Time end = start;
    while (left > 0) {
        const size_t fragment = left < data_length ? left : data_length;
        end += packet_time(fragment);
        left -= fragment;
    }
    busy_until_ = end;
    return end;
}

// Bytes per second when every packet carries a full fragment; data_length 27 on 1M gives 27 / 676
// us, about 39,940 B/s.
double BleLink::capacity() const {
    // Full fragments back to back for the whole event; ATT payload is what counts.
    const double per_packet_us = static_cast<double>(packet_time(data_length)) / static_cast<double>(us(1));
    return data_length / per_packet_us * 1e6;
}

Phone::Phone(BleAddress address) : address_(address) {}

// Tells the peripheral, so it does not keep a connection to a phone that no longer exists.
Phone::~Phone() {
    if (connected_ && peer()) peer()->ble_disconnect();
}

BlePeripheral* Phone::peer() const {
    return BleAir::peripheral();
}

// Polls the peripheral's advertisement until one is present or the timeout passes; nothing on
// timeout or with no peripheral.
std::optional<BleAdvertisement> Phone::scan(Time timeout) {
    std::optional<BleAdvertisement> seen;
    wait_until(
        [&] {
            if (peer()) seen = peer()->advertisement();
            return seen.has_value();
        },
        timeout);
    return seen;
}

// Connecting again while connected returns true without applying the new options. Clearing
// services_ makes find() return nothing until discover runs again. A failed MTU exchange returns
// false but leaves the phone connected.
bool Phone::connect(BleConnectOptions options, Time timeout) {
    if (connected_) return true;
    if (!scan(timeout)) return false;
    if (!peer()->ble_connect(*this, address_, 0, options.features)) return false;
    connected_ = true;
    mtu_ = options.mtu;
    services_.clear();
    if (options.exchange_mtu && !exchange_mtu(options.mtu, timeout)) return false;
    return true;
}

void Phone::disconnect() {
    if (!connected_) return;
    connected_ = false;
    pending_ = 0;
    if (peer()) peer()->ble_disconnect();
}

void Phone::send_pdu(const BleBytes& pdu) {
    if (connected_ && peer()) peer()->ble_att(pdu);
}

// One request at a time. The wait also ends on disconnect, which leaves response_ empty. An Error
// Response yields nothing, with its error code (byte 4) in error_, or kUnlikely when it is shorter
// than 5 bytes.
std::optional<BleBytes> Phone::request(const BleBytes& pdu, Time timeout) {
    if (!connected_ || pdu.empty()) return std::nullopt;
    response_.reset();
    error_ = 0;
    pending_ = pdu[0];
    send_pdu(pdu);
    if (!wait_until([&] { return response_.has_value() || !connected_; }, timeout)) {
        pending_ = 0;
        return std::nullopt;
    }
    if (!response_) return std::nullopt;
    BleBytes answer = std::move(*response_);
    response_.reset();
    if (answer[0] == att::kErrorRsp) {
        error_ = answer.size() >= 5 ? answer[4] : att::kUnlikely;
        return std::nullopt;
    }
    return answer;
}

std::optional<uint16_t> Phone::exchange_mtu(uint16_t mtu, Time timeout) {
    BleBytes pdu{att::kMtuReq};
    put16(pdu, mtu);
    auto answer = request(pdu, timeout);
    if (!answer || answer->size() < 3 || (*answer)[0] != att::kMtuRsp) return std::nullopt;
    // The smaller of both sides' MTUs: ours 247 and the peer's 185 give 185. mtu_ is not changed.
    return std::min<uint16_t>(mtu, get16(*answer, 1));
}

// Services are walked with Read By Group Type over 1..0xFFFF; each entry is start handle, end
// handle, then the UUID, length bytes in all (6 for a 16-bit UUID, 20 for 128-bit). Attribute Not
// Found ends the walk normally; any other failure fails discovery.
bool Phone::discover(Time timeout) {
    services_.clear();
    // Primary services by group type.
    uint16_t start = 1;
    while (start != 0) {
        BleBytes pdu{att::kReadByGroupReq};
        put16(pdu, start);
        put16(pdu, 0xFFFF);
        put16(pdu, 0x2800);
        auto answer = request(pdu, timeout);
        if (!answer) {
            if (error_ != att::kAttributeNotFound) return false;
            break;
        }
        const size_t length = (*answer)[1];
        if (length < 6) return false;
        uint16_t last = 0;
        for (size_t at = 2; at + length <= answer->size(); at += length) {
            Service service;
            service.start = get16(*answer, at);
            service.end = last = get16(*answer, at + 2);
            service.uuid.assign(answer->begin() + at + 4, answer->begin() + at + length);
            services_.push_back(service);
        }
        // The next request starts after the last end handle; an end of 0xFFFF means the handle
        // space is exhausted.
        start = last == 0xFFFF ? 0 : static_cast<uint16_t>(last + 1);
    }
    // Characteristics of each, then their descriptors.
    for (Service& service : services_) {
        uint16_t from = service.start;
        while (from <= service.end) {
            BleBytes pdu{att::kReadByTypeReq};
            put16(pdu, from);
            put16(pdu, service.end);
            put16(pdu, 0x2803);
            auto answer = request(pdu, timeout);
            if (!answer) break;
            const size_t length = (*answer)[1];
            if (length != 7 && length != 21) return false;
            uint16_t last = from;
            for (size_t at = 2; at + length <= answer->size(); at += length) {
                Characteristic c;
                c.declaration = last = get16(*answer, at);
                c.properties = (*answer)[at + 2];
                c.value_handle = get16(*answer, at + 3);
                c.uuid.assign(answer->begin() + at + 5, answer->begin() + at + length);
                service.characteristics.push_back(c);
            }
            from = static_cast<uint16_t>(last + 1);
        }
        // A characteristic's descriptors lie between its value handle and the handle before the
        // next declaration, or the service end for the last one. Example: declarations 10 and 13,
        // value handle 11, so 12..12 is searched; no handles after the value skips the request.
        for (size_t i = 0; i < service.characteristics.size(); ++i) {
            Characteristic& c = service.characteristics[i];
            const uint16_t end = i + 1 < service.characteristics.size()
                                     ? static_cast<uint16_t>(service.characteristics[i + 1].declaration - 1)
                                     : service.end;
            if (c.value_handle >= end) continue;
            BleBytes pdu{att::kFindInfoReq};
            put16(pdu, static_cast<uint16_t>(c.value_handle + 1));
            put16(pdu, end);
            auto answer = request(pdu, timeout);
            // Only format 1 (16-bit UUIDs, 4-byte entries of handle and UUID) is read; 0x2902
            // marks the CCCD.
            if (!answer || (*answer)[1] != 1) continue;
            for (size_t at = 2; at + 4 <= answer->size(); at += 4)
                if (get16(*answer, at + 2) == 0x2902) c.cccd = get16(*answer, at);
        }
    }
    return !services_.empty();
}

// index counts characteristics in discovery order; a service with a matching UUID but too few
// characteristics is passed over.
const Phone::Characteristic* Phone::find(const BleBytes& service_uuid, size_t index) const {
    for (const Service& service : services_)
        if (service.uuid == service_uuid && index < service.characteristics.size())
            return &service.characteristics[index];
    return nullptr;
}

std::optional<BleBytes> Phone::read(uint16_t handle, Time timeout) {
    BleBytes pdu{att::kReadReq};
    put16(pdu, handle);
    auto answer = request(pdu, timeout);
    if (!answer) return std::nullopt;
    BleBytes value(answer->begin() + 1, answer->end());
    // A full answer may have more: read on with read blob.
    const size_t full = peer() && peer()->ble_link() ? peer()->ble_link()->mtu - 1u : 22u;
    size_t last = value.size();
    while (last == full) {
        BleBytes blob{att::kReadBlobReq};
        put16(blob, handle);
        put16(blob, static_cast<uint16_t>(value.size()));
        auto more = request(blob, timeout);
        if (!more) {
            // These errors mean the value ended exactly on a full answer; what was read is kept.
            if (error_ == att::kInvalidOffset || error_ == att::kAttributeNotLong) break;
            return std::nullopt;
        }
        value.insert(value.end(), more->begin() + 1, more->end());
        last = more->size() - 1;
    }
    return value;
}

bool Phone::write(uint16_t handle, const BleBytes& value, Time timeout) {
    BleBytes pdu{att::kWriteReq};
    put16(pdu, handle);
    pdu.insert(pdu.end(), value.begin(), value.end());
    auto answer = request(pdu, timeout);
    // Only a Write Response counts as success.
    return answer && (*answer)[0] == att::kWriteRsp;
}

// Prepares the same state as request without waiting: the answer lands in response_ and bumps
// writes_answered_. A later request resets response_.
void Phone::write_async(uint16_t handle, const BleBytes& value) {
    BleBytes pdu{att::kWriteReq};
    put16(pdu, handle);
    pdu.insert(pdu.end(), value.begin(), value.end());
    response_.reset();
    error_ = 0;
    pending_ = att::kWriteReq;
    send_pdu(pdu);
}

// No answer is expected, so pending_ is not touched.
void Phone::write_command(uint16_t handle, const BleBytes& value) {
    BleBytes pdu{att::kWriteCmd};
    put16(pdu, handle);
    pdu.insert(pdu.end(), value.begin(), value.end());
    send_pdu(pdu);
}

bool Phone::subscribe(const Characteristic& characteristic, bool indicate, Time timeout) {
    if (!characteristic.cccd) return false;
    // CCCD value 1 enables notifications, 2 indications; a CCCD handle of 0 means discovery found
    // none.
    return write(characteristic.cccd, {static_cast<uint8_t>(indicate ? 2 : 1), 0}, timeout);
}

bool Phone::pair(Time timeout) {
    if (!connected_ || !peer()) return false;
    pairing_result_.reset();
    peer()->ble_pair();
    // True only when ble_paired delivered keys within the timeout.
    return wait_until([&] { return pairing_result_.has_value(); }, timeout) && *pairing_result_;
}

// Starts pairing and drops the link without waiting for a result.
void Phone::pair_and_vanish() {
    if (!connected_ || !peer()) return;
    peer()->ble_pair();
    disconnect();
}

bool Phone::encrypt(Time timeout) {
    // Needs keys from an earlier successful pairing.
    if (!connected_ || !peer() || !keys_) return false;
    encrypt_result_.reset();
    peer()->ble_encrypt(*keys_);
    return wait_until([&] { return encrypt_result_.has_value(); }, timeout) && *encrypt_result_;
}

// Notifications and indications are logged with time, handle and value, indications confirmed only
// when confirm_ is set; a peer MTU request is answered with the MTU given at connect. Anything
// else is taken as the answer to the pending request.
void Phone::ble_att(const BleBytes& pdu) {
    if (pdu.empty()) return;
    const uint8_t op = pdu[0];
    if (op == att::kNotify || op == att::kIndicate) {
        if (pdu.size() < 3) return;
        received_.push_back(
            {now(), get16(pdu, 1), BleBytes(pdu.begin() + 3, pdu.end()), op == att::kIndicate});
        if (op == att::kIndicate && confirm_) send_pdu({att::kConfirm});
        return;
    }
    if (op == att::kMtuReq) {
        BleBytes answer{att::kMtuRsp};
        put16(answer, mtu_);
        send_pdu(answer);
        return;
    }
    if (!pending_) return;  // an answer nobody waits for any more
    // An error to a pending write counts as answered as well, so write_async callers see every
    // write settle.
    if (op == att::kWriteRsp || (op == att::kErrorRsp && pending_ == att::kWriteReq)) ++writes_answered_;
    if (op == att::kErrorRsp && pdu.size() >= 5) error_ = pdu[4];
    pending_ = 0;
    response_ = pdu;
}

// Clearing connected_ ends a request's wait at once.
void Phone::ble_disconnected(uint8_t) {
    connected_ = false;
    pending_ = 0;
}

void Phone::ble_paired(std::optional<BleKeys> keys) {
    // A failed pairing keeps keys from an earlier one.
    if (keys) keys_ = keys;
    pairing_result_ = keys.has_value();
}

void Phone::ble_encrypted(bool accepted) {
    encrypt_result_ = accepted;
}

}  // namespace sim::world
