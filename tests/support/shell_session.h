// A command-line session as a link session drives it: the test holds one side of a pipe, a shell runs on
// the other, and bytes go in and come out in virtual time.
#pragma once

#include <string>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "kernel_fixture.h"
#include "orvo/core/kernel.h"

namespace test {

// Waits `settle_ms` and returns everything that arrived at `host` meanwhile.
inline std::string pipe_output(PipeSide* host, uint32_t settle_ms) {
    orvo_delay_ms(settle_ms);
    std::string out;
    while (size_t available = pipe_bytes_available(host)) {
        const size_t at = out.size();
        out.resize(at + available);
        pipe_receive(host, out.data() + at, available);
    }
    return out;
}

class ShellSession {
  public:
    // Starts a shell on a fresh pipe (1024 bytes, trigger level 1 per direction, as the link's sessions
    // use) and collects its greeting and first prompt.
    ShellSession(CliRegistry* registry, const char* prompt, CliShellMotd motd = plain_motd) {
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        host_ = pipe.alices_side;
        shell_ = cli_shell_alloc(motd, nullptr, pipe.bobs_side, registry, nullptr);
        cli_shell_set_prompt(shell_, prompt);
        cli_shell_free_pipe_on_exit(shell_);
        cli_shell_start(shell_);
        greeting = output(kSettle);
    }

    // Ends the session as the link does: the host side goes, the shell finishes what was typed and ends.
    ~ShellSession() {
        if (host_) pipe_free(host_);
        cli_shell_join(shell_);
        cli_shell_free(shell_);
    }

    ShellSession(const ShellSession&) = delete;
    ShellSession& operator=(const ShellSession&) = delete;

    // Sends `bytes` without waiting.
    void send(const std::string& bytes) { pipe_send(host_, bytes.data(), bytes.size()); }

    // Waits `settle_ms` and returns everything the shell wrote meanwhile.
    std::string output(uint32_t settle_ms = kSettle) { return pipe_output(host_, settle_ms); }

    // Types `bytes` and returns what the shell answered.
    std::string type(const std::string& bytes, uint32_t settle_ms = kSettle) {
        send(bytes);
        return output(settle_ms);
    }

    PipeSide* host() { return host_; }
    CliShell* shell() { return shell_; }
    // The host side is gone already (the test freed it).
    void forget_host() { host_ = nullptr; }

    std::string greeting;

    static constexpr uint32_t kSettle = 50;

  private:
    static void plain_motd(void*) { orvo_printf("MOTD"); }

    PipeSide* host_ = nullptr;
    CliShell* shell_ = nullptr;
};

// Terminal keys as a terminal sends them.
namespace keys {
inline const std::string kUp = "\x1b[A";
inline const std::string kDown = "\x1b[B";
inline const std::string kRight = "\x1b[C";
inline const std::string kLeft = "\x1b[D";
inline const std::string kHome = "\x1b[H";
inline const std::string kEnd = "\x1b[F";
inline const std::string kCtrlLeft = "\x1b[1;5D";
inline const std::string kCtrlRight = "\x1b[1;5C";
inline const std::string kCtrlC = "\x03";
inline const std::string kCtrlD = "\x04";
inline const std::string kCtrlL = "\x0c";
inline const std::string kCtrlW = "\x17";
inline const std::string kTab = "\t";
inline const std::string kEsc = "\x1b";
inline const std::string kBackspace = "\x08";
inline const std::string kDel = "\x7f";
}  // namespace keys

}  // namespace test
