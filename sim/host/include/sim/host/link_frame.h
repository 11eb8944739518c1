// The link's wire unit as the host builds and checks it: 1024-byte frames on 16 channels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim::host {

constexpr size_t kFrameSize = 1024;
constexpr size_t kFramePayload = 1019;
constexpr uint8_t kChannelCount = 16;

using FrameBytes = std::array<uint8_t, kFrameSize>;

struct Frame {
    uint8_t channel = 0;
    std::vector<uint8_t> data;
};

// The 16-bit check over the channel, both size bytes and the payload.
uint16_t frame_checksum(const uint8_t* bytes, size_t size);
// A frame on `channel` carrying `size` (≤ 1019) bytes; the rest of the payload is zero.
FrameBytes encode_frame(uint8_t channel, const void* data, size_t size);
// The frame's content when its size and check are right.
std::optional<Frame> decode_frame(const FrameBytes& bytes);

}  // namespace sim::host
