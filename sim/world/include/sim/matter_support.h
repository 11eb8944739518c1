// What the simulated Matter controller and commissioner share, and tests that build Matter messages use:
// the OpenSSL primitives they check the device's port against, and TLV structures built with the stack's
// writer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/TLVWriter.h"

namespace sim::matter::support {

using Bytes = std::vector<uint8_t>;

Bytes sha256(const Bytes& data);
Bytes hmac_sha256(const uint8_t* key, size_t key_length, const Bytes& message);
// HKDF-SHA256, written out from its definition; an empty salt is 32 zero bytes.
Bytes hkdf_sha256(const uint8_t* secret, size_t secret_length, const Bytes& salt, const std::string& info,
                  size_t length);

// AES-128-CCM with a 13-byte nonce and a 16-byte tag: `tag` is written when encrypting and checked when
// decrypting (nothing for a mismatch).
std::optional<Bytes> ccm(bool encrypt, const Bytes& key, const uint8_t* nonce, const uint8_t* aad,
                         size_t aad_length, const uint8_t* in, size_t length, uint8_t* tag);

// ECDSA P-256 with SHA-256 over `message`, as r ‖ s (32 bytes each): the check with `key` (an EVP_PKEY),
// and the signature made with it (empty on failure).
bool verify_raw_signature(void* key, const Bytes& message, const Bytes& raw);
Bytes sign_raw(void* key, const Bytes& message);

// An EC key's public point, uncompressed (65 bytes; empty on failure).
Bytes public_point(void* key);
// The ECDH shared secret (32 bytes) of our key and the peer's uncompressed point; empty on failure.
Bytes ecdh(void* key, const Bytes& peer_point);

// One anonymous TLV structure whose members `members` writes; empty when it does not fit 2 KB.
Bytes encode(const std::function<void(chip::TLV::TLVWriter&)>& members);

}  // namespace sim::matter::support
