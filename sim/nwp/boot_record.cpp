/*
 * Serves the SDK's boot-record reads from a copy loaded once, when the object is built, from a
 * fixed-size file in the device directory. If the file is missing, the constructor writes the
 * factory record built by development_board() and reads that back. A file too short to fill the
 * record leaves it marked absent. read() checks, in order, the pointer, the range, a scripted
 * fault, and then presence.
 */
#include "sim/nwp/boot_record.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace sim::nwp {

// Every byte not set below stays 0xFF. The magic is stored lowest byte first, starting at its
// offset.
BootRecord::Bytes BootRecord::development_board() {
    Bytes record;
    record.fill(0xFF);
    const uint32_t magic = SL_SI91X_BOOT_RECORD_MAGIC;
    for (unsigned i = 0; i < 4; ++i)
        record[SL_SI91X_BOOT_RECORD_OFFSET_MAGIC + i] = static_cast<uint8_t>(magic >> (8 * i));
    record[SL_SI91X_BOOT_RECORD_OFFSET_NWP_SECURITY] = SL_SI91X_BOOT_RECORD_NWP_DEBUG;
    record[SL_SI91X_BOOT_RECORD_OFFSET_M4_SECURITY] = SL_SI91X_BOOT_RECORD_M4_DEBUG;
    record[SL_SI91X_BOOT_RECORD_OFFSET_VARIANT] = 0x01;
    return record;
}

void BootRecord::write(const std::string& dir, const Bytes& record) {
    // trunc replaces any older file, and write errors are not reported.
    std::ofstream file(dir + "/" + kFileName, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
}

BootRecord::BootRecord(const std::string& dir) {
    const std::string path = dir + "/" + kFileName;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // A new device: the factory's record.
        write(dir, development_board());
        file.open(path, std::ios::binary);
    }
    // A short or unreadable file is a record that cannot be read.
    present_ = static_cast<bool>(
        file.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size())));
}

sl_status_t BootRecord::read(uint32_t offset, size_t length, uint8_t* out) {
    if (!out) return SL_STATUS_NULL_POINTER;
    // Summed in 64 bits, so a large offset plus length cannot wrap around and pass the check.
    if (uint64_t{offset} + length > bytes_.size()) return SL_STATUS_INVALID_PARAMETER;
    if (auto status = read_faults_.next()) return *status;
    // Range and fault checks come first, so an absent record still reports bad parameters and
    // injected statuses.
    if (!present_) return SL_STATUS_NOT_FOUND;
    memcpy(out, bytes_.data() + offset, length);
    return SL_STATUS_OK;
}

}  // namespace sim::nwp

extern "C" sl_status_t sl_si91x_read_boot_record(uint32_t offset, size_t length, uint8_t* output_buffer) {
    return sim::nwp::Nwp::current().boot_record().read(offset, length, output_buffer);
}
