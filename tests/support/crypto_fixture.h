// A booted chip whose network processor keeps its flash and device secret in a directory of this test.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kernel_fixture.h"
#include "sim/nwp/nwp.h"
#include "state_dir.h"

namespace test {

class CryptoTest : public KernelTest {
  protected:
    static sim::nwp::Nwp& nwp() { return sim::nwp::Nwp::current(); }

    NwpStateDir state_dir{"crypto"};
};

// Hex digits, spaces ignored.
inline std::vector<uint8_t> bytes(std::string_view hex) {
    std::string digits;
    for (char c : hex)
        if (c != ' ') digits += c;
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::vector<uint8_t> bytes(const uint8_t* data, size_t size) {
    return {data, data + size};
}

inline std::string to_hex(const std::vector<uint8_t>& data) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t byte : data) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

}  // namespace test
