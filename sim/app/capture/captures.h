// Packet captures of a run (--pcap DIR), written as the run goes, stamped with virtual time:
//   air-AP.pcap     Ethernet frames between the device and access point AP, over the air
//   wired-AP.pcap   every frame on AP's wired segment (the device's frames the access point bridges included)
//   link-chN.pcap   the link's frames on channel N, both directions (link type USER0: one direction byte,
//                   0 host to device and 1 device to host, then the 1024-byte frame as it crossed the wire)
// AP in a file name keeps letters, digits, '-' and '.'; any other byte becomes '_'.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "sim/host/link.h"
#include "sim/pcap.h"
#include "sim/world/world.h"

namespace sim::app {

class Captures {
  public:
    // Starts capturing every access point of `world` and every frame of `link`; on failure (a directory
    // that cannot be made, a file that cannot be written) returns null with the reason in `why`.
    static std::unique_ptr<Captures> start(const std::string& directory, world::World& world,
                                           host::Link& link, std::string& why);
    ~Captures();

    static constexpr uint8_t kHostToDevice = 0;
    static constexpr uint8_t kDeviceToHost = 1;
    static std::string file_name_part(const std::string& name);

  private:
    Captures(std::string directory, host::Link& link) : directory_(std::move(directory)), link_(link) {}
    std::shared_ptr<PcapWriter> open(const std::string& file, uint32_t linktype, std::string& why);

    std::string directory_;
    host::Link& link_;
    std::array<std::shared_ptr<PcapWriter>, host::kChannelCount> channels_{};
};

}  // namespace sim::app
