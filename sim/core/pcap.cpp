/*
 * Writes the pcap file header once, when the writer is built, and then one 16-byte record header
 * plus the kept bytes on each write, flushing each time so readers see whole records while the run
 * goes on. All fields are written in host byte order, and the magic value tells readers which
 * order that is and that the fraction field counts nanoseconds.
 */
#include "sim/pcap.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace sim {
namespace {

constexpr uint32_t kMagicNanoseconds = 0xA1B23C4D;

void put32(uint8_t* out, uint32_t value) {
    std::memcpy(out, &value, 4);  // the file is in this machine's byte order, as its magic number shows
}

}  // namespace

PcapWriter::PcapWriter(const std::string& path, uint32_t linktype, uint32_t snaplen) : snaplen_(snaplen) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error_ = path + ": " + std::strerror(errno);
        return;
    }
    // Bytes 8 to 15 of the header (the time zone offset and the accuracy field) stay zero from the
    // value-initialisation.
    uint8_t header[24]{};
    put32(header, kMagicNanoseconds);
    const uint16_t major = 2, minor = 4;
    std::memcpy(header + 4, &major, 2);
    std::memcpy(header + 6, &minor, 2);
    put32(header + 16, snaplen);
    put32(header + 20, linktype);
    std::fwrite(header, 1, sizeof header, file_);
    std::fflush(file_);
}

PcapWriter::~PcapWriter() {
    if (file_) std::fclose(file_);
}

void PcapWriter::write(Time at, const uint8_t* data, size_t size) {
    if (!file_) return;
    // With the default snapshot length of 65535, a 70000-byte frame stores 65535 bytes, and its
    // header still gives 70000 as the original length.
    const uint32_t kept = static_cast<uint32_t>(std::min<size_t>(size, snaplen_));
    uint8_t header[16];
    // Virtual time is split into whole seconds and the nanosecond remainder, so 1,500,000,000 ns
    // is written as 1 and 500,000,000.
    put32(header, static_cast<uint32_t>(at / kSecond));
    put32(header + 4, static_cast<uint32_t>(at % kSecond));
    put32(header + 8, kept);
    put32(header + 12, static_cast<uint32_t>(size));
    std::fwrite(header, 1, sizeof header, file_);
    std::fwrite(data, 1, kept, file_);
    std::fflush(file_);
    ++records_;
}

}  // namespace sim
