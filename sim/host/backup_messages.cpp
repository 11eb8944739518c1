/*
 * Encodes and decodes the fixed-size backup events carried on one link channel and drives the
 * three exchanges built from them. command sends an event and waits for any frame on the channel,
 * sending it again every half second until the timeout. read_area, wipe_area and write_area each
 * require an Ask as the answer and turn any other outcome into a message in why. Integers in an
 * event are little-endian whatever the host.
 */
#include "sim/host/backup_messages.h"

#include <algorithm>

namespace sim::host::backup {
namespace {

// Every answer follows within a few frames' time; a block of a Read within its 10 ms pause.
constexpr Time kAnswerTimeout = seconds(2);
// Every command is answered at once (an Ask at least) by a server that received it.
constexpr Time kResendAfter = ms(500);

// Writes byte by byte, so the layout does not depend on the machine: 0x01020304 is stored as 04 03
// 02 01.
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get32(const uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// why names the command and then either the command that came back in its place or the lack of any
// answer.
bool expect_ask(const std::optional<Event>& answer, const char* what, std::string& why) {
    if (answer && answer->cmd == static_cast<uint32_t>(Cmd::Ask)) return true;
    why = std::string(what) + (answer ? std::string(" answered ") + cmd_name(answer->cmd) : " not answered");
    return false;
}

}  // namespace

// Data longer than kBlockSize is cut to that size. The unused tail of the event stays zero, and
// the size field holds the number of bytes actually copied.
std::vector<uint8_t> encode(uint32_t cmd, uint32_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> event(kEventSize, 0);
    const size_t size = std::min(data.size(), kBlockSize);
    put32(event, 0, cmd);
    put32(event, 4, address);
    put32(event, 8, static_cast<uint32_t>(size));
    std::copy_n(data.begin(), size, event.begin() + kHeaderSize);
    return event;
}

// Frames on another channel or of another length are rejected. data_size is taken as sent and not
// checked, while data always spans the whole tail after the header.
std::optional<Event> decode(const Frame& frame) {
    if (frame.channel != kChannel || frame.data.size() != kEventSize) return std::nullopt;
    const uint8_t* bytes = frame.data.data();
    Event event;
    event.cmd = get32(bytes);
    event.address = get32(bytes + 4);
    event.data_size = get32(bytes + 8);
    event.data.assign(frame.data.begin() + kHeaderSize, frame.data.end());
    return event;
}

const char* cmd_name(uint32_t cmd) {
    switch (static_cast<Cmd>(cmd)) {
        case Cmd::Read:
            return "Read";
        case Cmd::Write:
            return "Write";
        case Cmd::NwpInit:
            return "NwpInit";
        case Cmd::NwpDeinit:
            return "NwpDeinit";
        case Cmd::UserDataWipe:
            return "UserDataWipe";
        case Cmd::Ask:
            return "Ask";
        case Cmd::Nack:
            return "Nack";
        case Cmd::Error:
            return "Error";
    }
    return "?";
}

std::optional<Event> command(Link& link, const std::vector<uint8_t>& event, Time timeout) {
    // The backup server starts listening in a start-up hook, after the services: a command sent as soon as
    // the link is up may find nobody on the channel and be dropped. A command nobody answered is sent again.
    const Time deadline = sim::now() + timeout;
    for (;;) {
        link.send(kChannel, event.data(), event.size());
        // Each wait lasts at most kResendAfter and never runs past the deadline. Any frame on the
        // channel ends the command, whatever it holds.
        if (const auto frame = link.wait_frame(kChannel, std::min(kResendAfter, deadline - sim::now())))
            return decode(*frame);
        if (sim::now() >= deadline) return std::nullopt;
    }
}

bool read_area(Link& link, std::vector<uint8_t>& image, std::string& why) {
    // Once the Read is acknowledged, the server sends kBlocks Read events without further
    // prompting. Each must carry a full block, and the image is their concatenation in arrival
    // order.
    if (!expect_ask(command(link, encode(static_cast<uint32_t>(Cmd::Read))), "Read", why)) return false;
    image.clear();
    for (size_t block = 0; block < kBlocks; ++block) {
        const auto frame = link.wait_frame(kChannel, kAnswerTimeout);
        const auto event = frame ? decode(*frame) : std::nullopt;
        if (!event || event->cmd != static_cast<uint32_t>(Cmd::Read) || event->data_size != kBlockSize) {
            why = "the area stopped after " + std::to_string(block) + " of " + std::to_string(kBlocks) +
                  " blocks";
            return false;
        }
        image.insert(image.end(), event->data.begin(), event->data.end());
    }
    return true;
}

bool wipe_area(Link& link, std::string& why) {
    return expect_ask(command(link, encode(static_cast<uint32_t>(Cmd::UserDataWipe))), "UserDataWipe", why);
}

bool write_area(Link& link, const std::vector<uint8_t>& image, std::string& why) {
    if (image.size() != kAreaSize) {
        why = "an image of the key area is " + std::to_string(kAreaSize) + " bytes, not " +
              std::to_string(image.size());
        return false;
    }
    // The wipe comes first, so the all-0xFF blocks skipped below are already erased.
    if (!wipe_area(link, why)) return false;
    for (size_t address = 0; address < kAreaSize; address += kBlockSize) {
        const std::vector<uint8_t> block(image.begin() + address, image.begin() + address + kBlockSize);
        // Erased flash needs no programming.
        if (std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xFF; })) continue;
        const auto answer =
            command(link, encode(static_cast<uint32_t>(Cmd::Write), static_cast<uint32_t>(address), block));
        // Each block is addressed by its byte offset in the area. The first block refused or left
        // unanswered ends the write with the area only partly programmed.
        if (!expect_ask(answer, ("Write at " + std::to_string(address)).c_str(), why)) return false;
    }
    return true;
}

}  // namespace sim::host::backup
