// The simulated chip's master boot record, kept in the state directory like the rest of its flash. A new
// state directory gets the record a development board leaves the factory with: no secure boot, no
// signature or anti-rollback checks, no encryption, both debug ports open, variant 0x01.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/nwp/nwp.h"
#include "sl_si91x_boot_record.h"

namespace sim::nwp {

class BootRecord {
  public:
    static constexpr const char* kFileName = "boot_record.bin";
    using Bytes = std::array<uint8_t, SL_SI91X_BOOT_RECORD_SIZE>;

    explicit BootRecord(const std::string& dir);
    sl_status_t read(uint32_t offset, size_t length, uint8_t* out);
    FaultPlan& read_faults() { return read_faults_; }

    // What a development board holds.
    static Bytes development_board();
    // Writes a record into a state directory (before the chip boots), e.g. a production board's.
    static void write(const std::string& dir, const Bytes& record);

  private:
    Bytes bytes_{};
    bool present_ = false;
    FaultPlan read_faults_;
};

}  // namespace sim::nwp
