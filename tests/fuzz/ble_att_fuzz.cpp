// A phone's Bluetooth LE traffic: one input is a short sequence of ATT PDUs from a connected phone (reads,
// writes, write commands, MTU exchanges, confirmations, malformed and unknown opcodes), through the simulated
// network processor into the firmware's GATT server and BLE service. The host brings the service up once and
// acknowledges every write the device passes on, as a host does; a phone the device dropped connects again
// before the next input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_device.h"
#include "sim/host/ble_messages.h"
#include "sim/world/ble.h"

namespace {

namespace ble = sim::host::ble;
namespace world = sim::world;

constexpr size_t kMaxPdus = 8;
// The largest ATT MTU the processor offers; longer PDUs are cut there by the air anyway.
constexpr size_t kMaxPdu = 517;

std::vector<uint8_t> text(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

struct Ble {
    ble::Client host;
    world::Phone phone;
    explicit Ble(sim::host::Link& link) : host(link) {}
};

// Init, every service's Init, Enable: the device advertises.
void bring_up(ble::Client& host) {
    auto& device = fuzz::Device::get();
    if (!host.system(ble::Command::Init)) device.fail("the BLE service does not answer Init");
    const std::vector<std::pair<ble::Service, std::vector<ble::Entry>>> services = {
        {ble::Service::DeviceInfo, {{0, text("SN-0001")}, {1, text("HW 1.2")}, {2, text("SW 3.4.5")}}},
        {ble::Service::Battery, {{0, {87}}, {1, {1, 2, 3}}}},
        {ble::Service::NordicUart, {{0, {0}}, {1, text("ready")}}},
        {ble::Service::Hm10Uart, {{0, text("rx")}, {1, text("tx")}}},
        {ble::Service::DeviceEvents, {{0, {0, 0, 0, 0}}}},
    };
    for (const auto& [service, entries] : services)
        if (!host.init(service, entries)) device.fail("the BLE service does not answer a service's Init");
    if (!host.system(ble::Command::Enable)) device.fail("the BLE service does not answer Enable");
}

Ble& setup() {
    static std::unique_ptr<Ble> ble;
    if (!ble) {
        fuzz::Device& device = fuzz::Device::get();
        ble = std::make_unique<Ble>(device.link());
        device.run_actor([&] { bring_up(ble->host); }, sim::seconds(30), "bringing BLE up took too long");
    }
    return *ble;
}

// Acknowledges what the device passed on from the phone; forgets the rest.
void answer_host(Ble& ble) {
    ble.host.drain();
    for (const ble::Frame& frame : ble.host.unsolicited())
        if (frame.type == static_cast<uint8_t>(ble::Type::Request) &&
            frame.command == static_cast<uint8_t>(ble::ServiceCommand::Update))
            ble.host.acknowledge(frame);
    ble.host.unsolicited().clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Device& device = fuzz::Device::get();
    device.ensure_in_sync();
    Ble& ble = setup();
    if (!ble.phone.connected()) {
        device.run_actor(
            [&] {
                if (!ble.phone.connect()) fuzz::Device::get().fail("the device takes no phone's connection");
            },
            sim::seconds(10), "connecting a phone took too long");
        // The worker settles the link (data length, PHY) before it turns to anything else.
        device.run_for(sim::seconds(1));
        answer_host(ble);
    }
    for (const auto& pdu : fuzz::split_pieces(data, size, kMaxPdu, kMaxPdus)) {
        if (pdu.empty()) continue;
        ble.phone.send_pdu(pdu);
        device.run_for(sim::ms(15));
        answer_host(ble);
    }
    device.run_for(sim::ms(30));
    answer_host(ble);
    device.check_heap();
    return 0;
}
