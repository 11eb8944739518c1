// The host's side of the TlsCrypto channel: sign and certificate requests for key slot 0 or 1, the device's
// answers decoded, and the host's own check of a signature against the slot's certificate (X.509 and ECDSA
// by OpenSSL, not by the device's code).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/host/link.h"

namespace sim::host::tls {

constexpr uint8_t kChannel = 7;
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxData = 800;

enum class Type : uint32_t {
    SignRequest = 0,
    SignResponse = 1,
    CertRequest = 2,
    CertResponse = 3,
    Error = 0xFFFFFFFF,
};

struct Message {
    uint32_t type = 0;
    uint8_t key_slot = 0;
    std::vector<uint8_t> data;  // `data_size` bytes
};

// A request of `type` for `key_slot` carrying `data` (cut to 800 bytes).
std::vector<uint8_t> encode(Type type, uint8_t key_slot, const std::vector<uint8_t>& data = {});
// A frame's message; nothing when it is shorter than a header or its length disagrees with `data_size`.
std::optional<Message> decode(const Frame& frame);
const char* type_name(uint32_t type);

// Actor side: sends `request` and waits up to `timeout` for the device's answer.
std::optional<Message> ask(Link& link, const std::vector<uint8_t>& request, Time timeout = seconds(2));

// The host's check of a signature: `signature` (DER ECDSA) over `data` with SHA-256, by the public key of
// the DER certificate `certificate`.
struct Verdict {
    bool verified = false;
    std::string detail;  // why not, or the certificate's subject
};
Verdict verify(const std::vector<uint8_t>& certificate, const std::vector<uint8_t>& data,
               const std::vector<uint8_t>& signature);
// The certificate's subject in one line, or nothing when `certificate` is not an X.509 certificate in DER.
std::optional<std::string> certificate_subject(const std::vector<uint8_t>& certificate);

}  // namespace sim::host::tls
