// The flash under NVM3: pages of NOR flash kept in a file, written through on every operation.
//
// Programming only clears bits (a 1 written over a 0 stays 0); erasing sets a whole page to 0xFF and wears
// it: each page counts its erases (kept beside the pages in a file of their own) and refuses to erase once
// it has reached its endurance. Programming and erasing cost time as the part does; the cost is charged to
// the simulated core when the caller runs on it.
//
// Reading is memory-mapped; the store charges the words it copies out (charge_read).
//
// Power loss: the flash can be told to lose power during its N-th program or erase operation from now. That
// operation is left part done (a program writes its first half of words and half the bits of the next one;
// an erase resets the first half of the page), the file keeps exactly that, and the power-loss handler
// runs: on the simulated chip the chip halts; elsewhere PowerLost is thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/time.h"

namespace sim::nvm3 {

struct FlashGeometry {
    uint32_t page_size = 8192;
    uint32_t page_count = 5;
    uint32_t endurance = 10000;  // erases a page takes before it wears out
};

// Thrown by the default power-loss handler when no simulated chip runs the caller.
struct PowerLost : std::runtime_error {
    PowerLost() : std::runtime_error("flash power lost") {}
};

class Flash {
  public:
    static constexpr uint32_t kWordSize = 4;
    static constexpr Time kWordProgramTime = us(20);
    static constexpr Time kPageEraseTime = ms(20);
    // A word read through the memory-mapped flash: the access and its wait states at 180 MHz.
    static constexpr Time kWordReadTime = 28;

    enum class Access { ReadWrite, ReadOnly };

    // Opens (creating when writable) the pages at `path` and their erase counts at `path` + ".wear". A
    // missing or short file reads as erased flash. A read-only flash fails every program and erase.
    Flash(std::string path, FlashGeometry geometry = {}, Access access = Access::ReadWrite);
    ~Flash();
    Flash(const Flash&) = delete;
    Flash& operator=(const Flash&) = delete;

    // False when the file could not be opened (read-only: it does not exist).
    bool usable() const { return usable_; }
    const FlashGeometry& geometry() const { return geometry_; }
    uint32_t size() const { return geometry_.page_size * geometry_.page_count; }
    const uint8_t* data() const { return bytes_.data(); }
    uint32_t word(uint32_t address) const;

    // The cost of copying `length` bytes out of the flash.
    void charge_read(size_t length);
    // Word-aligned address and length within one page.
    void program(uint32_t address, const void* data, uint32_t length);
    // False (and nothing changes) when the page is worn out or the flash is read-only.
    bool erase_page(uint32_t page);

    // The `n`-th program or erase operation from now (1 = the next) is cut short; 0 cancels.
    void cut_power_at(uint64_t n) { cut_at_ = n ? operations_ + n : 0; }
    // How far the armed cut is (0: none).
    uint64_t operations_until_cut() const { return cut_at_ ? cut_at_ - operations_ : 0; }
    // Runs when the power goes; must not return. The default halts the simulated chip when the caller runs
    // on it, else throws PowerLost.
    std::function<void()> on_power_loss;

    uint64_t operations() const { return operations_; }
    uint64_t programs() const { return programs_; }
    uint64_t erases() const { return erases_; }
    uint32_t erase_count(uint32_t page) const { return wear_.at(page); }
    // Time the flash has been busy programming and erasing.
    Time busy_time() const { return busy_time_; }
    Time read_time() const { return read_time_; }

  private:
    // Counts an operation; true when the power goes during it.
    bool begin_operation();
    void charge(Time duration);
    [[noreturn]] void lose_power();
    void persist(uint32_t address, uint32_t length);
    void persist_wear(uint32_t page);

    std::string path_;
    FlashGeometry geometry_;
    bool writable_;
    bool usable_ = false;
    int fd_ = -1;
    int wear_fd_ = -1;
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> wear_;
    uint64_t operations_ = 0;
    uint64_t programs_ = 0;
    uint64_t erases_ = 0;
    uint64_t cut_at_ = 0;
    Time busy_time_ = 0;
    Time read_time_ = 0;
};

}  // namespace sim::nvm3
