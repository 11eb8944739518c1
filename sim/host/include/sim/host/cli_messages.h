// The host's side of the Cli channel: a session's control messages and terminal bytes in link frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/host/link.h"

namespace sim::host::cli {

constexpr uint8_t kChannel = 4;
constexpr uint8_t kSpawn = 0x00;
constexpr uint8_t kDisconnect = 0x40;
constexpr uint8_t kData = 0x80;
constexpr size_t kMaxPayload = 63;
// What the device's shell shows when it waits for a line.
constexpr const char* kPrompt = "917>: ";

void send_control(Link& link, uint8_t status);
// Terminal input, in Data messages of at most 63 bytes.
void send_text(Link& link, std::string_view text);
// Appends a Data message's bytes to `text`; true when the message closed the session.
bool take(const Frame& frame, std::string& text);

}  // namespace sim::host::cli
