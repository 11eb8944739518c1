// Packet capture files (the classic pcap format with nanosecond timestamps), written as the run goes so that
// tcpdump, tshark or Wireshark can read them during the run as well as after it. Timestamps are the
// simulation's virtual time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/time.h"

namespace sim {

// Link types (the values registered for pcap files).
constexpr uint32_t kLinktypeEthernet = 1;
// The first of the link types reserved for private use: this simulator's link frames (see PcapWriter users).
constexpr uint32_t kLinktypeUser0 = 147;

class PcapWriter {
  public:
    // Creates (or empties) `path` and writes the file header; `error()` says why when it could not.
    PcapWriter(const std::string& path, uint32_t linktype, uint32_t snaplen = 65535);
    ~PcapWriter();
    PcapWriter(const PcapWriter&) = delete;
    PcapWriter& operator=(const PcapWriter&) = delete;

    bool ok() const { return file_ != nullptr; }
    const std::string& error() const { return error_; }
    // One record; the data beyond the snapshot length is cut off (the record keeps the original length).
    void write(Time at, const uint8_t* data, size_t size);
    uint64_t records() const { return records_; }

  private:
    FILE* file_ = nullptr;
    std::string error_;
    uint32_t snaplen_;
    uint64_t records_ = 0;
};

}  // namespace sim
