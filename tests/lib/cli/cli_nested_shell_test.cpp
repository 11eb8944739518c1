// A tool's nested shell as a person meets it: the tool's greeting and prompt, its commands with its context,
// the start and stop around the session, and nothing left behind; and the worker thread beside it.
#include "cli/cli_nested_shell.h"
#include "orvo/core/memmgr.h"
#include "shell_session.h"

using test::KernelTest;

namespace {

constexpr uint32_t kSettle = 50;
// How long the tool's start takes, so that a person can type while it runs.
constexpr uint32_t kStartMs = 200;

struct ToolState {
    std::vector<std::string> events;
    CliShell* kept = nullptr;  // the tool's own copy of its shell
    CliShell* started_with = nullptr;
};

const char* whose(void* context, const ToolState* mine) {
    return context == mine ? "mine" : "another's";
}

ToolState* tool_of_test = nullptr;

void greet(void* context) {
    orvo_printf("hello, %s", whose(context, tool_of_test));
}

void ping(PipeSide*, OrvoString* args, void* context) {
    orvo_printf("pong %s (%s)", orvo_string_get_cstr(args), whose(context, tool_of_test));
}

void start(CliShell* shell, void* context) {
    auto* tool = static_cast<ToolState*>(context);
    tool->started_with = shell;
    tool->events.push_back("start");
    orvo_delay_ms(kStartMs);
    tool->events.push_back("started");
}

void stop(void* context) {
    static_cast<ToolState*>(context)->events.push_back("stop");
}

constexpr CliNestedShellCommand kCommands[] = {{"ping", ping}};

struct Launch {
    CliNestedShell tool;
    PipeSide* pipe;
};

int32_t run_tool(void* context) {
    auto* launch = static_cast<Launch*>(context);
    cli_nested_shell_run(launch->tool, launch->pipe);
    return 0;
}

// The host's side of the pipe: what the shell wrote meanwhile.
std::string output(PipeSide* host) {
    return test::pipe_output(host, kSettle);
}

std::string type(PipeSide* host, const std::string& keys) {
    pipe_send(host, keys.data(), keys.size());
    return output(host);
}

const std::string kPrompt = "\r\ntool>: ";
const std::string kNotFound = "\x1b[31mcould not find command `ping`, try `help`\x1b[0m";

class NestedShellTest : public KernelTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NestedShellTest, RunsTheToolsSessionBetweenItsStartAndItsStop) {
    static bool commands_once_started;
    commands_once_started = GetParam();
    boot(
        [] {
            ToolState state;
            tool_of_test = &state;
            const size_t free_before = memmgr_get_free_heap();
            PipeSideBundle pipe = pipe_alloc(1024, 1);
            Launch launch{{.motd = greet,
                           .prompt = "tool",
                           .context = &state,
                           .commands = kCommands,
                           .shell_slot = &state.kept,
                           .start = start,
                           .stop = stop,
                           .commands_once_started = commands_once_started},
                          pipe.bobs_side};
            OrvoThread* thread = orvo_thread_alloc_ex("Tool", 4096, run_tool, &launch);
            orvo_thread_start(thread);

            EXPECT_EQ(output(pipe.alices_side), "hello, mine" + kPrompt);
            // While the tool starts, its commands are there only if they need nothing it starts.
            EXPECT_EQ(type(pipe.alices_side, "ping a\r"),
                      "ping a\r\n" + (commands_once_started ? kNotFound : "pong a (mine)") + kPrompt);
            EXPECT_EQ(state.events, std::vector<std::string>{"start"});
            orvo_delay_ms(kStartMs);
            EXPECT_EQ(type(pipe.alices_side, "ping b\r"), "ping b\r\npong b (mine)" + kPrompt);
            EXPECT_NE(state.kept, nullptr);
            EXPECT_EQ(state.started_with, state.kept);

            // The person leaves: the tool stops once its shell has ended, and nothing of either is left.
            pipe_free(pipe.alices_side);
            orvo_thread_join(thread);
            EXPECT_EQ(state.events, (std::vector<std::string>{"start", "started", "stop"}));
            orvo_thread_free(thread);
            pipe_free(pipe.bobs_side);
            EXPECT_EQ(memmgr_get_free_heap(), free_before);
        },
        sim::seconds(2));
    expect_clean_end();
}

INSTANTIATE_TEST_SUITE_P(Cli, NestedShellTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "CommandsOnceStarted" : "CommandsAtOnce");
});

// A worker's state as the tools keep it.
struct WorkerApp {
    OrvoString* msg;
    CliShell* shell;
    OrvoThread* thread;
    volatile bool exit;
};

constexpr uint32_t kExitFlag = 4;
WorkerApp* worker_instance = nullptr;

struct WorkerSeen {
    bool found_itself = false;
    bool woke_on_exit = false;
    int rounds = 0;
};
WorkerSeen worker_seen;

// Waits for the exit flag in rounds, as the tools' workers wait for their events.
int32_t worker(void* context) {
    auto* app = static_cast<WorkerApp*>(context);
    worker_seen.found_itself = worker_instance == app && orvo_string_size(app->msg) == 0;
    while (true) {
        const uint32_t flags = orvo_thread_flags_wait(kExitFlag, OrvoFlagWaitAny, 10);
        if (!(flags & OrvoFlagError) && (flags & kExitFlag)) {
            worker_seen.woke_on_exit = app->exit;
            return 0;
        }
        ++worker_seen.rounds;
    }
}

TEST_F(KernelTest, AToolsWorkerRunsFromItsStartUntilItsStopHasJoinedIt) {
    boot([] {
        const size_t free_before = memmgr_get_free_heap();
        auto* shell = reinterpret_cast<CliShell*>(0x1000);  // only kept, never used
        cli_nested_shell_worker_start(&worker_instance, shell, "Worker", 2048, worker);
        ASSERT_NE(worker_instance, nullptr);
        EXPECT_EQ(worker_instance->shell, shell);
        EXPECT_FALSE(worker_instance->exit);
        EXPECT_STREQ(orvo_thread_get_name(worker_instance->thread), "Worker");
        orvo_delay_ms(35);
        EXPECT_GE(worker_seen.rounds, 3) << "the worker runs while the shell is open";

        cli_nested_shell_worker_stop(&worker_instance, kExitFlag);
        EXPECT_EQ(worker_instance, nullptr);
        EXPECT_TRUE(worker_seen.found_itself);
        EXPECT_TRUE(worker_seen.woke_on_exit) << "the exit flag ends the worker with `exit` already set";
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    });
    expect_clean_end();
}

}  // namespace
