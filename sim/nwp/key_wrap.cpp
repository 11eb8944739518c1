// Key wrapping bound to this device: AES-256 under the device secret, with the caller's wrap IV.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "mbedtls/aes.h"
#include "sim/nwp/nwp.h"
#include "sl_si91x_crypto.h"

namespace sim::nwp {
namespace {

// Succeeds only when one read fills the whole buffer; a missing file or a short file counts as
// failure, and the caller then makes a new secret.
bool read_secret(const std::string& path, std::vector<uint8_t>& secret) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t got = read(fd, secret.data(), secret.size());
    close(fd);
    return got == static_cast<ssize_t>(secret.size());
}

// Written to a temporary name and renamed, so a secret is never half there.
void write_secret(const std::string& path, const std::vector<uint8_t>& secret) {
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, secret.data(), secret.size()) != static_cast<ssize_t>(secret.size()) ||
        fsync(fd) != 0 || close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        perror(path.c_str());
        abort();
    }
}

}  // namespace

// A complete secret file in `dir` wins over `seed`, so a directory made by an earlier run keeps
// its secret whatever seed later runs use.
KeyWrap::KeyWrap(const std::string& dir, uint64_t seed) : secret_(kSecretSize) {
    const std::string path = dir + "/" + kFileName;
    if (read_secret(path, secret_)) return;
    // A device made in a run with the same seed is the same device: runs repeat byte for byte.
    std::mt19937_64 generator(seed);
    for (auto& byte : secret_)
        byte = static_cast<uint8_t>(generator() >> 56);
    write_secret(path, secret_);
}

bool KeyWrap::transform(bool encrypt, const uint8_t* in, size_t size, uint32_t iv_mode, const uint8_t* iv,
                        uint8_t* out) {
    // Data must be whole 16-byte AES blocks, and CBC needs an IV. In ECB a size of 0 succeeds with
    // nothing written.
    if (size % 16 != 0 || (iv_mode == SL_SI91X_WRAP_IV_CBC_MODE && !iv)) return false;
    if (iv_mode != SL_SI91X_WRAP_IV_CBC_MODE && iv_mode != SL_SI91X_WRAP_IV_ECB_MODE) return false;
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    int ret = encrypt ? mbedtls_aes_setkey_enc(&aes, secret_.data(), 256)
                      : mbedtls_aes_setkey_dec(&aes, secret_.data(), 256);
    const int mode = encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
    if (ret == 0 && iv_mode == SL_SI91X_WRAP_IV_CBC_MODE) {
        // The CBC call advances the IV buffer it is given; a local copy leaves the caller's const
        // IV untouched.
        uint8_t chain[16];
        memcpy(chain, iv, sizeof(chain));
        ret = mbedtls_aes_crypt_cbc(&aes, mode, size, chain, in, out);
    } else {
        // Also reached when setting the key failed: ret is then nonzero, so no block is processed
        // and false is returned.
        for (size_t i = 0; ret == 0 && i < size; i += 16)
            ret = mbedtls_aes_crypt_ecb(&aes, mode, in + i, out + i);
    }
    mbedtls_aes_free(&aes);
    return ret == 0;
}

bool KeyWrap::wrap(const uint8_t* key, size_t size, uint32_t iv_mode, const uint8_t* iv, uint8_t* out) {
    // Zero-filled buffer of wrapped_size(size) bytes with the key at the front, so any bytes past
    // the key are encrypted as zeros.
    std::vector<uint8_t> padded(wrapped_size(size), 0);
    memcpy(padded.data(), key, size);
    const bool ok = transform(true, padded.data(), padded.size(), iv_mode, iv, out);
    // Clears the plaintext copy before the vector releases its memory.
    std::fill(padded.begin(), padded.end(), 0);
    return ok;
}

// No padding is removed: `out` gets all `size` bytes, including the zeros wrap added.
bool KeyWrap::unwrap(const uint8_t* wrapped, size_t size, uint32_t iv_mode, const uint8_t* iv, uint8_t* out) {
    return transform(false, wrapped, size, iv_mode, iv, out);
}

}  // namespace sim::nwp
