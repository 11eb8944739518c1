/*
 * Holds the process-wide state of the simulated network processor: the state directory, a one-shot
 * hook run before storage is first loaded, seed derivation, and one Nwp per chip. Nwp::current()
 * runs the hook, then creates the state directory and the chip's Nwp on first use, so its flash,
 * key wrap and boot record all open files in that directory. set_state_dir() drops every instance,
 * so the next current() rebuilds them in the new directory. Without a set directory, state lives
 * in a private temporary directory that is removed when the process exits.
 */
#include "sim/nwp/nwp.h"

#include "sim/nwp/boot_record.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "sim/simulation.h"
#include "sim/soc/cpu.h"

namespace sim::nwp {
namespace {

std::string g_state_dir;
void (*g_storage_hook)() = nullptr;

// The temporary directory used when no state directory was set; removed when the process ends.
const std::string& private_state_dir() {
    // Never destroyed: the exit handler below runs after static destructors registered before it returns.
    static const std::string& dir = *new std::string([] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavibox-nwp-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            perror("nwp: mkdtemp");
            abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(private_state_dir(), ignored);
        });
        return pattern;
    }());
    return dir;
}

PerChip<Nwp> g_nwp;

}  // namespace

// The chip is identified by the CPU's serial; 0 when no CPU exists.
uint64_t current_chip() {
    const soc::Cpu* cpu = soc::Cpu::instance();
    return cpu ? cpu->serial() : 0;
}

// Streams: 1 the generator, 2 the device secret, 3 internal use, 4 the Wi-Fi identity.
uint64_t seed_for(uint64_t stream) {
    const Simulation* simulation = Simulation::instance();
    const uint64_t seed = simulation ? simulation->seed() : 1;
    // With no simulation the seed is 1; e.g. stream 2 then gives 0x9E3779B97F4A7C15 ^ 2 =
    // 0x9E3779B97F4A7C17.
    return seed * 0x9E3779B97F4A7C15ull ^ stream;
}

void set_state_dir(const std::string& dir) {
    g_state_dir = dir;
    Nwp::restart();
}

const std::string& state_dir() {
    return g_state_dir.empty() ? private_state_dir() : g_state_dir;
}

void on_first_storage_load(void (*hook)()) {
    g_storage_hook = hook;
}

void before_storage_load() {
    // The hook is cleared before it runs, so it runs at most once even if it calls Nwp::current()
    // itself.
    if (g_storage_hook) std::exchange(g_storage_hook, nullptr)();
}

// Lets `skip` calls pass, then returns the planned status for `count` calls and drops the plan;
// e.g. skip 1, count 2 gives nothing, status, status, nothing.
std::optional<sl_status_t> FaultPlan::next() {
    if (!fault_) return std::nullopt;
    if (fault_->skip > 0) {
        --fault_->skip;
        return std::nullopt;
    }
    const sl_status_t status = fault_->status;
    if (--fault_->count == 0) fault_.reset();
    return status;
}

// The generator and the key wrap take fixed streams of the simulation seed; the `seed` argument
// only feeds internal_rng_.
Nwp::Nwp(const std::string& dir, uint64_t seed)
    : flash_(dir),
      trng_(seed_for(1)),
      key_wrap_(dir, seed_for(2)),
      boot_record_(std::make_unique<BootRecord>(dir)),
      internal_rng_(seed) {}

Nwp::~Nwp() = default;

Nwp& Nwp::current() {
    before_storage_load();
    // The factory runs only when this chip has no Nwp yet; later calls return the existing one.
    return g_nwp.get([] {
        std::filesystem::create_directories(state_dir());
        return std::unique_ptr<Nwp>(new Nwp(state_dir(), seed_for(3)));
    });
}

void Nwp::restart() {
    g_nwp.reset();
}

}  // namespace sim::nwp
