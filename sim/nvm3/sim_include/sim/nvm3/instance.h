// The chip's default NVM3 instance: its flash is a file in the state directory, so the same state directory
// is the same device after a restart.
#pragma once

#include <cstdio>
#include <string>

#include "sim/nvm3/engine.h"
#include "sim/nvm3/flash.h"

namespace sim::nvm3 {

constexpr const char* kFlashFileName = "nvm3_flash.bin";

struct Instance {
    explicit Instance(const std::string& path, Flash::Access access = Flash::Access::ReadWrite)
        : path(path), flash(path, FlashGeometry{}, access), engine(flash) {}
    std::string path;
    Flash flash;
    Engine engine;
    bool busy = false;  // a call is running: a second one inside it means the lock hooks do not serialise
};

// The instance of the chip under simulation; a new chip meets a fresh one, read back from its file.
Instance& default_instance();
// Power-cycles the store: the next call meets a fresh instance (same state directory).
void restart();

// Prints the objects and pages stored under `state_dir` without changing them; false when there is no
// store there.
bool dump(const std::string& state_dir, FILE* out);

}  // namespace sim::nvm3
