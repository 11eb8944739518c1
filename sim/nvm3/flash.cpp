/*
 * Simulates the flash part as a byte image mirrored to a file, with the erase count of each page
 * kept in a file beside it. Programming can only clear bits and erasing sets a page back to 0xFF,
 * and each change is written through to the file at once. Every program or erase counts as one
 * operation; the one numbered cut_at_ is done only in part, and then on_power_loss runs. Flash
 * time is summed and charged to the simulated CPU while code runs on the chip.
 */
#include "sim/nvm3/flash.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/soc/cpu.h"

namespace sim::nvm3 {
namespace {

int open_file(const std::string& path, bool writable) {
    return writable ? open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)
                    : open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// Reads what the file holds into `out` (the rest keeps its value); the count of bytes read.
size_t load(int fd, void* out, size_t size, const std::string& path) {
    // A file that could not be opened leaves out as it was: erased for the image, zero for the
    // wear counts.
    if (fd < 0) return 0;
    const ssize_t got = pread(fd, out, size, 0);
    if (got < 0) {
        perror(path.c_str());
        abort();
    }
    return static_cast<size_t>(got);
}

}  // namespace

Flash::Flash(std::string path, FlashGeometry geometry, Access access)
    : path_(std::move(path)),
      geometry_(geometry),
      writable_(access == Access::ReadWrite),
      bytes_(size(), 0xFF),
      wear_(geometry.page_count, 0) {
    fd_ = open_file(path_, writable_);
    wear_fd_ = open_file(path_ + ".wear", writable_);
    // Read-only use needs only the image file; a missing wear file leaves every count at zero.
    usable_ = fd_ >= 0 && (wear_fd_ >= 0 || !writable_);
    if (!usable_) {
        if (writable_) perror(path_.c_str());
        return;
    }
    // A new or short file is completed with erased bytes, so the file always holds the whole part.
    const size_t got = load(fd_, bytes_.data(), bytes_.size(), path_);
    // For example, a 20000-byte file for a 40 KiB part gets its last 20960 bytes written as 0xFF.
    if (writable_ && got < bytes_.size())
        persist(static_cast<uint32_t>(got), static_cast<uint32_t>(bytes_.size() - got));
    load(wear_fd_, wear_.data(), wear_.size() * sizeof(uint32_t), path_ + ".wear");
    // The default handler halts the CPU when code runs on the chip, then unwinds with PowerLost.
    on_power_loss = [] {
        soc::Cpu* cpu = soc::Cpu::instance();
        if (cpu && cpu->on_chip()) cpu->halt("power lost");
        throw PowerLost();
    };
}

Flash::~Flash() {
    if (fd_ >= 0) close(fd_);
    if (wear_fd_ >= 0) close(wear_fd_);
}

uint32_t Flash::word(uint32_t address) const {
    uint32_t value;
    memcpy(&value, &bytes_.at(address), sizeof value);
    return value;
}

bool Flash::begin_operation() {
    ++operations_;
    // A cut_at_ of 0 turns cutting off; otherwise only the operation with that number is cut.
    return cut_at_ != 0 && operations_ == cut_at_;
}

void Flash::program(uint32_t address, const void* data, uint32_t length) {
    if (address % kWordSize || length % kWordSize || address + length > size() ||
        address / geometry_.page_size != (address + length - 1) / geometry_.page_size || !writable_) {
        fprintf(stderr, "nvm3 flash: bad program of %u bytes at 0x%x\n", length, address);
        abort();
    }
    const bool cut = begin_operation();
    ++programs_;
    const auto* source = static_cast<const uint8_t*>(data);
    const uint32_t words = length / kWordSize;
    // A cut leaves the first half of the words programmed and the next one half done.
    const uint32_t whole = cut ? words / 2 : words;
    for (uint32_t i = 0; i < whole * kWordSize; ++i)
        bytes_[address + i] &= source[i];
    // With 3 words and a cut, word 0 is whole, word 1 gets its first two bytes and word 2 is
    // untouched; 2 words are charged.
    if (cut && whole < words) {
        const uint32_t at = address + whole * kWordSize;
        bytes_[at] &= source[whole * kWordSize];
        bytes_[at + 1] &= source[whole * kWordSize + 1];
    }
    // The whole range is written back, so the file holds the partly programmed state.
    persist(address, length);
    charge((cut ? whole + 1 : words) * kWordProgramTime);
    if (cut) lose_power();
}

bool Flash::erase_page(uint32_t page) {
    if (page >= geometry_.page_count) abort();
    // A worn-out page is refused without counting as an operation.
    if (!writable_ || wear_[page] >= geometry_.endurance) return false;
    const bool cut = begin_operation();
    ++erases_;
    const uint32_t address = page * geometry_.page_size;
    // A cut erase sets only the first half of the page to 0xFF, yet it still counts as a wear
    // cycle.
    const uint32_t length = cut ? geometry_.page_size / 2 : geometry_.page_size;
    memset(bytes_.data() + address, 0xFF, length);
    persist(address, length);
    ++wear_[page];
    persist_wear(page);
    charge(cut ? kPageEraseTime / 2 : kPageEraseTime);
    if (cut) lose_power();
    return true;
}

void Flash::charge_read(size_t length) {
    // Rounded up to whole words: 5 bytes are charged as 2 words.
    const Time duration = (length + kWordSize - 1) / kWordSize * kWordReadTime;
    read_time_ += duration;
    soc::Cpu* cpu = soc::Cpu::instance();
    if (cpu && cpu->on_chip()) cpu->charge(duration);
}

void Flash::charge(Time duration) {
    busy_time_ += duration;
    soc::Cpu* cpu = soc::Cpu::instance();
    if (cpu && cpu->on_chip()) cpu->charge(duration);
}

void Flash::lose_power() {
    // Cleared first, so the recovery after the loss is not cut again.
    cut_at_ = 0;
    on_power_loss();
    abort();  // the handler must not return
}

void Flash::persist(uint32_t address, uint32_t length) {
    if (pwrite(fd_, bytes_.data() + address, length, address) != static_cast<ssize_t>(length)) {
        perror(path_.c_str());
        abort();
    }
}

void Flash::persist_wear(uint32_t page) {
    const off_t at = static_cast<off_t>(page * sizeof(uint32_t));
    if (pwrite(wear_fd_, &wear_[page], sizeof(uint32_t), at) != static_cast<ssize_t>(sizeof(uint32_t))) {
        perror((path_ + ".wear").c_str());
        abort();
    }
}

}  // namespace sim::nvm3
