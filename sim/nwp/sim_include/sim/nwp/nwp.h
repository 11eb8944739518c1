// The simulated network processor (NWP): the separate processor beside the application core that answers
// the SDK's commands. This is its crypto side: the accelerators (backed by Mbed TLS), key wrapping bound to
// this device, the true random number generator and the common flash.
//
// What survives a restart of the chip lives in the state directory: the common flash as a file, and the
// device secret that binds wrapped keys to this device.
//
// Runs repeat: the generator and the device secret of a new state directory follow the simulation's
// seed, and signatures use deterministic nonces (RFC 6979). A wrapped HMAC key is used at its wrapped
// length, zeros included, which gives the plain key's digests for keys up to the hash's block size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sl_status.h"

namespace sim::nwp {

// The device's persistent state. Set it before the chip boots (the simulator program from --state, tests
// to a directory of their own); unset, a private temporary directory of this process is used.
void set_state_dir(const std::string& dir);
const std::string& state_dir();
// For a harness that forks one device per input from a boot run once (a fuzz target's fork server): `hook`
// runs once, just before the chip's stored data (the processor's common flash, the NVM3 store) is first
// loaded from the state directory, and may set the directory. Unset (the default), nothing changes.
void on_first_storage_load(void (*hook)());
// Called by the stand-ins of the chip's storage before they load their objects (runs the hook above).
void before_storage_load();

// The serial of the chip under simulation (0 without one): the processor's state belongs to one chip.
uint64_t current_chip();
// A stream of the simulation's seed of its own, so that each random source of the processor repeats.
uint64_t seed_for(uint64_t stream);

// One object per simulated chip: a new chip meets a fresh one (the old one goes first).
template <typename T>
class PerChip {
  public:
    template <typename Make>
    T& get(Make make) {
        const uint64_t chip = current_chip();
        if (!object_ || chip_ != chip) {
            object_.reset();
            object_ = make();
            chip_ = chip;
        }
        return *object_;
    }
    void reset() { object_.reset(); }

  private:
    uint64_t chip_ = 0;
    std::unique_ptr<T> object_;
};

// A failure to inject: after `skip` commands have passed, the next `count` fail with `status`. A write
// fault with SL_STATUS_OK reports success and programs nothing (a write lost on the way).
struct Fault {
    uint32_t skip = 0;
    uint32_t count = 1;
    sl_status_t status = SL_STATUS_FAIL;
};

// Counts injected failures down.
class FaultPlan {
  public:
    void set(Fault fault) { fault_ = fault; }
    // The status the next command fails with, if it does.
    std::optional<sl_status_t> next();

  private:
    std::optional<Fault> fault_;
};

// A fault plan for each of a set of calls.
template <typename Call>
class FaultPlans {
  public:
    void fail(Call call, Fault fault) { plans_[call].set(fault); }
    // The status the call fails with this time, if it does.
    std::optional<sl_status_t> next(Call call) {
        auto it = plans_.find(call);
        return it == plans_.end() ? std::nullopt : it->second.next();
    }

  private:
    std::map<Call, FaultPlan> plans_;
};

// The 20 KiB common flash, kept in a file and written through on every command, so nothing is lost when
// the chip halts.
class CommonFlash {
  public:
    static constexpr uint32_t kSize = 20480;
    static constexpr uint32_t kSectorSize = 4096;
    static constexpr const char* kFileName = "nwp_common_flash.bin";

    explicit CommonFlash(const std::string& dir);
    ~CommonFlash();
    CommonFlash(const CommonFlash&) = delete;
    CommonFlash& operator=(const CommonFlash&) = delete;

    sl_status_t read(uint32_t address, size_t length, uint8_t* out);
    // Clears the bits that are 0 in `data`; bits already 0 stay 0.
    sl_status_t program(uint32_t address, const uint8_t* data, uint32_t length);
    // Whole sectors only.
    sl_status_t erase(uint32_t address, uint32_t length);

