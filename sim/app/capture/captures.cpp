/*
 * Creates the capture directory, opens pcap writers for each access point's air and wired media
 * and for each link channel, and hooks them into the segments' and link's watchers so that every
 * frame is written as it passes, stamped with the current virtual time. Captures keeps the channel
 * writers and a reference to the link, and its destructor clears the link's watcher, which points
 * back at it.
 */
#include "captures.h"

#include <cctype>
#include <filesystem>

namespace sim::app {

// Keeps letters, digits, '-' and '.', and maps any other byte to '_', so "ap 1/x" becomes
// "ap_1_x".
std::string Captures::file_name_part(const std::string& name) {
    std::string out;
    for (unsigned char c : name)
        out += std::isalnum(c) || c == '-' || c == '.' ? static_cast<char>(c) : '_';
    // "." and ".." would name directories.
    if (out.find_first_not_of('.') == std::string::npos) out = std::string(out.size(), '_');
    return out;
}

// On failure, returns null and puts the writer's error in `why`.
std::shared_ptr<PcapWriter> Captures::open(const std::string& file, uint32_t linktype, std::string& why) {
    auto writer = std::make_shared<PcapWriter>(directory_ + "/" + file, linktype);
    if (!writer->ok()) {
        why = writer->error();
        return nullptr;
    }
    return writer;
}

std::unique_ptr<Captures> Captures::start(const std::string& directory, world::World& world, host::Link& link,
                                          std::string& why) {
    std::error_code made;
    std::filesystem::create_directories(directory, made);
    if (made) {
        why = directory + ": " + made.message();
        return nullptr;
    }
    // Built with `new` because the constructor is private.
    std::unique_ptr<Captures> captures(new Captures(directory, link));
    for (const auto& ap : world.access_points()) {
        const std::string name = file_name_part(ap->name());
        auto air = captures->open("air-" + name + ".pcap", kLinktypeEthernet, why);
        auto wired = captures->open("wired-" + name + ".pcap", kLinktypeEthernet, why);
        if (!air || !wired) return nullptr;
        // The writers are shared with the segment, which may outlive the captures.
        ap->segment().watch([air, wired](world::Segment::Medium medium, const world::Bytes& frame) {
            PcapWriter& writer = medium == world::Segment::Medium::Air ? *air : *wired;
            writer.write(Simulation::current().now(), frame.data(), frame.size());
        });
    }
    // One file a channel; a damaged frame goes to the channel its first byte names (within the 16).
    for (uint8_t channel = 0; channel < host::kChannelCount; ++channel) {
        captures->channels_[channel] =
            captures->open("link-ch" + std::to_string(channel) + ".pcap", kLinktypeUser0, why);
        if (!captures->channels_[channel]) return nullptr;
    }
    // A raw pointer is enough here, because the destructor clears `watch_frames` before this
    // object goes away.
    Captures* self = captures.get();
    link.watch_frames = [self](bool from_host, const host::FrameBytes& frame) {
        // Each record is a direction byte followed by the frame, as in the USER0 layout.
        uint8_t record[1 + host::kFrameSize];
        record[0] = from_host ? kHostToDevice : kDeviceToHost;
        std::copy(frame.begin(), frame.end(), record + 1);
        // The modulo keeps a damaged first byte in range: a first byte of 17 lands in channel 1 of
        // 16.
        self->channels_[frame[0] % host::kChannelCount]->write(Simulation::current().now(), record,
                                                               sizeof record);
    };
    return captures;
}

Captures::~Captures() {
    link_.watch_frames = nullptr;
}

}  // namespace sim::app
