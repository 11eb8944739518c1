// The NVM3 calls of the firmware on the chip's default instance, each under the application's lock.
#include "nvm3.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "sim/nvm3/instance.h"
#include "sim/nwp/nwp.h"
#include "sim/soc/cpu.h"

// Empty, because callers compare only the address of the single default handle.
struct nvm3_Handle {};

namespace sim::nvm3 {
namespace {

// One Instance per simulated chip, made through get on first use.
nwp::PerChip<Instance> g_instance;

}  // namespace

// Follows the chip and the state directory: a new chip, or another directory, is another device.
Instance& default_instance() {
    nwp::before_storage_load();
    const std::string path = nwp::state_dir() + "/" + kFlashFileName;
    auto make = [&] {
        std::filesystem::create_directories(nwp::state_dir());
        return std::make_unique<Instance>(path);
    };
    Instance& instance = g_instance.get(make);
    // The same chip and directory keep the open store. Otherwise the store is dropped and the file
    // under the new directory is opened; its engine starts closed until nvm3_initDefault.
    if (instance.path == path) return instance;
    g_instance.reset();
    return g_instance.get(make);
}

void restart() {
    // The next call builds a fresh Instance from the flash file, so the firmware must call
    // nvm3_initDefault again.
    g_instance.reset();
}

}  // namespace sim::nvm3

namespace {

nvm3_Handle g_default_handle;

// Two calls inside the store at once: the application's lock hooks failed to serialise them.
[[noreturn]] void unserialised() {
    sim::soc::Cpu* cpu = sim::soc::Cpu::instance();
    if (cpu && cpu->on_chip()) cpu->halt("nvm3: a call entered while another was running");
    fprintf(stderr, "nvm3: a call entered while another was running\n");
    abort();
}

// Runs `operation` under the application's lock.
template <typename Operation>
nvm3_Status_t serialised(Operation operation) {
    // The lock is taken first, so the instance lookup and the busy check run under it.
    nvm3_lockBegin();
    sim::nvm3::Instance& instance = sim::nvm3::default_instance();
    // busy stays set while an operation runs, so a second entry shows that the lock hooks let two
    // calls in at once.
    if (instance.busy) unserialised();
    instance.busy = true;
    const nvm3_Status_t status = operation(instance.engine);
    instance.busy = false;
    nvm3_lockEnd();
    return status;
}

template <typename Operation>
nvm3_Status_t on_default(nvm3_Handle_t* handle, Operation operation) {
    // The handle is checked before the lock is taken.
    if (handle != nvm3_defaultHandle) return NVM3_ERR_HANDLE_INVALID;
    return serialised([&](sim::nvm3::Engine& engine) {
        // A closed engine answers NOT_INITIALISED for every call except nvm3_initDefault.
        return engine.is_open() ? operation(engine) : NVM3_ERR_NOT_INITIALISED;
    });
}

}  // namespace

extern "C" {

nvm3_Handle_t* const nvm3_defaultHandle = &g_default_handle;

nvm3_Status_t nvm3_initDefault(void) {
    // Takes no handle and may be called again; each call rescans the flash from scratch.
    return serialised([](sim::nvm3::Engine& engine) { return engine.open(); });
}

nvm3_Status_t nvm3_getObjectInfo(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* type, size_t* len) {
    return on_default(handle, [&](sim::nvm3::Engine& engine) { return engine.info(key, type, len); });
}

nvm3_Status_t nvm3_readData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* value, size_t len) {
    // A whole read is a partial read from offset 0.
    return on_default(handle, [&](sim::nvm3::Engine& engine) { return engine.read(key, 0, value, len); });
}

nvm3_Status_t nvm3_readPartialData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* value, size_t offset,
                                   size_t len) {
    return on_default(handle,
                      [&](sim::nvm3::Engine& engine) { return engine.read(key, offset, value, len); });
}

nvm3_Status_t nvm3_writeData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, const void* value, size_t len) {
    return on_default(handle, [&](sim::nvm3::Engine& engine) { return engine.write(key, value, len); });
}

nvm3_Status_t nvm3_readCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* value) {
    return on_default(handle, [&](sim::nvm3::Engine& engine) { return engine.read_counter(key, value); });
}

nvm3_Status_t nvm3_writeCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t value) {
    return on_default(handle, [&](sim::nvm3::Engine& engine) { return engine.write_counter(key, value); });
}

nvm3_Status_t nvm3_incrementCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* new_value) {
    return on_default(handle,
                      [&](sim::nvm3::Engine& engine) { return engine.increment_counter(key, new_value); });
}

nvm3_Status_t nvm3_deleteObject(nvm3_Handle_t* handle, nvm3_ObjectKey_t key) {
    return on_default(handle, [&](sim::nvm3::Engine& engine) { return engine.remove(key); });
}

nvm3_Status_t nvm3_eraseAll(nvm3_Handle_t* handle) {
    return on_default(handle, [&](sim::nvm3::Engine& engine) { return engine.erase_all(); });
}

}  // extern "C"
