// PSA keys held wrapped: the TLS library's secure-element driver for the network processor's location.
//
// A key pair imported with a lifetime in location 1 is given in its wrapped form (orvo_hal_crypto_wrap_key);
// the driver keeps those bytes and signs ready hashes with them on the processor's ECDSA accelerator, so the
// plain key never exists on the application core. The public key (derived by the processor at import) can be
// exported and verifies signatures. Keys are volatile (the wrapped bytes live in RAM), ECDSA on P-224 or
// P-256 with SHA-256, SHA-384 or SHA-512; signatures are in the PSA form (r then s).
#pragma once

#include "psa/crypto.h"

#ifdef __cplusplus
extern "C" {
#endif

// The location of wrapped keys, and the lifetime of a volatile key there.
#define ORVO_HAL_CRYPTO_WRAPPED_KEY_LOCATION ((psa_key_location_t)1)
#define ORVO_HAL_CRYPTO_WRAPPED_KEY_LIFETIME                                     \
    PSA_KEY_LIFETIME_FROM_PERSISTENCE_AND_LOCATION(PSA_KEY_PERSISTENCE_VOLATILE, \
                                                   ORVO_HAL_CRYPTO_WRAPPED_KEY_LOCATION)

// How many wrapped keys may be imported at once.
#define ORVO_HAL_CRYPTO_WRAPPED_KEY_SLOTS 4

// Registers the driver with the library. Call it once at start-up, before anything initialises the library
// (psa_crypto_init); a second call answers PSA_ERROR_ALREADY_EXISTS.
psa_status_t orvo_hal_crypto_wrapped_keys_register(void);

#ifdef __cplusplus
}
#endif
