// The console as a person meets it: the simulator on a terminal, a shell session over the link; keys in,
// screen out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "state_dir.h"

namespace {

// Reads from the terminal until `text` appears or `seconds` pass; returns everything read.
bool read_until(int fd, std::string& screen, const std::string& text, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (screen.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        screen.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// The simulator on a terminal of its own, with a fresh state directory.
class Console : public ::testing::Test {
  protected:
    void SetUp() override {
        child_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            execl(TAVIBOX_SIM, TAVIBOX_SIM, "--state", state_.path().c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(read_until(terminal_, screen_, "917>: ", 20)) << screen_;
    }

    void TearDown() override {
        if (child_ > 0) {
            if (!exited_) {
                kill(child_, SIGKILL);
                waitpid(child_, nullptr, 0);
            }
            close(terminal_);
        }
    }

    // A person types one key at a time; a terminal sends a key's escape sequence in one piece.
    void type(const std::string& keys) {
        for (size_t i = 0; i < keys.size();) {
            size_t length = 1;
            if (keys[i] == '\x1b' && i + 1 < keys.size() && keys[i + 1] == '[')
                length = keys.find_first_of("~ABCDFH", i + 2) + 1 - i;
            ASSERT_EQ(write(terminal_, keys.data() + i, length), static_cast<ssize_t>(length));
            i += length;
            usleep(2000);
        }
    }

    // Waits for `text` in what appears from now on; the screen seen so far is kept for messages.
    bool see(const std::string& text, int seconds = 10) {
        std::string fresh = screen_.substr(seen_);
        const bool found = read_until(terminal_, fresh, text, seconds);
        screen_ = screen_.substr(0, seen_) + fresh;
        if (found) seen_ = screen_.size() - fresh.size() + fresh.find(text) + text.size();
        return found;
    }

    // Waits until the program ends; its exit status, or -1 when it did not end.
    int exit_status(int seconds = 5) {
        int status = 0;
        for (int i = 0; i < seconds * 20; ++i) {
            if (waitpid(child_, &status, WNOHANG) == child_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::string ignored;
            read_until(terminal_, ignored, "\x01never", 0);
            usleep(50000);
        }
        return -1;
    }

    test::StateDir state_{"console"};
    int terminal_ = -1;
    pid_t child_ = -1;
    bool exited_ = false;
    std::string screen_;
    size_t seen_ = 0;
};

TEST_F(Console, APersonTypesACommandAndSeesItsOutputAndThePrompt) {
    type("echo typed by hand\r");
    // The echoed line, then the command's output on a line of its own, then the prompt again.
    EXPECT_TRUE(see("\ntyped by hand")) << screen_;
    EXPECT_TRUE(see("917>: ")) << screen_;
    type(":quit\r");
    EXPECT_EQ(exit_status(), 0) << screen_;
    // The log went to the state directory, out of the person's way.
    EXPECT_EQ(
        system((std::string("grep -q 'Starting service IntercomSrv' ") + state_.file("log.txt")).c_str()), 0);
}

// Keys that leave the shell's line empty: a ':' after them still starts a host action.
class ActionAfterKey : public Console, public ::testing::WithParamInterface<const char*> {};

TEST_P(ActionAfterKey, StillStartsAHostAction) {
    type(GetParam());
    type(":sync\r");
    EXPECT_TRUE(see("link in sync")) << screen_;
    EXPECT_EQ(screen_.find("could not find command"), std::string::npos) << screen_;
}

INSTANTIATE_TEST_SUITE_P(Keys, ActionAfterKey,
                         ::testing::Values("ech\x03",      // Ctrl+C drops a half-typed line
                                           "\x0c",         // Ctrl+L redraws
                                           "\x1b[D\x1b[C"  // arrows only move
                                           ));

TEST_F(Console, CtrlCStopsAHostActionAndTheConsoleGoesOn) {
    type(":wait 30s\r");
    usleep(300000);
    type("\x03");
    EXPECT_TRUE(see("interrupted", 5)) << screen_;
    EXPECT_TRUE(see("917>: ", 5)) << screen_;
    type("echo still here\r");
    EXPECT_TRUE(see("\nstill here")) << screen_;
}

TEST_F(Console, KeysTypedDuringAHostActionReachTheShellAfterIt) {
    type(":wait 1s\r");
    type("echo typed meanwhile\r");
    EXPECT_TRUE(see("\ntyped meanwhile")) << screen_;
    EXPECT_TRUE(see("917>: ")) << screen_;
}

TEST_F(Console, AnActionLineIsEditedOnScreenAndCtrlCCancelsIt) {
    type(":synx\x7f");
    EXPECT_TRUE(see("synx\b \b")) << screen_;
    type("c\r");
    EXPECT_TRUE(see("link in sync")) << screen_;
    // After the action, the prompt is back.
    EXPECT_TRUE(see("917>: ")) << screen_;
    type(":wait 1s\x03");
    EXPECT_TRUE(see("^C\r\n917>: ")) << screen_;
    type("echo after cancel\r");
    EXPECT_TRUE(see("\nafter cancel")) << screen_;
    EXPECT_EQ(screen_.find("could not find command"), std::string::npos) << screen_;
}

TEST_F(Console, ACliActionIsRefusedWhileTheConsoleHoldsTheSession) {
    const auto start = std::chrono::steady_clock::now();
    type(":cli uptime\r");
    EXPECT_TRUE(see("type the command at the prompt", 3)) << screen_;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    type("echo shell answers\r");
    EXPECT_TRUE(see("\nshell answers")) << screen_;
}

TEST_F(Console, HomeAndEndAsMultiplexersSendThemMoveTheCursor) {
    // "cho x", Home, "e", End, "y": the line reads "echo xy".
    type("cho x\x1b[1~e\x1b[4~y\r");
    EXPECT_TRUE(see("\nxy\r")) << screen_;
}

TEST_F(Console, TheLogIsShownInlineOnRequestFilteredByTagOrLevel) {
    // A scan logs "[D][Wifi] Scan".
    type(":log Wifi\r");
    EXPECT_TRUE(see("log: lines tagged Wifi shown")) << screen_;
    type(":wifi scan\r");
    EXPECT_TRUE(see("[D][Wifi] \x1b[0mScan")) << screen_;
    EXPECT_TRUE(see("wifi scan: Ok")) << screen_;
    for (const char* hiding : {":log info\r", ":log off\r"}) {
        type(hiding);
        type(":wifi scan\r");
        EXPECT_TRUE(see("wifi scan: Ok")) << screen_;
        EXPECT_TRUE(see("917>: ")) << screen_;
    }
    EXPECT_EQ(screen_.find("[Wifi]", screen_.find("[Wifi]") + 1), std::string::npos) << screen_;
}

TEST(ConsoleOnPty, AnyTerminalProgramCanAttachToThePrintedPath) {
    const test::StateDir state("console");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        execl(TAVIBOX_SIM, TAVIBOX_SIM, "--state", state.path().c_str(), "--console", "pty",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string printed;
    ASSERT_TRUE(read_until(out[0], printed, "\n", 10)) << printed;
    const std::string prefix = "console on ";
    ASSERT_EQ(printed.rfind(prefix, 0), 0u) << printed;
    const std::string path = printed.substr(prefix.size(), printed.find('\n') - prefix.size());
    const int terminal = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0) << path;
    std::string screen;
    EXPECT_TRUE(read_until(terminal, screen, "917>: ", 20)) << screen;
    const std::string typed = "echo over the pty\r";
    ASSERT_EQ(write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    EXPECT_TRUE(read_until(terminal, screen, "\nover the pty", 10)) << screen;
    ASSERT_EQ(write(terminal, ":quit\r", 6), 6);
    int status = -1;
    for (int i = 0; i < 100 && waitpid(child, &status, WNOHANG) == 0; ++i)
        usleep(50000);
    if (!WIFEXITED(status)) kill(child, SIGKILL);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    close(terminal);
    close(out[0]);
}

}  // namespace
