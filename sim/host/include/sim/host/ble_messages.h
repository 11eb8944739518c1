// The host's side of the Ble channel: system commands, each GATT service's Init and Update packs, the
// device's frames decoded, and acknowledging the device's Update requests (the phone's writes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/host/link.h"

namespace sim::host::ble {

constexpr uint8_t kChannel = 5;
constexpr size_t kHeaderSize = 12;

enum class Source : uint8_t { Unknown = 0, System = 1, Service = 2 };
enum class Type : uint8_t { Unknown = 0, Request = 1, Response = 2 };
enum class Command : uint8_t {
    Init = 1,
    Enable = 2,
    Disable = 3,
    GetStatus = 4,
    SetStatus = 5,
    ForgetPairing = 6,
    SetDeviceName = 7,
};
enum class ServiceCommand : uint8_t { Init = 1, Run = 2, Update = 3 };
enum class Service : uint16_t { DeviceInfo = 0, Battery = 1, NordicUart = 2, Hm10Uart = 3, DeviceEvents = 4 };

struct Frame {
    uint8_t source = 0;
    uint8_t type = 0;
    uint8_t command = 0;
    uint16_t service_index = 0;
    uint8_t result = 0;
    uint32_t data_size = 0;
    std::vector<uint8_t> data;
    std::vector<uint8_t> raw;
};

struct Status {
    uint8_t state = 0;
    uint8_t pairing = 0;
    std::string address;  // empty when not connected
};

// One characteristic's value in a pack.
using Entry = std::pair<uint8_t, std::vector<uint8_t>>;

std::vector<uint8_t> encode(Source source, Type type, uint8_t command, uint16_t service_index, uint8_t result,
                            const std::vector<uint8_t>& data);
std::vector<uint8_t> encode_system(Command command, const std::vector<uint8_t>& data = {});
std::vector<uint8_t> encode_pack(const std::vector<Entry>& entries);
std::optional<std::vector<Entry>> decode_pack(const std::vector<uint8_t>& data);
std::optional<Frame> decode(const std::vector<uint8_t>& bytes);
std::optional<Status> decode_status(const Frame& frame);
std::optional<Service> parse_service(const std::string& name);
const char* to_string(Service service);
// One line a person can read: "system Response GetStatus result 1 state 3 ..." or a service's pack.
std::string describe(const Frame& frame);

// A host client over the link, for actors: each call sends and waits for the matching answer, keeping any
// other frame (SetStatus notifications, Update requests) for later.
class Client {
  public:
    explicit Client(Link& link) : link_(link) {}
    std::optional<Frame> system(Command command, const std::vector<uint8_t>& data = {},
                                Time timeout = seconds(5));
    std::optional<Status> status(Time timeout = seconds(5));
    std::optional<Frame> service(Service service, ServiceCommand command, Type type,
                                 const std::vector<Entry>& entries, Time timeout = seconds(5));
    std::optional<Frame> init(Service service, const std::vector<Entry>& entries) {
        return this->service(service, ServiceCommand::Init, Type::Request, entries);
    }
    std::optional<Frame> update(Service service, const std::vector<Entry>& entries,
                                Time timeout = seconds(10)) {
        return this->service(service, ServiceCommand::Update, Type::Request, entries, timeout);
    }
    // Acknowledges the device's Update request (no answer comes back).
    void acknowledge(const Frame& update_request);
    // The next device-initiated frame (SetStatus or Update request), waiting up to `timeout`.
    std::optional<Frame> next_unsolicited(Time timeout);
    std::vector<Frame>& unsolicited() { return unsolicited_; }
    // Raw bytes on the channel, for misbehaviour.
    void send_raw(const std::vector<uint8_t>& bytes) { link_.send(kChannel, bytes.data(), bytes.size()); }
    // Takes every frame waiting in the inbox, keeping unsolicited ones; returns the rest.
    std::vector<Frame> drain();

  private:
    // Sorts what waits in the inbox into unsolicited frames and answers.
    void pull();
    std::optional<Frame> await(uint8_t source, uint8_t command, uint16_t service_index, Time timeout);
    Link& link_;
    std::vector<Frame> unsolicited_;
    std::vector<Frame> answers_;
};

}  // namespace sim::host::ble
