/*
 * Encodes the fixed-size command buffers of the lights channel and maps preset names to values and
 * back; every command starts zero-filled and carries its command id at byte 8.
 */
#include "sim/host/lights_messages.h"

#include <cstring>

namespace sim::host::lights {
namespace {

constexpr size_t kIdOffset = 8;
constexpr const char* kPresetNames[] = {"off", "static", "fade", "rainbow", "blink"};

}  // namespace

std::vector<uint8_t> encode_run_preset(uint8_t preset, uint32_t rgb) {
    std::vector<uint8_t> command(kCommandSize, 0);
    command[0] = preset;
    // b, g, r, a
    command[1] = static_cast<uint8_t>(rgb);
    command[2] = static_cast<uint8_t>(rgb >> 8);
    command[3] = static_cast<uint8_t>(rgb >> 16);
    // Alpha is always full and the top byte of rgb is ignored: rgb 0x112233 makes bytes 1 to 4
    // read 0x33, 0x22, 0x11, 0xFF.
    command[4] = 0xFF;
    command[kIdOffset] = static_cast<uint8_t>(CommandId::RunPreset);
    return command;
}

std::vector<uint8_t> encode_run_preset(Preset preset, uint32_t rgb) {
    return encode_run_preset(static_cast<uint8_t>(preset), rgb);
}

std::vector<uint8_t> encode_set_brightness(float brightness) {
    std::vector<uint8_t> command(kCommandSize, 0);
    uint32_t bits;
    // memcpy takes the float's bit pattern without an aliasing cast; 1.0f is 0x3F800000, so bytes
    // 0 to 3 become 00 00 80 3F whatever the host's byte order.
    memcpy(&bits, &brightness, sizeof bits);
    for (size_t i = 0; i < 4; ++i)
        command[i] = static_cast<uint8_t>(bits >> (8 * i));
    command[kIdOffset] = static_cast<uint8_t>(CommandId::SetBrightness);
    return command;
}

// The matching index is returned as the Preset value, so the table order must follow Preset.
std::optional<Preset> parse_preset(const std::string& name) {
    for (size_t i = 0; i < std::size(kPresetNames); ++i)
        if (name == kPresetNames[i]) return static_cast<Preset>(i);
    return std::nullopt;
}

const char* preset_name(Preset preset) {
    const auto index = static_cast<size_t>(preset);
    return index < std::size(kPresetNames) ? kPresetNames[index] : "?";
}

}  // namespace sim::host::lights
