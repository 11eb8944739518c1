/*
 * Builds and checks the fixed-size link frames: the channel in byte 0, the payload length
 * little-endian in bytes 1 and 2, the payload from byte 3, zero padding, and a 16-bit checksum
 * little-endian in bytes 1022 and 1023 that covers only the header and payload.
 */
#include "sim/host/link_frame.h"

#include <cstring>

namespace sim::host {

uint16_t frame_checksum(const uint8_t* bytes, size_t size) {
    uint16_t c = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint16_t x = bytes[i] ^ (c >> 8);
        // For one byte 0x01 from c = 0: x = 1 and c = 2 ^ 4 ^ 1 = 7.
        c = static_cast<uint16_t>((x << 1) ^ (x << 2) ^ x ^ (c << 8));
    }
    return c;
}

FrameBytes encode_frame(uint8_t channel, const void* data, size_t size) {
    FrameBytes frame{};
    frame[0] = channel;
    frame[1] = static_cast<uint8_t>(size);
    frame[2] = static_cast<uint8_t>(size >> 8);
    if (size) memcpy(&frame[3], data, size);
    const uint16_t check = frame_checksum(frame.data(), 3 + size);
    frame[1022] = static_cast<uint8_t>(check);
    frame[1023] = static_cast<uint8_t>(check >> 8);
    return frame;
}

std::optional<Frame> decode_frame(const FrameBytes& bytes) {
    const size_t size = bytes[1] | (bytes[2] << 8);
    // Checking the length first keeps the checksum range of 3 + size bytes inside the frame.
    if (size > kFramePayload) return std::nullopt;
    const uint16_t check = static_cast<uint16_t>(bytes[1022] | (bytes[1023] << 8));
    if (frame_checksum(bytes.data(), 3 + size) != check) return std::nullopt;
    return Frame{bytes[0],
                 std::vector<uint8_t>(bytes.begin() + 3, bytes.begin() + 3 + static_cast<long>(size))};
}

}  // namespace sim::host
