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
// A service may hold the link's receive path for a while: a crypto backup read takes 450 ms and the next
// command waits for it; a busy shell takes the host's keys only as fast as it reads them (a radio tool
// restarted for each line takes seconds each), and a session the host closed holds the link until its shell
// has run the input still queued (once the closed pipe is full, each write into it waits 100 ms for room).
// The frames of one input are all taken before the next input's are queued, as a host waits on
// flow control, or the host's queue grows without end. The chip has stopped when for this long it neither
// takes a frame, nor sends one, nor logs anything.
constexpr sim::Time kStallLimit = sim::seconds(60);
constexpr sim::Time kStep = sim::ms(10);
// Time for the services to answer the last frame.
constexpr sim::Time kAnswerTime = sim::ms(30);

// Runs until the link has taken `sent` frames in all (the host syncs again whenever its link asks for it).
void wait_taken(fuzz::Device& device, uint64_t sent) {
    sim::host::Link& link = device.link();
    auto progress = [&] { return link.frames_sent() + link.frames_received() + device.log_bytes(); };
    uint64_t seen = progress();
    sim::Time last_progress = device.sim().now();
    while (link.frames_sent() < sent) {
        device.ensure_in_sync();
        device.run_for(kStep);
        if (progress() != seen) {
            seen = progress();
            last_progress = device.sim().now();
        } else if (device.sim().now() - last_progress >= kStallLimit) {
            device.fail("the chip stopped taking the host's frames");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return -1;
    fuzz::Device& device = fuzz::Device::get();
    device.remember_input(data, size);
    device.ensure_in_sync();
    const uint8_t channel = data[0] % kChannels;
    const auto frames = fuzz::split_pieces(data + 1, size - 1, sim::host::kFramePayload, kMaxFrames);
    const uint64_t sent = device.link().frames_sent() + frames.size();
    for (const auto& frame : frames)
        device.link().send(channel, frame.data(), frame.size());
    wait_taken(device, sent);
    device.run_for(kAnswerTime);
    for (uint8_t c = 0; c < sim::host::kChannelCount; ++c)
        device.link().inbox(c).clear();
    device.check_heap();
    return 0;
}
