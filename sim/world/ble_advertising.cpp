// Reading advertising data as a phone's scanner does.
#include <string>

#include "sim/world/ble.h"

namespace sim::world {

// Each AD structure is a length byte covering type and data, the type, then the data. The data of
// the first structure of `type` is returned. A zero length ends the search as padding; a structure
// running past the buffer gives nothing.
std::optional<BleBytes> ble_ad_structure(const BleBytes& data, uint8_t type) {
    for (size_t at = 0; at < data.size();) {
        const size_t length = data[at];
        if (length == 0) return std::nullopt;  // the rest is padding
        if (at + 1 + length > data.size()) return std::nullopt;
        if (data[at + 1] == type) return BleBytes(data.begin() + at + 2, data.begin() + at + 1 + length);
        at += 1 + length;
    }
    return std::nullopt;
}

std::optional<std::string> ble_ad_local_name(const BleBytes& data) {
    // Only the complete local name is looked at.
    const auto name = ble_ad_structure(data, 0x09);
    if (!name) return std::nullopt;
    return std::string(name->begin(), name->end());
}

std::optional<IBeacon> ble_ad_ibeacon(const BleBytes& data) {
    const auto m = ble_ad_structure(data, 0xFF);
    // Company 0x004C (little-endian), type 0x02, 0x15 bytes: UUID, major, minor, measured power.
    if (!m || m->size() != 25 || (*m)[0] != 0x4C || (*m)[1] != 0x00 || (*m)[2] != 0x02 || (*m)[3] != 0x15)
        return std::nullopt;
    IBeacon beacon;
    std::copy(m->begin() + 4, m->begin() + 20, beacon.uuid.begin());
    // Major and minor are big-endian, unlike the little-endian company id.
    beacon.major = static_cast<uint16_t>(((*m)[20] << 8) | (*m)[21]);
    beacon.minor = static_cast<uint16_t>(((*m)[22] << 8) | (*m)[23]);
    beacon.measured_power = static_cast<int8_t>((*m)[24]);
    return beacon;
}

}  // namespace sim::world
