/*
 * Builds and reads the 12-byte-header frames of the Ble channel and the index/length/value packs
 * they carry, and turns decoded frames into one readable line. Client works over the link's
 * channel-5 inbox: pull() decodes waiting frames and sorts Request frames into unsolicited_ and
 * everything else into answers_. Each system or service call first empties the answers, sends its
 * request, then polls until an answer with the same source and command arrives. Unsolicited frames
 * stay queued until next_unsolicited() or unsolicited() takes them.
 */
#include "sim/host/ble_messages.h"

#include <cstdio>
#include <cstring>

namespace sim::host::ble {
namespace {

constexpr const char* kServiceNames[] = {"device_info", "battery", "uart", "hm10", "events"};
constexpr const char* kSystemNames[] = {"Unknown",   "Init",      "Enable",        "Disable",
                                        "GetStatus", "SetStatus", "ForgetPairing", "SetDeviceName"};
constexpr const char* kServiceCommandNames[] = {"Unknown", "Init", "Run", "Update"};

// Any frame of Type Request coming from the device counts as device-initiated; responses are the
// answers to the host's own requests.
bool is_unsolicited(const Frame& frame) {
    return frame.type == static_cast<uint8_t>(Type::Request);
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char pair[4];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        out += pair;
    }
    return out;
}

// Empty input counts as not printable, so describe() shows an empty value in hex (as nothing)
// rather than as quoted text.
bool printable(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes)
        if (b < 0x20 || b > 0x7E) return false;
    return !bytes.empty();
}

}  // namespace

// Header layout: source, type, command, a zero byte, the service index little-endian in bytes 4–5,
// result, a zero byte, then the data size little-endian in bytes 8–11. For example, 300 bytes of
// data give 0x2C 0x01 0x00 0x00.
std::vector<uint8_t> encode(Source source, Type type, uint8_t command, uint16_t service_index, uint8_t result,
                            const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(kHeaderSize, 0);
    out[0] = static_cast<uint8_t>(source);
    out[1] = static_cast<uint8_t>(type);
    out[2] = command;
    out[4] = static_cast<uint8_t>(service_index);
    out[5] = static_cast<uint8_t>(service_index >> 8);
    out[6] = result;
    const uint32_t size = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i)
        out[8 + i] = static_cast<uint8_t>(size >> (8 * i));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> encode_system(Command command, const std::vector<uint8_t>& data) {
    return encode(Source::System, Type::Request, static_cast<uint8_t>(command), 0, 1, data);
}

