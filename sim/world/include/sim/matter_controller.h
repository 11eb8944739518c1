// A Matter controller as a commissioner meets the device: it reaches the device's stack through a
// transport that carries whole datagrams (in-process today; a UDP socket can take its place), and runs
// passcode-authenticated session establishment with the setup passcode.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace sim::matter {

using Datagram = std::vector<uint8_t>;

// Carries one datagram to the device and brings back its answer, if it gave one.
class Transport {
  public:
    virtual ~Transport() = default;
    virtual std::optional<Datagram> exchange(const Datagram& request) = 0;
};

// The device's stack in this process: each datagram is handed to its server with the stack lock held, as
// its network thread would. Call from a thread of the chip.
class InProcessTransport final : public Transport {
  public:
    std::optional<Datagram> exchange(const Datagram& request) override;
};

// The I2R and R2I keys and the attestation challenge, 16 bytes each.
struct SessionKeys {
    std::vector<uint8_t> i2r, r2i, attestation_challenge;
};

struct PaseOutcome {
    bool established = false;
    std::string failure;  // what went wrong, for a test's message
    SessionKeys keys;
    uint16_t peer_session_id = 0;
};

// The stored form of a passcode: w0 (32 bytes) then L (65 bytes), computed here with OpenSSL.
std::vector<uint8_t> pase_verifier(uint32_t passcode, const std::vector<uint8_t>& salt, uint32_t iterations);

class Controller {
  public:
    explicit Controller(Transport& transport) : transport_(transport) {}

    // PBKDFParamRequest/Response, Pake1/Pake2/Pake3. With `insist`, a Pake3 goes to the device even when the
    // device's confirmation did not check out, as an impostor would send it.
    PaseOutcome establish_pase(uint32_t passcode, bool insist = false);

  private:
    std::optional<std::vector<uint8_t>> round_trip(uint8_t opcode, const std::vector<uint8_t>& payload,
                                                   uint8_t& answer_opcode, std::string& failure);

    Transport& transport_;
    uint64_t node_id_ = 0;
    uint16_t exchange_id_ = 0;
    uint32_t counter_ = 0;
    uint16_t session_id_ = 0;
};

}  // namespace sim::matter
