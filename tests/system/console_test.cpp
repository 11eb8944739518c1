// The console as a person meets it: the simulator on a terminal, a shell session over the link.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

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

}  // namespace

TEST(Console, APersonTypesACommandAndSeesItsOutputAndThePrompt) {
    char state[] = "/tmp/tavibox-console-XXXXXX";
    ASSERT_TRUE(mkdtemp(state));
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(TAVIBOX_SIM, TAVIBOX_SIM, "--state", state, static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string screen;
    EXPECT_TRUE(read_until(terminal, screen, "917>: ", 20)) << screen;
    const std::string typed = "echo typed by hand\r";
    for (char c : typed) {
        ASSERT_EQ(write(terminal, &c, 1), 1);
        usleep(2000);  // a person types one key at a time
    }
    // The echoed line, then the command's output on a line of its own, then the prompt again.
    EXPECT_TRUE(read_until(terminal, screen, "\ntyped by hand", 10)) << screen;
    const size_t output_at = screen.find("\ntyped by hand");
    std::string rest = screen.substr(output_at);
    EXPECT_TRUE(read_until(terminal, rest, "917>: ", 10)) << screen;
    ASSERT_EQ(write(terminal, ":quit\r", 6), 6);
    int status = -1;
    for (int i = 0; i < 100 && waitpid(child, &status, WNOHANG) == 0; ++i)
        usleep(50000);
    if (!WIFEXITED(status)) kill(child, SIGKILL);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    close(terminal);
    // The log went to the state directory, out of the person's way.
    EXPECT_EQ(system((std::string("grep -q 'Starting service IntercomSrv' ") + state + "/log.txt").c_str()),
              0);
    system((std::string("rm -rf ") + state).c_str());
}
