/*
 * Packs and unpacks the messages of the TLS channel. The header holds a 32-bit little-endian type
 * at byte 0, a 32-bit little-endian data length at byte 4 and the key slot at byte 8, and the data
 * follows at kHeaderSize. ask sends one request through the link and decodes the next frame taken
 * from the same channel.
 */
#include "sim/host/tls_messages.h"

#include <algorithm>
#include <cstring>

namespace sim::host::tls {
namespace {

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get32(const uint8_t* bytes) {
    // The last byte is widened to uint32_t first, because shifting 0x80 or more left by 24 as int
    // would overflow.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

std::vector<uint8_t> encode(Type type, uint8_t key_slot, const std::vector<uint8_t>& data) {
    // Data longer than kMaxData is cut silently, and the length field records the cut size.
    const size_t size = std::min(data.size(), kMaxData);
    std::vector<uint8_t> message(kHeaderSize + size, 0);
    put32(message, 0, static_cast<uint32_t>(type));
    put32(message, 4, static_cast<uint32_t>(size));
    message[8] = key_slot;
    std::copy_n(data.begin(), size, message.begin() + kHeaderSize);
    return message;
}

std::optional<Message> decode(const Frame& frame) {
    if (frame.channel != kChannel || frame.data.size() < kHeaderSize) return std::nullopt;
    const uint8_t* bytes = frame.data.data();
    const uint32_t data_size = get32(bytes + 4);
    // The frame must hold exactly the announced data, so a short or padded frame is rejected.
    if (frame.data.size() != kHeaderSize + data_size) return std::nullopt;
    Message message;
    // The type stays a raw number, so unknown types still decode, and type_name shows them as "?".
    message.type = get32(bytes);
    message.key_slot = bytes[8];
    message.data.assign(frame.data.begin() + kHeaderSize, frame.data.end());
    return message;
}

const char* type_name(uint32_t type) {
    switch (static_cast<Type>(type)) {
        case Type::SignRequest:
            return "SignRequest";
        case Type::SignResponse:
            return "SignResponse";
        case Type::CertRequest:
            return "CertRequest";
        case Type::CertResponse:
            return "CertResponse";
        case Type::Error:
            return "Error";
    }
    return "?";
}

std::optional<Message> ask(Link& link, const std::vector<uint8_t>& request, Time timeout) {
    link.send(kChannel, request.data(), request.size());
    // Takes the oldest frame queued on the channel, which may have arrived before this request;
    // gives nullopt on timeout or when that frame does not decode.
    const auto frame = link.wait_frame(kChannel, timeout);
    if (!frame) return std::nullopt;
    return decode(*frame);
}

}  // namespace sim::host::tls