// Layout is a count byte, then for each entry its index byte, a one-byte length and the value. For
// example, {(1, "ab")} becomes 01 01 02 61 62.
std::vector<uint8_t> encode_pack(const std::vector<Entry>& entries) {
    std::vector<uint8_t> out{static_cast<uint8_t>(entries.size())};
    for (const auto& [index, value] : entries) {
        out.push_back(index);
        out.push_back(static_cast<uint8_t>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}

// Fails on empty input or when an entry's index/length pair or its value would run past the end. A
// count of zero gives an empty list. Bytes after the counted entries are ignored.
std::optional<std::vector<Entry>> decode_pack(const std::vector<uint8_t>& data) {
    if (data.empty()) return std::nullopt;
    std::vector<Entry> entries;
    size_t at = 1;
    for (size_t i = 0; i < data[0]; ++i) {
        if (at + 2 > data.size() || at + 2 + data[at + 1] > data.size()) return std::nullopt;
        entries.emplace_back(
            data[at], std::vector<uint8_t>(data.begin() + at + 2, data.begin() + at + 2 + data[at + 1]));
        at += 2u + data[at + 1];
    }
    return entries;
}

std::optional<Frame> decode(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < kHeaderSize) return std::nullopt;
    Frame frame;
    frame.source = bytes[0];
    frame.type = bytes[1];
    frame.command = bytes[2];
    frame.service_index = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
    frame.result = bytes[6];
    frame.data_size = bytes[8] | (bytes[9] << 8) | (bytes[10] << 16) | (uint32_t{bytes[11]} << 24);
    // The size field must match the bytes after the header exactly; shorter or padded frames are
    // rejected.
    if (frame.data_size != bytes.size() - kHeaderSize) return std::nullopt;
    frame.data.assign(bytes.begin() + kHeaderSize, bytes.end());
    frame.raw = bytes;
    return frame;
}

// The status payload is exactly 20 bytes: state, pairing, then an 18-byte address field read up to
// its first NUL.
std::optional<Status> decode_status(const Frame& frame) {
    if (frame.data.size() != 20) return std::nullopt;
    Status status;
    status.state = frame.data[0];
    status.pairing = frame.data[1];
    const char* text = reinterpret_cast<const char*>(frame.data.data() + 2);
    status.address.assign(text, strnlen(text, 18));
    return status;
}

std::optional<Service> parse_service(const std::string& name) {
    for (size_t i = 0; i < std::size(kServiceNames); ++i)
        if (name == kServiceNames[i]) return static_cast<Service>(i);
    return std::nullopt;
}

const char* to_string(Service service) {
    const size_t i = static_cast<size_t>(service);
    return i < std::size(kServiceNames) ? kServiceNames[i] : "?";
}

std::string describe(const Frame& frame) {
    const char* type = frame.type == 1 ? "request" : frame.type == 2 ? "response" : "?";
    std::string out;
    char line[160];
    // System frames have no service index; only GetStatus and SetStatus carry a status worth
    // appending, and only when it decodes.
    if (frame.source == static_cast<uint8_t>(Source::System)) {
        const char* name = frame.command < std::size(kSystemNames) ? kSystemNames[frame.command] : "?";
        std::snprintf(line, sizeof line, "ble system %s %s result %u", name, type, frame.result);
        out = line;
        if (frame.command == static_cast<uint8_t>(Command::GetStatus) ||
            frame.command == static_cast<uint8_t>(Command::SetStatus)) {
            if (auto status = decode_status(frame)) {
                std::snprintf(line, sizeof line, " state %u pairing %u address %s", status->state,
                              status->pairing, status->address.empty() ? "-" : status->address.c_str());
                out += line;
            }
        }
        return out;
    }
    const char* command =
        frame.command < std::size(kServiceCommandNames) ? kServiceCommandNames[frame.command] : "?";
    std::snprintf(line, sizeof line, "ble %s %s %s result %u",
                  to_string(static_cast<Service>(frame.service_index)), command, type, frame.result);
    out = line;
    // An Update request's pack shows each value as quoted text when it is all printable ASCII,
    // otherwise as hex. Any other frame's data is shown as raw text.
    if (frame.type == 1 && frame.command == static_cast<uint8_t>(ServiceCommand::Update)) {
        if (auto entries = decode_pack(frame.data))
            for (const auto& [index, value] : *entries)
                out +=
                    " [" + std::to_string(index) + "] " +
                    (printable(value) ? "\"" + std::string(value.begin(), value.end()) + "\"" : hex(value));
    } else if (!frame.data.empty()) {
        out += " \"" + std::string(frame.data.begin(), frame.data.end()) + "\"";
    }
    return out;
}

// pull() runs first so the inbox is sorted. Swapping then hands back every answer collected so far
// and leaves answers_ empty.
std::vector<Frame> Client::drain() {
    pull();
    std::vector<Frame> others;
    others.swap(answers_);
    return others;
}

void Client::pull() {
    auto& inbox = link_.inbox(kChannel);
    while (!inbox.empty()) {
        auto frame = decode(inbox.front().data);
        inbox.pop_front();
        if (!frame) continue;
        if (is_unsolicited(*frame))
            unsolicited_.push_back(*frame);
        else
            answers_.push_back(*frame);
    }
}

// Each poll drains every answer. The first one matching source and command is kept; the others are
// dropped. System answers match whatever their service index.
std::optional<Frame> Client::await(uint8_t source, uint8_t command, uint16_t service_index, Time timeout) {
    std::optional<Frame> found;
    wait_until(
        [&] {
            for (Frame& frame : drain()) {
                if (!found && frame.source == source && frame.command == command &&
                    (source == static_cast<uint8_t>(Source::System) || frame.service_index == service_index))
                    found = frame;
            }
            return found.has_value();
        },
        timeout);
    return found;
}

std::optional<Frame> Client::system(Command command, const std::vector<uint8_t>& data, Time timeout) {
    // Draining first discards answers left over from earlier calls, so a stale frame with the same
    // command is not taken as this request's answer.
    drain();
    send_raw(encode_system(command, data));
    return await(static_cast<uint8_t>(Source::System), static_cast<uint8_t>(command), 0, timeout);
}

std::optional<Status> Client::status(Time timeout) {
    auto frame = system(Command::GetStatus, {}, timeout);
    if (!frame) return std::nullopt;
    return decode_status(*frame);
}

std::optional<Frame> Client::service(Service service, ServiceCommand command, Type type,
                                     const std::vector<Entry>& entries, Time timeout) {
    drain();
    const auto index = static_cast<uint16_t>(service);
    send_raw(encode(Source::Service, type, static_cast<uint8_t>(command), index, 1, encode_pack(entries)));
    return await(static_cast<uint8_t>(Source::Service), static_cast<uint8_t>(command), index, timeout);
}

void Client::acknowledge(const Frame& update_request) {
    // The response echoes each of the request's indices with an empty value. An undecodable pack
    // is acknowledged with no entries.
    auto entries = decode_pack(update_request.data).value_or(std::vector<Entry>{});
    for (auto& entry : entries)
        entry.second.clear();
    send_raw(encode(Source::Service, Type::Response, static_cast<uint8_t>(ServiceCommand::Update),
                    update_request.service_index, 1, encode_pack(entries)));
}

// Frames are handed out oldest first. Nothing is returned when none arrives before the timeout.
std::optional<Frame> Client::next_unsolicited(Time timeout) {
    wait_until(
        [&] {
            pull();
            return !unsolicited_.empty();
        },
        timeout);
    if (unsolicited_.empty()) return std::nullopt;
    Frame frame = unsolicited_.front();
    unsolicited_.erase(unsolicited_.begin());
    return frame;
}

}  // namespace sim::host::ble
