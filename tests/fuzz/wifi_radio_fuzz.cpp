// Frames from the radio: the device is associated with an access point, and one input is a short sequence of
// Ethernet frames a machine on the access point's wired side sends it (the access point bridges them onto the
// air), into the Wi-Fi data path and lwIP (IPv6 neighbour discovery, ICMPv6, fragments) and on to the host.
// A frame to a unicast address goes to the device's own; group addresses (broadcast, IPv6 multicast) are kept
// as the input has them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_device.h"
#include "sim/host/wifi_messages.h"
#include "sim/world/packets.h"
#include "sim/world/world.h"

namespace {

namespace wifi = sim::host::wifi;
namespace world = sim::world;

constexpr size_t kMaxFrames = 4;
constexpr size_t kMaxEthernetFrame = 1514;
constexpr const char* kSsid = "Home";
constexpr const char* kPassphrase = "tavibox-home";

struct Air {
    world::World world;
    world::AccessPoint* ap = nullptr;
    world::Ipv4Node* wire = nullptr;
    std::array<uint8_t, 6> device_mac{};
};

// Sends a request on the Wifi channel and waits for the answer of its type.
std::optional<wifi::Response> ask(const std::vector<uint8_t>& request, sim::Time timeout) {
    fuzz::Device& device = fuzz::Device::get();
    auto& inbox = device.link().inbox(wifi::kChannel);
    inbox.clear();
    device.link().send(wifi::kChannel, request.data(), request.size());
    std::optional<wifi::Response> answer;
    sim::wait_until(
        [&] {
            while (!answer && !inbox.empty()) {
                auto response = wifi::decode_response(inbox.front());
                inbox.pop_front();
                if (response && response->type == request[0]) answer = response;
            }
            return answer.has_value();
        },
        timeout);
    return answer;
}

Air& setup() {
    // The radio sees the latest world: it must exist before the device boots.
    static std::unique_ptr<Air> air = [] {
        auto made = std::make_unique<Air>();
        made->ap = &made->world.add_access_point(kSsid, world::Security::Wpa2, kPassphrase, 6, -50);
        made->wire = &made->world.add_ipv4_node(*made->ap, {.name = "wire"});
        return made;
    }();
    static bool connected = false;
    if (!connected) {
        fuzz::Device& device = fuzz::Device::get();
        device.run_actor(
            [&] {
                std::optional<wifi::Response> init;
                for (int attempt = 0; attempt < 10 && !init; ++attempt)
                    init = ask(wifi::encode_request(wifi::Request::Init), sim::seconds(1));
                if (!init) fuzz::Device::get().fail("the Wi-Fi service does not answer Init");
                air->device_mac = init->mac;
                // make_seeds builds the seeds' addresses from it.
                fprintf(stderr, "wifi_radio: the device's address is %s\n",
                        world::to_string(world::MacAddress(init->mac)).c_str());
                const auto join =
                    ask(wifi::encode_connect(kSsid, kPassphrase, static_cast<uint8_t>(wifi::Security::Wpa2)),
                        sim::seconds(30));
                if (!join || join->status != static_cast<uint8_t>(wifi::Status::Ok))
                    fuzz::Device::get().fail("the device does not join the access point");
            },
            sim::seconds(60), "joining the access point took too long");
        connected = true;
    }
    return *air;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Device& device = fuzz::Device::get();
    Air& air = setup();
    device.ensure_in_sync();
    for (auto frame : fuzz::split_pieces(data, size, kMaxEthernetFrame, kMaxFrames)) {
        if (frame.size() >= 6 && !(frame[0] & 1))
            std::copy(air.device_mac.begin(), air.device_mac.end(), frame.begin());
        air.wire->send(std::move(frame));
    }
    device.run_for(sim::ms(30));
    air.wire->clear_received();
    for (uint8_t c = 0; c < sim::host::kChannelCount; ++c)
        device.link().inbox(c).clear();
    device.check_heap();
    return 0;
}
