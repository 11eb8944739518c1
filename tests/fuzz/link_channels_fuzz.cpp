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
// A service may hold the link's receive path for a while (a crypto backup read takes 450 ms and the next
// command waits for it): the frames of one input are all taken before the next input's are queued, as a host
// waits on flow control, or the host's queue grows without end. Eight such commands fit well inside.
constexpr sim::Time kTakeLimit = sim::seconds(10);
// Time for the services to answer the last frame.
constexpr sim::Time kAnswerTime = sim::ms(30);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return -1;
    fuzz::Device& device = fuzz::Device::get();
    device.ensure_in_sync();
    const uint8_t channel = data[0] % kChannels;
    const auto frames = fuzz::split_pieces(data + 1, size - 1, sim::host::kFramePayload, kMaxFrames);
    const uint64_t sent = device.link().frames_sent() + frames.size();
    for (const auto& frame : frames)
        device.link().send(channel, frame.data(), frame.size());
    if (!device.run_until([&] { return device.link().frames_sent() >= sent; }, kTakeLimit))
        device.fail("the chip stopped taking the host's frames");
    device.run_for(kAnswerTime);
    for (uint8_t c = 0; c < sim::host::kChannelCount; ++c)
        device.link().inbox(c).clear();
    device.check_heap();
    return 0;
}
