/*
 * Carries a Cli session over link channel 4. Control messages are single status bytes; terminal
 * text travels in Data messages whose first byte is kData combined with the piece's length.
 */
#include "sim/host/cli_messages.h"

#include <vector>

namespace sim::host::cli {

void send_control(Link& link, uint8_t status) {
    link.send(kChannel, &status, 1);
}

void send_text(Link& link, std::string_view text) {
    for (size_t i = 0; i < text.size(); i += kMaxPayload) {
        const std::string_view piece = text.substr(i, kMaxPayload);
        // A length of at most 63 fits in the low six bits. For example, 100 bytes go as 63 and 37,
        // with headers 0xBF and 0xA5.
        std::vector<uint8_t> message{static_cast<uint8_t>(kData | piece.size())};
        message.insert(message.end(), piece.begin(), piece.end());
        link.send(kChannel, message.data(), message.size());
    }
}

bool take(const Frame& frame, std::string& text) {
    if (frame.data.empty()) return false;
    if (frame.data[0] == kDisconnect) return true;
    // The top two bits select the kind, so the low length bits are not checked. Empty or unknown
    // messages add nothing.
    if ((frame.data[0] & 0xC0) == kData) text.append(frame.data.begin() + 1, frame.data.end());
    return false;
}

}  // namespace sim::host::cli
