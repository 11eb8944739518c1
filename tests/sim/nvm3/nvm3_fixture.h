// A flash file of a test's own and the store on it, reopened as after a restart of the chip.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/nvm3/engine.h"
#include "sim/nvm3/flash.h"
#include "state_dir.h"

namespace test {

struct Store {
    explicit Store(const std::string& path) : flash(path), engine(flash) {}
    sim::nvm3::Flash flash;
    sim::nvm3::Engine engine;
};

class Nvm3Test : public ::testing::Test {
  protected:
    void TearDown() override { store.reset(); }

    // The store as the chip finds it at power-up: a new flash object reading the file, opened.
    sim::nvm3::Engine& reopen() {
        store.reset();
        store = std::make_unique<Store>(path);
        EXPECT_EQ(store->engine.open(), NVM3_OK);
        return store->engine;
    }
    const sim::nvm3::Flash& store_flash() const { return store->flash; }
    // Starts from blank flash.
    void wipe() {
        store.reset();
        std::filesystem::remove(path);
        std::filesystem::remove(path + ".wear");
    }

    StateDir dir{"nvm3"};
    std::string path = dir.file("nvm3_flash.bin");
    std::unique_ptr<Store> store;
};

// `size` bytes that differ with `seed`.
inline std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(seed * 131 + i * 7 + (i >> 8));
    return out;
}

inline std::vector<uint8_t> read_all(const sim::nvm3::Engine& engine, uint32_t key) {
    size_t size = 0;
    if (engine.info(key, nullptr, &size) != NVM3_OK) return {};
    std::vector<uint8_t> out(size);
    EXPECT_EQ(engine.read(key, 0, out.data(), size), NVM3_OK);
    return out;
}

}  // namespace test
