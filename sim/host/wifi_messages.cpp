/*
 * Encodes requests for the Wi-Fi channel, then decodes and prints its responses. Requests are
 * zeroed kRequestSize buffers with the type in byte 0, and a connect request adds the SSID,
 * passphrase and security at fixed offsets. A response is a fixed-size frame with the request type
 * in byte 0, a status in byte 1 and type-specific data from byte 4: the MAC for Init, scan entries
 * for Scan, link details for BackendInfo. The name helpers map status, security and link-state
 * numbers to words and give "?" past their tables, and describe builds one text from a decoded
 * response.
 */
#include "sim/host/wifi_messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim::host::wifi {
namespace {

constexpr size_t kSsidOffset = 1;
constexpr size_t kSsidSize = 34;
constexpr size_t kPassphraseOffset = 35;
constexpr size_t kPassphraseSize = 64;
constexpr size_t kSecurityOffset = 99;
constexpr size_t kUnionOffset = 4;
// Each scan entry is the 34-byte SSID, then a security byte and an RSSI byte.
constexpr size_t kScanEntrySize = 36;
constexpr size_t kScanEntries = 28;
// 4 + 36 × 28 = 1012: the entry count sits right after the last scan entry.
constexpr size_t kScanCountOffset = kUnionOffset + kScanEntrySize * kScanEntries;

constexpr const char* kStatusNames[] = {"Ok",
                                        "Error",
                                        "Timeout",
                                        "AlreadyConnected",
                                        "AlreadyDisconnected",
                                        "ScanNotPossible",
                                        "AccessPointNotFound",
                                        "AuthenticationFailed"};
// The index is the security value sent on the wire, and parse_security accepts these names or the
// digits 0 to 7 for the same values.
constexpr const char* kSecurityNames[] = {
    "open", "wpa", "wpa2", "wep", "wpa/wpa2", "wpa3", "wpa3-transition", "unsupported"};
constexpr const char* kStateNames[] = {"Disconnected", "Connected", "Reconnecting"};

template <size_t N>
const char* name_in(const char* const (&names)[N], uint8_t value) {
    return value < N ? names[value] : "?";
}

std::string mac_text(const std::array<uint8_t, 6>& mac) {
    // Six two-digit pairs and five colons take 17 characters, plus the terminator.
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
             mac[5]);
    return text;
}

}  // namespace

std::vector<uint8_t> encode_request(Request type) {
    std::vector<uint8_t> message(kRequestSize, 0);
    message[0] = static_cast<uint8_t>(type);
    return message;
}

std::vector<uint8_t> encode_connect(const std::string& ssid, const std::string& passphrase,
                                    uint8_t security) {
    std::vector<uint8_t> message = encode_request(Request::Connect);
    // One byte short of the field, so a long SSID still leaves a zero terminator; a 64-character
    // passphrase fills its field with none.
    memcpy(&message[kSsidOffset], ssid.data(), std::min(ssid.size(), kSsidSize - 1));
    memcpy(&message[kPassphraseOffset], passphrase.data(), std::min(passphrase.size(), kPassphraseSize));
    message[kSecurityOffset] = security;
    return message;
}

std::optional<Response> decode_response(const Frame& frame) {
    // Other channels and any length but kResponseSize are rejected, and the whole payload is also
    // kept in raw.
    if (frame.channel != kChannel || frame.data.size() != kResponseSize) return std::nullopt;
    const uint8_t* bytes = frame.data.data();
    Response response;
    response.type = bytes[0];
    response.status = bytes[1];
    response.raw = frame.data;
    switch (static_cast<Request>(response.type)) {
        case Request::Init:
            memcpy(response.mac.data(), bytes + kUnionOffset, 6);
            break;
        case Request::Scan: {
            // The count comes from the device, so it is capped at the 28 entries the frame has
            // room for.
            const size_t count = std::min<size_t>(bytes[kScanCountOffset], kScanEntries);
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* entry = bytes + kUnionOffset + i * kScanEntrySize;
                Network network;
                // A 34-byte SSID with no terminator is taken whole.
                network.ssid.assign(reinterpret_cast<const char*>(entry),
                                    strnlen(reinterpret_cast<const char*>(entry), kSsidSize));
                network.security = entry[kSsidSize];
                // Stored as a positive magnitude: describe prints 60 as -60 dBm.
                network.rssi = entry[kSsidSize + 1];
                response.networks.push_back(network);
            }
            break;
        }
        case Request::BackendInfo:
            response.state = bytes[4];
            memcpy(response.bssid.data(), bytes + 5, 6);
            // The RSSI and channel are copied as raw bytes in host byte order, and byte 11 is not
            // read.
            memcpy(&response.rssi, bytes + 12, 4);
            memcpy(&response.channel, bytes + 16, 2);
            break;
        default:
            break;
    }
    return response;
}

const char* status_name(uint8_t status) {
    return name_in(kStatusNames, status);
}
const char* security_name(uint8_t security) {
    return name_in(kSecurityNames, security);
}
const char* state_name(uint8_t state) {
    return name_in(kStateNames, state);
}

std::optional<uint8_t> parse_security(const std::string& text) {
    for (uint8_t i = 0; i < std::size(kSecurityNames); ++i)
        if (text == kSecurityNames[i]) return i;
    // A single digit is taken as the raw value, so "5" and "wpa3" both give 5.
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '7') return static_cast<uint8_t>(text[0] - '0');
    return std::nullopt;
}

std::string describe(const Response& response) {
    std::string text;
    char line[160];
    switch (static_cast<Request>(response.type)) {
        case Request::Init:
            text =
                std::string("wifi init: ") + status_name(response.status) + ", mac " + mac_text(response.mac);
            break;
        case Request::Scan:
            snprintf(line, sizeof line, "wifi scan: %s, %zu networks", status_name(response.status),
                     response.networks.size());
            text = line;
            for (const Network& network : response.networks) {
                // SSIDs are padded to 33 columns so the security names line up; a line longer than
                // 159 characters is cut.
                snprintf(line, sizeof line, "\n  %-33s %-16s %4d dBm", network.ssid.c_str(),
                         security_name(network.security), -static_cast<int>(network.rssi));
                text += line;
            }
            break;
        case Request::Connect:
            text = std::string("wifi connect: ") + status_name(response.status);
            break;
        case Request::Disconnect:
            text = std::string("wifi disconnect: ") + status_name(response.status);
            break;
        case Request::BackendInfo:
            text = std::string("wifi info: ") + state_name(response.state);
            // Link details appear only when connected, while a non-zero status is appended in any
            // state.
            if (response.state == static_cast<uint8_t>(LinkState::Connected)) {
                snprintf(line, sizeof line, ", bssid %s, %d dBm, channel %u",
                         mac_text(response.bssid).c_str(), static_cast<int>(response.rssi), response.channel);
                text += line;
            }
            if (response.status != 0) text += std::string(" (") + status_name(response.status) + ")";
            break;
        default:
            // Unknown types keep both numbers in the text instead of failing.
            snprintf(line, sizeof line, "wifi: response of unknown type %u, status %u", response.type,
                     response.status);
            text = line;
    }
    return text;
}

}  // namespace sim::host::wifi
