// The true random number generator and its SDK commands.
#include "sim/nwp/nwp.h"
#include "sl_si91x_crypto.h"

namespace sim::nwp {

// The generator starts from the given seed, so the same simulation seed yields the same bytes in
// every run.
Trng::Trng(uint64_t seed) : generator_(seed) {}

sl_status_t Trng::check_entropy() {
    return SL_STATUS_OK;
}

// Only a key of exactly four words is accepted. Its contents are never read; what matters is that
// a key was programmed, which get() requires before it hands out numbers.
sl_status_t Trng::program_key(const uint32_t* key, uint16_t words) {
    if (!key) return SL_STATUS_NULL_POINTER;
    if (words != 4) return SL_STATUS_INVALID_PARAMETER;
    key_programmed_ = true;
    return SL_STATUS_OK;
}

// Each call counts as a request, even one refused afterwards. The checks run in order: pointer,
// length (1 to kMaxRequest), key, busy countdown, injected fault. For example, set_busy(2) makes
// the next two valid requests answer busy and the third succeed.
sl_status_t Trng::get(uint8_t* out, uint16_t length) {
    ++requests_;
    if (!out) return SL_STATUS_NULL_POINTER;
    if (length == 0 || length > kMaxRequest) return SL_STATUS_INVALID_PARAMETER;
    if (!key_programmed_) return SL_STATUS_NOT_INITIALIZED;
    if (busy_ > 0) {
        --busy_;
        return SL_STATUS_TRNG_BUSY;
    }
    if (auto status = faults_.next()) return *status;
    // Each byte is the top 8 bits of one 64-bit draw, so an n-byte request advances the generator
    // n times.
    for (uint16_t i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(generator_() >> 56);
    return SL_STATUS_OK;
}

}  // namespace sim::nwp

using sim::nwp::Nwp;

extern "C" sl_status_t sl_si91x_trng_entropy(void) {
    return Nwp::current().trng().check_entropy();
}

extern "C" sl_status_t sl_si91x_trng_program_key(uint32_t* trng_key, uint16_t key_length) {
    return Nwp::current().trng().program_key(trng_key, key_length);
}

extern "C" sl_status_t sl_si91x_trng_get_random_num(uint8_t* random_data, uint16_t data_length) {
    return Nwp::current().trng().get(random_data, data_length);
}
