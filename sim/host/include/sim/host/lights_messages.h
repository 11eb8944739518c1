// The host's side of the StatusLights channel: 12-byte commands that choose the light's pattern and its
// brightness. The device never answers on this channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::host::lights {

constexpr uint8_t kChannel = 3;
constexpr size_t kCommandSize = 12;

enum class Preset : uint8_t { Off = 0, StaticColor = 1, Fade = 2, RainbowGradient = 3, Blink = 4 };
enum class CommandId : uint8_t { RunPreset = 0, SetBrightness = 1 };

// `rgb` as 0xRRGGBB; the colour goes out opaque (alpha 0xFF).
std::vector<uint8_t> encode_run_preset(Preset preset, uint32_t rgb);
std::vector<uint8_t> encode_run_preset(uint8_t preset, uint32_t rgb);
std::vector<uint8_t> encode_set_brightness(float brightness);

// off, static, fade, rainbow, blink.
std::optional<Preset> parse_preset(const std::string& name);
const char* preset_name(Preset preset);

}  // namespace sim::host::lights
