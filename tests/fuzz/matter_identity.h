// The factory identity the system tests give the device, as shell lines: Matter passcode 20202021,
// discriminator 3840, the test vendor and product, and the SPAKE2+ parameters a factory stores beside the
// passcode (salt, verifier computed by the controller's code, iterations).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/matter_controller.h"
#include "tls_credentials.h"

namespace fuzz {

inline constexpr uint32_t kMatterPasscode = 20202021;

inline std::vector<std::string> matter_identity_lines() {
    constexpr uint32_t kIterations = 1000;
    const std::string salt_text = "Tavibox test salt";
    const std::vector<uint8_t> salt(salt_text.begin(), salt_text.end());
    return {
        test::crypto_write_line(14, 4, 0, {0x25, 0x42, 0x34, 0x01}),
        test::crypto_write_line(14, 3, 0, {0x00, 0x0F}),
        test::crypto_write_line(15, 0, 0, {0xF1, 0xFF}),
        test::crypto_write_line(15, 1, 0, {0x00, 0x80}),
        test::crypto_write_line(14, 0, 0, salt),
        test::crypto_write_line(14, 1, 0, sim::matter::pase_verifier(kMatterPasscode, salt, kIterations)),
        test::crypto_write_line(14, 2, 0, {kIterations & 0xFF, kIterations >> 8, 0, 0}),
    };
}

}  // namespace fuzz
