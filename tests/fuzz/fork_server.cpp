#include "fork_server.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

// libFuzzer's coverage counters of this program (inline 8-bit counters), bounded by the linker.
extern "C" uint8_t __start___sancov_cntrs[];
extern "C" uint8_t __stop___sancov_cntrs[];

namespace fuzz::fork_server {
namespace {

size_t counter_count() {
    return static_cast<size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
}

// Shared by the fuzzer's process, the server and every child: what the current child reached.
uint8_t* g_coverage = nullptr;
// Where each child finds its input's files.
std::string g_dir;
pid_t g_fuzzer = -1;
pid_t g_server = -1;
// The fuzzer's end of the connection (requests out, statuses in), and the server's.
int g_fuzzer_end = -1;
int g_server_end = -1;
bool g_in_child = false;

bool send_all(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// False at the end of the stream or on an error; libFuzzer's timer interrupts a wait once a second.
bool receive_all(int fd, void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t got = recv(fd, bytes, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

pid_t wait_for(pid_t pid, int& status) {
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return waited;
}

// Waits for the child to end, unless the fuzzer's process ends first (a child that hangs is then ended).
pid_t wait_for_child(pid_t child, int& status) {
    const int child_end = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (child_end >= 0) {
        pollfd ends[] = {{child_end, POLLIN, 0}, {g_server_end, POLLIN | POLLRDHUP, 0}};
        while (poll(ends, 2, -1) < 0 && errno == EINTR) {
        }
        close(child_end);
        if (ends[0].revents == 0 && ends[1].revents != 0) kill(child, SIGKILL);
    }
    return wait_for(child, status);
}

// A process forked here ends with its parent, so that nothing is left running after the fuzzer ends (a child
// that hangs included). The server stops doing so once it serves: from then on it sees the fuzzer end.
void end_with_parent(pid_t parent, bool end = true) {
    if (prctl(PR_SET_PDEATHSIG, end ? SIGKILL : 0) != 0 || getppid() != parent) _exit(1);
}

// Memory-backed, where there is such a place: a child's files are written and read once.
std::string make_dir() {
    for (const char* base : {"/dev/shm", "/tmp"}) {
        std::string pattern = std::string(base) + "/tavibox-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) return pattern;
    }
    perror("fork server: mkdtemp");
    abort();
}

void empty(const std::string& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        std::filesystem::remove_all(entry.path());
}

[[noreturn]] void server_ended() {
    int status = 0;
    wait_for(g_server, status);
    fprintf(stderr, "==== finding: the fork server ended (%s %d)\n",
            WIFEXITED(status) ? "exit status" : "signal",
            WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    abort();
}

// In a child that has finished its input: hands what its run reached to the fuzzer.
[[noreturn]] void finish() {
    memcpy(g_coverage, __start___sancov_cntrs, counter_count());
    fflush(nullptr);
    _exit(0);
}

}  // namespace

void start(void (*shared_part)()) {
    g_dir = make_dir();
    // The fuzzer's process ends through exit() when its runs are done; after a finding the empty directory
    // is left behind.
    atexit([] { std::filesystem::remove_all(g_dir); });
    g_coverage = static_cast<uint8_t*>(
        mmap(nullptr, counter_count(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    int ends[2];
    if (g_coverage == MAP_FAILED || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        perror("fork server");
        abort();
    }
    g_fuzzer = getpid();
    fflush(nullptr);
    g_server = fork();
    if (g_server < 0) {
        perror("fork server: fork");
        abort();
    }
    if (g_server == 0) {
        end_with_parent(g_fuzzer);
        close(ends[0]);
        g_server_end = ends[1];
        shared_part();
        if (g_in_child) finish();
        fprintf(stderr, "fork server: the shared part ended before it was ready to take inputs\n");
        _exit(1);
    }
    close(ends[1]);
    g_fuzzer_end = ends[0];
    // The server says when it is ready, so that nothing is laid out for a child while the shared part runs.
    uint8_t ready;
    if (!receive_all(g_fuzzer_end, &ready, sizeof ready)) server_ended();
}

const std::string& dir() {
    return g_dir;
}

int run() {
    memset(g_coverage, 0, counter_count());
    const uint8_t request = 1;
    int status = 0;
    const bool answered =
        send_all(g_fuzzer_end, &request, sizeof request) && receive_all(g_fuzzer_end, &status, sizeof status);
    empty(g_dir);
    if (!answered) server_ended();
    // What the child reached counts as reached here.
    uint8_t* counters = __start___sancov_cntrs;
    for (size_t i = 0; i < counter_count(); ++i)
        if (g_coverage[i] && !counters[i]) counters[i] = g_coverage[i];
    return status;
}

void serve() {
    end_with_parent(g_fuzzer, false);
    const pid_t server = getpid();
    uint8_t request = 1;
    if (!send_all(g_server_end, &request, sizeof request)) _exit(0);
    while (receive_all(g_server_end, &request, sizeof request)) {
        fflush(nullptr);
        const pid_t child = fork();
        if (child < 0) {
            perror("fork server: fork");
            break;
        }
        if (child == 0) {
            end_with_parent(server);
            close(g_server_end);
            g_in_child = true;
            return;
        }
        int status = 0;
        if (wait_for_child(child, status) != child || !send_all(g_server_end, &status, sizeof status)) break;
    }
    // The fuzzer's process has ended (or the server cannot go on; the fuzzer's process reports it).
    _exit(0);
}

}  // namespace fuzz::fork_server
