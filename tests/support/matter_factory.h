// What a factory stores in the device for Matter, as lines of the shell's `crypto write` command: the setup
// identity, the SPAKE2+ parameters (the verifier computed by the controller's own code from the passcode,
// never by the device), and the attestation key, certificates and certification declaration. Shared by the
// system tests, the benchmark and the fuzz targets.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/matter_commissioner.h"
#include "sim/matter_controller.h"
#include "tls_credentials.h"

namespace test {

// The test identity a factory gives the device: passcode 20202021, discriminator 3840, the test vendor and
// product ids.
inline std::vector<std::string> matter_identity_lines() {
    return {
        crypto_write_line(14, 4, 0, {0x25, 0x42, 0x34, 0x01}),  // setup passcode 20202021
        crypto_write_line(14, 3, 0, {0x00, 0x0F}),              // discriminator 3840
        crypto_write_line(15, 0, 0, {0xF1, 0xFF}),              // vendor 0xFFF1
        crypto_write_line(15, 1, 0, {0x00, 0x80}),              // product 0x8000
    };
}

// The SPAKE2+ parameters a factory stores beside the passcode: salt, iteration count and the verifier.
inline constexpr uint32_t kTestPasscode = 20202021;
inline constexpr uint32_t kTestIterations = 1000;
inline std::vector<uint8_t> test_salt() {
    const std::string salt = "Tavibox test salt";  // 17 bytes: within 16..32
    return std::vector<uint8_t>(salt.begin(), salt.end());
}
inline std::vector<std::string> matter_pase_lines() {
    const std::vector<uint8_t> verifier =
        sim::matter::pase_verifier(kTestPasscode, test_salt(), kTestIterations);
    return {
        crypto_write_line(14, 0, 0, test_salt()),
        crypto_write_line(14, 1, 0, verifier),
        crypto_write_line(14, 2, 0, {kTestIterations & 0xFF, kTestIterations >> 8, 0, 0}),
    };
}

// The identity and the SPAKE2+ parameters together: what a device needs before a commissioner's PASE.
inline std::vector<std::string> matter_setup_lines() {
    std::vector<std::string> lines = matter_identity_lines();
    for (std::string& line : matter_pase_lines())
        lines.push_back(std::move(line));
    return lines;
}

// The attestation key (stored wrapped), DAC and PAI of `chain`, and a certification declaration.
inline std::vector<std::string> matter_attestation_lines(const sim::matter::AttestationChain& chain,
                                                         const std::vector<uint8_t>& declaration) {
    constexpr uint8_t kWrapped = 1;
    return {crypto_write_line(13, 0, kWrapped, chain.dac_key.private_scalar()),
            crypto_write_line(13, 1, 0, chain.dac), crypto_write_line(13, 2, 0, chain.pai),
            crypto_write_line(13, 3, 0, declaration)};
}

}  // namespace test