    FaultPlan& read_faults() { return read_faults_; }
    FaultPlan& write_faults() { return write_faults_; }
    // Damage: the byte changes as given, outside the flash's rules (and is persisted).
    void corrupt(uint32_t address, uint8_t value);
    const std::vector<uint8_t>& contents() const { return bytes_; }

  private:
    static bool in_range(uint64_t address, uint64_t length) { return address + length <= kSize; }
    void persist(uint32_t address, uint32_t length);

    std::string path_;
    int fd_ = -1;
    std::vector<uint8_t> bytes_;
    FaultPlan read_faults_;
    FaultPlan write_faults_;
};

// The true random number generator: seeded (from the simulation's seed) so runs repeat, and answering
// SL_STATUS_TRNG_BUSY when told to.
class Trng {
  public:
    explicit Trng(uint64_t seed);
    sl_status_t check_entropy();
    sl_status_t program_key(const uint32_t* key, uint16_t words);
    sl_status_t get(uint8_t* out, uint16_t length);

    static constexpr uint16_t kMaxRequest = 1024;
    // The next `count` requests for numbers answer busy.
    void set_busy(uint32_t count) { busy_ = count; }
    FaultPlan& faults() { return faults_; }
    uint32_t requests() const { return requests_; }

  private:
    std::mt19937_64 generator_;
    bool key_programmed_ = false;
    uint32_t busy_ = 0;
    uint32_t requests_ = 0;
    FaultPlan faults_;
};

// Key wrapping: a reversible transform under a secret of this device (kept in the state directory, made
// on first use). A wrapped key is the plain key padded with zeros to a multiple of 16 bytes and encrypted.
class KeyWrap {
  public:
    static constexpr const char* kFileName = "nwp_device_secret.bin";
    static constexpr size_t kSecretSize = 32;

    KeyWrap(const std::string& dir, uint64_t seed);
    static size_t wrapped_size(size_t size) { return (size + 15) / 16 * 16; }
    // `out` takes wrapped_size(size) bytes; false on a bad IV mode.
    bool wrap(const uint8_t* key, size_t size, uint32_t iv_mode, const uint8_t* iv, uint8_t* out);
    // `size` is a multiple of 16.
    bool unwrap(const uint8_t* wrapped, size_t size, uint32_t iv_mode, const uint8_t* iv, uint8_t* out);

  private:
    bool transform(bool encrypt, const uint8_t* in, size_t size, uint32_t iv_mode, const uint8_t* iv,
                   uint8_t* out);
    std::vector<uint8_t> secret_;
};

class BootRecord;

class Nwp {
  public:
    // The processor of the chip under simulation. A new chip gets a new processor, which reads its state
    // back from the state directory.
    static Nwp& current();
    // Power-cycles the processor: the next command meets a fresh one (same state directory).
    static void restart();
    ~Nwp();

    CommonFlash& common_flash() { return flash_; }
    Trng& trng() { return trng_; }
    KeyWrap& key_wrap() { return key_wrap_; }
    BootRecord& boot_record() { return *boot_record_; }
    // Randomness the accelerators use internally (signature blinding).
    std::mt19937_64& internal_rng() { return internal_rng_; }
    // Failures of the signing of ready digests (sl_si91x_ecdsa_sign_digest) and of the derivation of
    // public keys (sl_si91x_ecdsa_public_key).
    FaultPlan& digest_sign_faults() { return digest_sign_faults_; }
    FaultPlan& public_key_faults() { return public_key_faults_; }

  private:
    Nwp(const std::string& dir, uint64_t seed);

    CommonFlash flash_;
    Trng trng_;
    KeyWrap key_wrap_;
    std::unique_ptr<BootRecord> boot_record_;
    std::mt19937_64 internal_rng_;
    FaultPlan digest_sign_faults_;
    FaultPlan public_key_faults_;
};

}  // namespace sim::nwp
