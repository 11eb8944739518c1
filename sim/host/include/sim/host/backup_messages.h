// The host's side of the CryptoBackup channel: commands as 524-byte events, the device's answers decoded,
// and the three jobs a host does with them: copy the key area (20480 bytes) out, wipe it, and write a copy
// back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/host/link.h"

namespace sim::host::backup {

constexpr uint8_t kChannel = 6;
constexpr size_t kEventSize = 524;
constexpr size_t kHeaderSize = 12;
constexpr size_t kBlockSize = 512;
constexpr size_t kAreaSize = 20480;
constexpr size_t kBlocks = kAreaSize / kBlockSize;

enum class Cmd : uint32_t {
    Read = 0,
    Write = 1,
    NwpInit = 2,
    NwpDeinit = 3,
    UserDataWipe = 4,
    Ask = 5,
    Nack = 6,
    Error = 0xFFFFFFFF,
};

struct Event {
    uint32_t cmd = 0;
    uint32_t address = 0;
    uint32_t data_size = 0;
    std::vector<uint8_t> data;  // all 512 bytes of the field
};

// A 524-byte event; `data` (at most 512 bytes) goes at the start of its field and `data_size` says how
// much of it counts.
std::vector<uint8_t> encode(uint32_t cmd, uint32_t address = 0, const std::vector<uint8_t>& data = {});
// A frame's event; nothing when it is not exactly 524 bytes.
std::optional<Event> decode(const Frame& frame);
const char* cmd_name(uint32_t cmd);

// Actor side. Each returns false (with the reason) when the device did not do it.
// The whole area: the Ask, then 40 blocks in address order.
bool read_area(Link& link, std::vector<uint8_t>& image, std::string& why);
bool wipe_area(Link& link, std::string& why);
// Wipes the area, then writes `image` (20480 bytes) back block by block, each acknowledged.
bool write_area(Link& link, const std::vector<uint8_t>& image, std::string& why);
// One command answered by one event (Ask, Nack or Error).
std::optional<Event> command(Link& link, const std::vector<uint8_t>& event, Time timeout = seconds(2));

}  // namespace sim::host::backup
