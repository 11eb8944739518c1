#include "sim/host/wifi_data.h"

#include "sim/host/link_frame.h"

namespace sim::host::wifi {
namespace {

constexpr size_t kEthernetHeader = 14;

// The length of the Ethernet frame that `start` begins, when its header says so (IPv4 only).
size_t announced_length(const std::vector<uint8_t>& start) {
    if (start.size() < kEthernetHeader + 4 || start[12] != 0x08 || start[13] != 0x00 || (start[14] >> 4) != 4)
        return 0;
    return kEthernetHeader + (static_cast<size_t>(start[16]) << 8 | start[17]);
}

}  // namespace

std::optional<std::vector<uint8_t>> FrameJoiner::add(const std::vector<uint8_t>& piece) {
    if (partial_.empty()) {
        const size_t length = announced_length(piece);
        if (piece.size() < kFramePayload || length <= piece.size() || length > kMaxEthernetFrame)
            return piece;
        partial_ = piece;
        expected_ = length;
        return std::nullopt;
    }
    partial_.insert(partial_.end(), piece.begin(), piece.end());
    // A full piece goes on (up to the longest frame the device forwards); a shorter one ends the frame.
    if (partial_.size() < expected_ && piece.size() == kFramePayload) return std::nullopt;
    std::vector<uint8_t> frame;
    frame.swap(partial_);
    expected_ = 0;
    return frame;
}

}  // namespace sim::host::wifi
