// The common flash and its SDK commands.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/nwp/nwp.h"
#include "sl_si91x_common_flash.h"

namespace sim::nwp {

// The buffer starts all 0xFF, so bytes the file lacks read as erased. Failing to open the file
// aborts the process.
CommonFlash::CommonFlash(const std::string& dir) : path_(dir + "/" + kFileName), bytes_(kSize, 0xFF) {
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        perror(path_.c_str());
        abort();
    }
    // A new file is a fresh, erased part; a short one is completed with erased bytes.
    const ssize_t got = pread(fd_, bytes_.data(), kSize, 0);
    if (got < 0) {
        perror(path_.c_str());
        abort();
    }
    // A file of 100 bytes gets bytes 100 to kSize−1 written as 0xFF, so afterwards the file always
    // holds kSize bytes.
    if (static_cast<size_t>(got) < kSize)
        persist(static_cast<uint32_t>(got), kSize - static_cast<uint32_t>(got));
}

CommonFlash::~CommonFlash() {
    if (fd_ >= 0) close(fd_);
}

// A short write aborts, so the file never silently diverges from bytes_.
void CommonFlash::persist(uint32_t address, uint32_t length) {
    if (pwrite(fd_, bytes_.data() + address, length, address) != static_cast<ssize_t>(length)) {
        perror(path_.c_str());
        abort();
    }
}

sl_status_t CommonFlash::read(uint32_t address, size_t length, uint8_t* out) {
    if (!out) return SL_STATUS_NULL_POINTER;
    if (!in_range(address, length)) return SL_STATUS_INVALID_PARAMETER;
    if (auto status = read_faults_.next()) return *status;
    memcpy(out, bytes_.data() + address, length);
    return SL_STATUS_OK;
}

sl_status_t CommonFlash::program(uint32_t address, const uint8_t* data, uint32_t length) {
    if (!data) return SL_STATUS_NULL_POINTER;
    if (!in_range(address, length)) return SL_STATUS_INVALID_PARAMETER;
    if (auto status = write_faults_.next()) return *status;
    for (uint32_t i = 0; i < length; ++i)
        bytes_[address + i] &= data[i];
    persist(address, length);
    return SL_STATUS_OK;
}

sl_status_t CommonFlash::erase(uint32_t address, uint32_t length) {
    // Both the start and the length must be whole sectors. A start one byte past a sector boundary
    // fails, and a zero length passes the modulo checks.
    if (!in_range(address, length) || address % kSectorSize || length % kSectorSize)
        return SL_STATUS_INVALID_PARAMETER;
    if (auto status = write_faults_.next()) return *status;
    memset(bytes_.data() + address, 0xFF, length);
    persist(address, length);
    return SL_STATUS_OK;
}

// Writes value exactly as given, skipping program()'s AND and the fault scripts. at() throws on an
// out-of-range address, and only that one byte is persisted.
void CommonFlash::corrupt(uint32_t address, uint8_t value) {
    bytes_.at(address) = value;
    persist(address, 1);
}

}  // namespace sim::nwp

using sim::nwp::Nwp;

extern "C" sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, size_t length,
                                                             uint8_t* output_buffer) {
    return Nwp::current().common_flash().read(address, length, output_buffer);
}

extern "C" sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address,
                                                              const uint8_t* write_data,
                                                              uint32_t write_data_length,
                                                              uint8_t flash_sector_erase_enable) {
    auto& flash = Nwp::current().common_flash();
    // When the erase flag is nonzero, write_data is ignored and write_data_length is the span
    // erased.
    if (flash_sector_erase_enable) return flash.erase(write_address, write_data_length);
    return flash.program(write_address, write_data, write_data_length);
}
