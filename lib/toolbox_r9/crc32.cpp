/*
 * Computes the standard reflected CRC-32 four bits at a time with a 16-entry table built at
 * compile time. The incoming crc is inverted on entry and the result on exit, which applies the
 * usual 0xFFFFFFFF initial value and final xor. So 0 starts a new checksum, and passing a previous
 * result continues it: chunk a then chunk b give the same value as a and b together. "123456789"
 * yields the standard check value 0xCBF43926.
 */
#include "toolbox/crc32.h"

namespace {

// Four bits at a time: a 16-entry table of the reflected polynomial 0xEDB88320.
constexpr uint32_t make_entry(uint32_t nibble) {
    uint32_t crc = nibble;
    for (int bit = 0; bit < 4; ++bit)
        crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
    return crc;
}

constexpr uint32_t kTable[16] = {
    make_entry(0),  make_entry(1),  make_entry(2),  make_entry(3),  make_entry(4),  make_entry(5),
    make_entry(6),  make_entry(7),  make_entry(8),  make_entry(9),  make_entry(10), make_entry(11),
    make_entry(12), make_entry(13), make_entry(14), make_entry(15),
};

}  // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        // Each byte takes two nibble steps, low nibble first.
        crc = (crc >> 4) ^ kTable[crc & 0x0F];
        crc = (crc >> 4) ^ kTable[crc & 0x0F];
    }
    return ~crc;
}
