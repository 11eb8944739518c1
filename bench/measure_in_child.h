// A measurement that boots the firmware runs in a child process of its own (the firmware's state is global,
// so each boot needs a fresh process) with a state directory of its own; its result comes back through a
// pipe. `Result` is trivially copyable and has a text field `error` (empty when the measurement worked).
#pragma once

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>

#include "sim/nwp/nwp.h"

namespace bench {

// The result of `measure()` run in the child; nothing (and the benchmark skipped with the reason) when the
// child failed or reported an error.
template <typename Result, typename Measure>
std::optional<Result> measure_in_child(benchmark::State& state, const char* name, Measure measure) {
    static_assert(std::is_trivially_copyable_v<Result>);
    int fds[2];
    if (pipe(fds) != 0) {
        state.SkipWithError("pipe");
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() /
            ("tavibox-" + std::string(name) + "-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        sim::nwp::set_state_dir(dir.string());
        const Result result = measure();
        std::filesystem::remove_all(dir);
        const bool written = write(fds[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    Result result{};
    const bool got = read(fds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError("the measuring process failed");
        return std::nullopt;
    }
    if (result.error[0]) {
        state.SkipWithError(result.error);
        return std::nullopt;
    }
    return result;
}

}  // namespace bench
