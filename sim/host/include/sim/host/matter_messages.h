// The host's side of the Matter channel: 284-byte frames both ways. The host sets the switch and its
// start-up behaviour, asks for commissioning or a factory reset; the device reports the switch, the pairing
// codes, the progress of commissioning and the number of fabrics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::host::matter {

constexpr uint8_t kChannel = 8;
constexpr size_t kFrameSize = 284;

enum class Type : uint8_t {
    SwitchState = 0,
    SwitchStartupMode = 1,
    Reset = 2,
    Commission = 3,
    PairingCodes = 4,
    CommissionStatus = 5,
    FabricCountUpdate = 6,
};

enum class CommissioningStatus : uint8_t { Started = 0, Complete = 1, Failed = 2 };

// Start-up modes the host may send: off, on, toggle; any other value sets "keep the previous state".
constexpr uint8_t kStartupOff = 0, kStartupOn = 1, kStartupToggle = 2, kStartupNull = 255;

std::vector<uint8_t> encode_switch_state(uint8_t value);
std::vector<uint8_t> encode_startup_mode(uint8_t mode);
std::vector<uint8_t> encode_reset();
std::vector<uint8_t> encode_commission();

// A frame from the device, as far as the host understands it.
struct Report {
    Type type = Type::SwitchState;
    bool switch_on = false;            // SwitchState
    std::string qr_code, manual_code;  // PairingCodes (each cut at its terminator or its field's end)
    CommissioningStatus status{};      // CommissionStatus
    uint8_t fabric_count = 0;          // FabricCountUpdate
};

// Nothing for a payload of another size or a type the device does not send.
std::optional<Report> decode_report(const std::vector<uint8_t>& payload);
// One line for a person: "switch on", "pairing codes MT:... 3497-011-2332", "commissioning complete",
// "fabrics 1".
std::string describe(const Report& report);
// "off", "on", "toggle", "null" (the start-up mode's names).
std::optional<uint8_t> parse_startup_mode(const std::string& name);

}  // namespace sim::host::matter
