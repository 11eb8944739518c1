// The host's side of the WifiData channel: each link frame from the device carries one Ethernet frame, or a
// piece of one when the frame is longer than a link frame's 1019 data bytes (it then comes as consecutive
// pieces of 1019 bytes and the remainder). The joiner puts such frames back together.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sim::host::wifi {

// The largest Ethernet frame (without its check sequence) the device passes to the host.
constexpr size_t kMaxEthernetFrame = 1514;

class FrameJoiner {
  public:
    // Takes the data of one channel-2 link frame; returns a whole Ethernet frame once one is complete.
    // Whether a full 1019-byte piece is the start of a longer frame is read from the IPv4 total length; any
    // other full piece counts as a whole frame (the device forwards only IPv4 frames that long).
    std::optional<std::vector<uint8_t>> add(const std::vector<uint8_t>& piece);
    bool holding() const { return !partial_.empty(); }

  private:
    std::vector<uint8_t> partial_;
    size_t expected_ = 0;
};

}  // namespace sim::host::wifi
