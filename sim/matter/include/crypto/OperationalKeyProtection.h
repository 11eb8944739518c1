// How the port keeps a fabric's secrets at rest. The operational key pair's serialized form keeps its
// layout (the 65-byte public key, then 32 bytes for the private key), but its private part is protected by
// the chip (wrapped by its crypto engine), so the key never rests in the clear; signing with a protected
// key pair goes through the engine. A 16-byte key the stack must hold in the clear while it uses it (the
// identity protection key) rests sealed, and is opened when it is used.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/CHIPCryptoPAL.h"

namespace chip {
namespace Crypto {

// Replaces the private part of the serialized `keypair` with its protected form.
CHIP_ERROR ProtectSerializedKeypair(P256SerializedKeypair& keypair);

// `msg` (1 to 65535 bytes) signed, raw r then s, with the key pair whose serialized form `keypair` holds
// the private part protected.
CHIP_ERROR SignWithProtectedKeypair(const P256SerializedKeypair& keypair, const uint8_t* msg,
                                    size_t msg_length, P256ECDSASignature& out_signature);

// Seals or opens the 16-byte `key` in place (AES under a key of this chip that only its crypto engine can
// use). The first seal makes that key.
inline constexpr size_t kSealedKeyLength = 16;
CHIP_ERROR SealKeyAtRest(uint8_t (&key)[kSealedKeyLength]);
CHIP_ERROR OpenKeyAtRest(uint8_t (&key)[kSealedKeyLength]);

}  // namespace Crypto
}  // namespace chip
