// A simulated chip's state (flash files, device secret) in a temporary directory of the test's own, removed
// with the object, so no test sees another's keys or records.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/nwp/nwp.h"

namespace test {

class StateDir {
  public:
    // `name` goes into the directory's name, so a directory left by a crashed test says whose it was.
    explicit StateDir(std::string_view name) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("tavibox-" + std::string(name) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a state directory " + pattern + ": " +
                                     std::strerror(errno));
        path_ = pattern;
    }
    ~StateDir() {
        std::error_code ignored;  // a directory already gone is not a failure of the test
        std::filesystem::remove_all(path_, ignored);
    }
    StateDir(const StateDir&) = delete;
    StateDir& operator=(const StateDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};

// The network processor keeps its flash and device secret in this directory while the object lives.
class NwpStateDir : public StateDir {
  public:
    explicit NwpStateDir(std::string_view name) : StateDir(name) { sim::nwp::set_state_dir(path()); }
    ~NwpStateDir() { sim::nwp::set_state_dir(""); }
};

}  // namespace test
