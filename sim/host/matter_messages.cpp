/*
 * Encodes the fixed-size messages sent on the Matter channel and decodes the reports that come
 * back. Each outgoing message is a zeroed buffer of kFrameSize with its type in byte 0 and a
 * one-byte argument in byte 1. Pairing-code reports instead carry two NUL-padded text fields at
 * fixed offsets. decode_report accepts only the four report types and a valid commissioning
 * status. describe and parse_startup_mode turn values into words and back.
 */
#include "sim/host/matter_messages.h"

#include <cstring>

namespace sim::host::matter {
namespace {

constexpr size_t kQrOffset = 1, kQrSize = 256, kManualOffset = 257, kManualSize = 27;

std::vector<uint8_t> frame(Type type, uint8_t first = 0) {
    std::vector<uint8_t> out(kFrameSize, 0);
    out[0] = static_cast<uint8_t>(type);
    out[1] = first;
    return out;
}

// Reads up to size bytes and stops at the first NUL, so a field that fills all its bytes still
// ends inside it.
std::string text_field(const std::vector<uint8_t>& payload, size_t offset, size_t size) {
    const char* begin = reinterpret_cast<const char*>(payload.data() + offset);
    return std::string(begin, strnlen(begin, size));
}

}  // namespace

std::vector<uint8_t> encode_switch_state(uint8_t value) {
    return frame(Type::SwitchState, value);
}
std::vector<uint8_t> encode_startup_mode(uint8_t mode) {
    return frame(Type::SwitchStartupMode, mode);
}
std::vector<uint8_t> encode_reset() {
    return frame(Type::Reset);
}
std::vector<uint8_t> encode_commission() {
    return frame(Type::Commission);
}

std::optional<Report> decode_report(const std::vector<uint8_t>& payload) {
    // Any other length is rejected before a byte is read.
    if (payload.size() != kFrameSize) return std::nullopt;
    Report report;
    report.type = static_cast<Type>(payload[0]);
    switch (report.type) {
        case Type::SwitchState:
            report.switch_on = payload[1] != 0;
            break;
        case Type::PairingCodes:
            report.qr_code = text_field(payload, kQrOffset, kQrSize);
            report.manual_code = text_field(payload, kManualOffset, kManualSize);
            break;
        case Type::CommissionStatus:
            // Statuses 0 to 2 map onto CommissioningStatus by value; anything higher rejects the
            // whole report.
            if (payload[1] > 2) return std::nullopt;
            report.status = static_cast<CommissioningStatus>(payload[1]);
            break;
        case Type::FabricCountUpdate:
            report.fabric_count = payload[1];
            break;
        // Any other type, including the request types such as Reset or Commission, gives nullopt.
        default:
            return std::nullopt;
    }
    return report;
}

std::string describe(const Report& report) {
    switch (report.type) {
        case Type::SwitchState:
            return report.switch_on ? "switch on" : "switch off";
        case Type::PairingCodes:
            // An empty code prints as "(none)", so the line always shows both positions.
            return "pairing codes " + (report.qr_code.empty() ? std::string("(none)") : report.qr_code) +
                   " " + (report.manual_code.empty() ? std::string("(none)") : report.manual_code);
        case Type::CommissionStatus:
            // Any status other than Started or Complete reads as failed.
            return report.status == CommissioningStatus::Started    ? "commissioning started"
                   : report.status == CommissioningStatus::Complete ? "commissioning complete"
                                                                    : "commissioning failed";
        case Type::FabricCountUpdate:
            return "fabrics " + std::to_string(report.fabric_count);
        default:
            return "?";
    }
}

// Names must match exactly; anything else, upper case included, gives nullopt.
std::optional<uint8_t> parse_startup_mode(const std::string& name) {
    if (name == "off") return kStartupOff;
    if (name == "on") return kStartupOn;
    if (name == "toggle") return kStartupToggle;
    if (name == "null") return kStartupNull;
    return std::nullopt;
}

}  // namespace sim::host::matter
