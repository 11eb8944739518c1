// Every channel's receive path behind the link (0-8): one input is a channel and a short sequence of
// well-formed frames on it, taken by the booted firmware's service for that channel. The device is not reset
// between inputs (booting takes far longer than an input): what a service keeps from one input to the next
// (an open session, a scan under way) is part of the state the next input meets, as it would be with a host.
#include <cstddef>
#include <cstdint>

#include "fuzz_device.h"

namespace {

constexpr uint8_t kChannels = 9;
constexpr size_t kMaxFrames = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return -1;
    fuzz::Device& device = fuzz::Device::get();
    device.ensure_in_sync();
    const uint8_t channel = data[0] % kChannels;
    const auto frames = fuzz::split_pieces(data + 1, size - 1, sim::host::kFramePayload, kMaxFrames);
    for (const auto& frame : frames)
        device.link().send(channel, frame.data(), frame.size());
    // About a millisecond on the wire per frame, then time for the service to answer.
    device.run_for(sim::ms(frames.size()) + sim::ms(30));
    for (uint8_t c = 0; c < sim::host::kChannelCount; ++c)
        device.link().inbox(c).clear();
    device.check_heap();
    return 0;
}
