// The link's byte stream: whatever the input holds goes on the wire to the chip as it is, between frames or
// inside them (sync leaders, torn frames, wrong sizes and checks), into the real receive path. Each input
// starts on a link in sync and ends with a host re-sync, so no half-received frame carries over to the next.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Device& device = fuzz::Device::get();
    device.ensure_in_sync();
    // Up to four frames' worth: a torn frame, the next one and the bytes between them.
    size = std::min<size_t>(size, 4 * sim::host::kFrameSize);
    device.link().send_wire_bytes(std::vector<uint8_t>(data, data + size));
    // 1024 bytes take about 0.91 ms on the wire; the rest is for the services to act on them.
    device.run_for(sim::us(size) + sim::ms(20));
    for (uint8_t channel = 0; channel < sim::host::kChannelCount; ++channel)
        device.link().inbox(channel).clear();
    device.link().request_resync();
    device.ensure_in_sync();
    device.check_heap();
    return 0;
}
