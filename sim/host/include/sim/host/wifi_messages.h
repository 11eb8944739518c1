// The host's side of the Wifi channel: requests (Init, Scan, Connect, Disconnect) as 100-byte messages, and
// the device's 1016-byte responses decoded, including the unsolicited backend-info reports.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/host/link.h"

namespace sim::host::wifi {

constexpr uint8_t kChannel = 1;
constexpr uint8_t kDataChannel = 2;
constexpr size_t kRequestSize = 100;
constexpr size_t kResponseSize = 1016;

enum class Request : uint8_t { Init = 0, Scan = 1, Connect = 2, Disconnect = 3, BackendInfo = 4 };
enum class Status : uint8_t {
    Ok = 0,
    Error = 1,
    Timeout = 2,
    AlreadyConnected = 3,
    AlreadyDisconnected = 4,
    ScanNotPossible = 5,
    AccessPointNotFound = 6,
    AuthenticationFailed = 7,
};
enum class Security : uint8_t {
    Open = 0,
    Wpa = 1,
    Wpa2 = 2,
    Wep = 3,
    WpaWpa2Mixed = 4,
    Wpa3 = 5,
    Wpa3Transition = 6,
    Unsupported = 7,
};
enum class LinkState : uint8_t { Disconnected = 0, Connected = 1, Reconnecting = 2 };

struct Network {
    std::string ssid;
    uint8_t security = 0;
    uint8_t rssi = 0;  // magnitude: the strength is -rssi dBm
};

struct Response {
    uint8_t type = 0;
    uint8_t status = 0;
    std::array<uint8_t, 6> mac{};   // Init
    std::vector<Network> networks;  // Scan
    uint8_t state = 0;              // backend info
    std::array<uint8_t, 6> bssid{};
    int32_t rssi = 0;
    uint16_t channel = 0;
    std::vector<uint8_t> raw;  // the whole message
};

std::vector<uint8_t> encode_request(Request type);
// Names longer than 33 bytes and passphrases longer than 64 are cut to fit their fields.
std::vector<uint8_t> encode_connect(const std::string& ssid, const std::string& passphrase, uint8_t security);
// The response in a frame of the Wifi channel; nothing when the frame is not a 1016-byte response.
std::optional<Response> decode_response(const Frame& frame);

const char* status_name(uint8_t status);
const char* security_name(uint8_t security);
const char* state_name(uint8_t state);
// Parses a security name as security_name prints it (or its number).
std::optional<uint8_t> parse_security(const std::string& text);
// One readable line (a scan adds one line per network).
std::string describe(const Response& response);

}  // namespace sim::host::wifi
