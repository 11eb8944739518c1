#include <string.h>

#include "orvo/core/check.h"
#include "orvo/core/log.h"
#include "orvo_hal_crypto_settings.h"
#include "orvo_hal_crypto_storage.h"
#include "psa/crypto.h"
#include "sl_si91x_crypto.h"

// The key storage's random numbers, and the random source of the PSA crypto library. Kept apart from the
// storage, which itself calls the crypto library: the library calls this, and nothing here calls it back.

constexpr const char* kTag = "OrvoHalCryptoStorage";

namespace {

constexpr size_t kRandomMax = 1024;
constexpr int kTrngAttempts = 10;
constexpr uint32_t kTrngKey[4] = ORVO_HAL_CRYPTO_TRNG_KEY;

// Clears a copy of a key in a way the compiler cannot drop as a dead store.
void wipe(void* data, size_t size) {
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
    while (size--)
        *bytes++ = 0;
}

}  // namespace

extern "C" {

OrvoHalCryptoStatus orvo_hal_crypto_storage_gen_random_buf(uint8_t* buf, size_t size) {
    orvo_check(buf && size >= 1 && size <= kRandomMax);
    sl_status_t status = sl_si91x_trng_entropy();
    if (status != SL_STATUS_OK) {
        ORVO_LOG_E(kTag, "Failed to check TRNG entropy: 0x%08lx\r\n", static_cast<unsigned long>(status));
        return OrvoHalCryptoStatusFail;
    }
    uint32_t trng_key[4];
    memcpy(trng_key, kTrngKey, sizeof(trng_key));
    status = sl_si91x_trng_program_key(trng_key, 4);
    wipe(trng_key, sizeof(trng_key));
    if (status != SL_STATUS_OK) {
        ORVO_LOG_E(kTag, "Failed to program TRNG key: 0x%08lx\r\n", static_cast<unsigned long>(status));
        return OrvoHalCryptoStatusFail;
    }
    // The generator answers busy until it has gathered enough entropy.
    for (int attempt = 0; attempt < kTrngAttempts; ++attempt) {
        status = sl_si91x_trng_get_random_num(buf, static_cast<uint16_t>(size));
        if (status != SL_STATUS_TRNG_BUSY) break;
    }
    if (status != SL_STATUS_OK) {
        ORVO_LOG_E(kTag, "Failed to get random numbers: 0x%08lx\r\n", static_cast<unsigned long>(status));
        return OrvoHalCryptoStatusFail;
    }
    return OrvoHalCryptoStatusOk;
}

// The PSA crypto library draws its random numbers from the network processor's generator.
psa_status_t mbedtls_psa_external_get_random(mbedtls_psa_external_random_context_t*, uint8_t* output,
                                             size_t output_size, size_t* output_length) {
    *output_length = 0;
    while (*output_length < output_size) {
        const size_t left = output_size - *output_length;
        const size_t chunk = left < kRandomMax ? left : kRandomMax;
        if (orvo_hal_crypto_storage_gen_random_buf(output + *output_length, chunk) != OrvoHalCryptoStatusOk)
            return PSA_ERROR_INSUFFICIENT_ENTROPY;
        *output_length += chunk;
    }
    return PSA_SUCCESS;
}

}  // extern "C"
