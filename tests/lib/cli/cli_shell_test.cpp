// The shell as a session meets it: key decoding, the line editor byte for byte, Enter, history, Ctrl+C and
// Ctrl+D, how commands run, help, notifications, and completions.
#include "cli/shell/cli_ansi_parser.h"
#include "orvo/core/memmgr.h"
#include "shell_session.h"

using test::KernelTest;
using test::ShellSession;
using namespace test::keys;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

std::vector<std::string>* events_of_test = nullptr;

const std::string kPrompt = "\r\n917>: ";

// Echoes its arguments in brackets, so a test sees exactly what the command got.
void say(PipeSide*, OrvoString* args, void*) {
    orvo_printf("[%s]", orvo_string_get_cstr(args));
}

// Records that it ran, for sessions whose output nobody reads.
void mark(PipeSide*, OrvoString* args, void*) {
    events_of_test->push_back(std::string("mark ") + orvo_string_get_cstr(args));
}

void thread_name(PipeSide*, OrvoString*, void*) {
    orvo_printf("on %s", orvo_thread_get_name(orvo_thread_get_current()));
}

// Reads three characters from standard input.
void read3(PipeSide*, OrvoString*, void*) {
    char got[4] = {};
    for (int i = 0; i < 3; i++)
        got[i] = static_cast<char>(orvo_getchar());
    orvo_printf("got %s", got);
}

void quiet(PipeSide*, OrvoString*, void*) {
    orvo_printf("not for the session\n");
}

CliRegistry* registry_with(std::initializer_list<const char*> names) {
    CliRegistry* registry = cli_registry_alloc();
    for (const char* name : names)
        cli_registry_add_command(registry, name, CliCommandFlagDefault, say, nullptr);
    return registry;
}

CliRegistry* session_registry() {
    CliRegistry* registry = registry_with({"say", "sleep", "status"});
    cli_registry_add_command(registry, "mark", CliCommandFlagDefault, mark, nullptr);
    cli_registry_add_command_ex(registry, "where", CliCommandFlagDefault, thread_name, nullptr, 2048);
    cli_registry_add_command(registry, "here", CliCommandFlagUseShellThread, thread_name, nullptr);
    cli_registry_add_command(registry, "read3", CliCommandFlagDefault, read3, nullptr);
    cli_registry_add_command(registry, "quiet", CliCommandFlagDontAttachStdio, quiet, nullptr);
    return registry;
}

// The names of a registry in its own order, those starting with `prefix`.
std::vector<std::string> names_of(CliRegistry* registry, const std::string& prefix = "") {
    std::vector<std::string> names;
    for (const auto& [name, command] : cli_registry_get_commands(registry)) {
        if (std::string_view(name).starts_with(prefix)) names.emplace_back(name);
    }
    return names;
}

std::string cell(const std::string& name) {
    std::string padded = name;
    padded.resize(std::max<size_t>(name.size(), 30), ' ');
    return padded;
}

std::string ran(const std::string& output) {
    return "\r\n" + output + kPrompt;
}

// Tells `shell` `text` from a thread of its own, as a tool's status thread does, and waits for that thread.
void notify_from_another_thread(CliShell* shell, const char* text) {
    struct Notice {
        CliShell* shell;
        const char* text;
    } notice{shell, text};
    OrvoThread* notifier = orvo_thread_alloc_ex(
        "Notifier", 2048,
        [](void* context) -> int32_t {
            auto* notice = static_cast<Notice*>(context);
            OrvoString* string = orvo_string_alloc_set_str(notice->text);
            cli_shell_notification_print(notice->shell, string);
            orvo_string_free(string);
            return 0;
        },
        &notice);
    orvo_thread_start(notifier);
    orvo_thread_join(notifier);
    orvo_thread_free(notifier);
}

class ShellTest : public KernelTest {
  protected:
    ShellTest() { events_of_test = &events; }
};

}  // namespace

TEST_F(KernelTest, TheAnsiParserDecodesKeysAndTheirModifiers) {
    run_before_scheduler([] {
        struct Case {
            std::string bytes;
            bool timeout;
            CliModKey modifiers;
            CliKey key;
        };
        const Case cases[] = {
            {"a", false, CliModKeyNo, static_cast<CliKey>('a')},
            {"\r", false, CliModKeyNo, CliKeyCR},
            {"\x1b", true, CliModKeyNo, CliKeyEsc},
            {"\x1b\x1b", false, CliModKeyNo, CliKeyEsc},
            {"\x1b[A", false, CliModKeyNo, CliKeyUp},
            {"\x1b[B", false, CliModKeyNo, CliKeyDown},
            {"\x1b[C", false, CliModKeyNo, CliKeyRight},
            {"\x1b[D", false, CliModKeyNo, CliKeyLeft},
            {"\x1b[H", false, CliModKeyNo, CliKeyHome},
            {"\x1b[F", false, CliModKeyNo, CliKeyEnd},
            {"\x1b[1;5C", false, CliModKeyCtrl, CliKeyRight},
            {"\x1b[1;3D", false, CliModKeyAlt, CliKeyLeft},
            {"\x1bx", false, CliModKeyAlt, static_cast<CliKey>('x')},
            {"\x1b[Z", false, CliModKeyNo, CliKeyUnrecognized},
            {"\x1b[1X", false, CliModKeyNo, CliKeyUnrecognized},
        };
        CliAnsiParser* parser = cli_ansi_parser_alloc();
        for (const Case& c : cases) {
            CliAnsiParserResult result = {};
            for (size_t i = 0; i < c.bytes.size(); i++) {
                result = cli_ansi_parser_feed(parser, c.bytes[i]);
                EXPECT_EQ(result.is_done, i + 1 == c.bytes.size() && !c.timeout)
                    << testing::PrintToString(c.bytes);
            }
            if (c.timeout) result = cli_ansi_parser_feed_timeout(parser);
            EXPECT_TRUE(result.is_done) << testing::PrintToString(c.bytes);
            EXPECT_EQ(result.result.modifiers, c.modifiers) << testing::PrintToString(c.bytes);
            EXPECT_EQ(result.result.key, c.key) << testing::PrintToString(c.bytes);
            EXPECT_EQ(parser->state, CliAnsiParserStateInitial);
        }
        // A timeout in the middle of a sequence only starts over.
        cli_ansi_parser_feed(parser, '\x1b');
        cli_ansi_parser_feed(parser, '[');
        EXPECT_FALSE(cli_ansi_parser_feed_timeout(parser).is_done);
        EXPECT_EQ(cli_ansi_parser_feed(parser, 'A').result.key, static_cast<CliKey>('A'));
        cli_ansi_parser_free(parser);
    });
    expect_clean_end();
}

TEST_F(ShellTest, StartsWithTheGreetingAndThePromptAndEndsWhenTheHostLeaves) {
    boot([this] {
        CliRegistry* registry = session_registry();
        {
            ShellSession session(registry, "917");
            EXPECT_EQ(session.greeting, "MOTD" + kPrompt);
        }
        // A nested shell has no prompt text. Once it ended and was freed, nothing of it is left on the heap.
        const size_t free_before = memmgr_get_free_heap();
        {
            ShellSession session(registry, nullptr);
            EXPECT_EQ(session.greeting, "MOTD\r\n>: ");
            EXPECT_EQ(session.type("say a\r"), "say a\r\n[a]\r\n>: ");
        }
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
        EXPECT_THAT(log, HasSubstr("[D][CliShell] \x1b[0mStarted\r\n"));
        EXPECT_THAT(log, HasSubstr("[D][CliShell] \x1b[0mStopped\r\n"));
    });
    expect_clean_end();
}

struct EditCase {
    const char* name;
    std::string keys;
    std::string echoed;  // what the shell writes back while the keys are typed
    std::string args;    // what "say" gets once Enter is pressed
};

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

class LineEditorTest : public ShellTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(LineEditorTest, EchoesByteForByteAndRunsTheEditedLine) {
    static EditCase current;
    current = GetParam();
    boot([] {
        ShellSession session(session_registry(), "917");
        EXPECT_EQ(session.type(current.keys), current.echoed);
        EXPECT_EQ(session.type("\r"), ran("[" + current.args + "]"));
    });
    expect_clean_end();
}

// The prompt "917>: " takes six columns: position p of the line is column p + 7.
INSTANTIATE_TEST_SUITE_P(
    Shell, LineEditorTest,
    ::testing::Values(
        EditCase{"InsertInTheMiddle", "say ab" + kLeft + "X", "say ab\x1b[1D\x1b[4hX\x1b[4l", "aXb"},
        EditCase{"RightAtTheEndStays", "say ab" + kRight, "say ab", "ab"},
        EditCase{"BackspaceInside", "say abc" + kLeft + kLeft + kBackspace,
                 "say abc\x1b[1D\x1b[1D\x1b[1Dbc\x1b[0K\x1b[2D", "bc"},
        EditCase{"DelAtTheEnd", "say ab" + kDel, "say ab\x1b[1D\x1b[0K", "a"},
        EditCase{"BackspaceAtColumnZeroRingsTheBell", "say ab" + kHome + kBackspace + kLeft,
                 "say ab\x1b[7G\x07", "ab"},
        EditCase{"HomeAndEnd", "say ab" + kHome + kEnd + "c", "say ab\x1b[7G\x1b[13Gc", "abc"},
        EditCase{"CtrlLeftStopsAtColumnZero", "say foo" + kCtrlLeft + kCtrlLeft + kCtrlLeft + kCtrlLeft,
                 "say foo\x1b[11G\x1b[10G\x1b[7G", "foo"},
        EditCase{"CtrlRightMovesOverOneRun", "say foo" + kHome + kCtrlRight + kCtrlRight + "X",
                 "say foo\x1b[7G\x1b[10G\x1b[11G\x1b[4hX\x1b[4l", "Xfoo"},
        EditCase{"CtrlWDeletesTheRunBeforeTheCursor", "say ab cd" + kLeft + kLeft + kCtrlW + kCtrlW,
                 "say ab cd\x1b[1D\x1b[1D\x1b[13Gcd\x1b[0K\x1b[13G\x1b[11Gcd\x1b[0K\x1b[11G", "cd"},
        EditCase{"CtrlWAtColumnZeroDeletesNothing", "say ab" + kHome + kCtrlW, "say ab\x1b[7G", "ab"},
        EditCase{"CtrlLClearsTheScreenAndRedraws", "say ab" + kLeft + kCtrlL,
                 "say ab\x1b[1D\x1b[2J\x1b[3J\x1b[1;1H917>: say ab\x1b[12G", "ab"},
        EditCase{"AltAndUnboundKeysAreIgnored", "say a\x1bx\x1b[1;3C\x01\nb", "say ab", "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellTest, ALoneEscapeIsAKeyOnlyAfterTenQuietMilliseconds) {
    boot([] {
        CliRegistry* registry = session_registry();
        const std::vector<std::string> s = names_of(registry, "s");
        ASSERT_EQ(s.size(), 3u);
        ShellSession session(registry, "917");

        // Tab lists the three commands starting with s; Esc closes the list.
        EXPECT_EQ(session.type("s" + kTab), "s\n\r\x1b[7m" + cell(s[0]) + "\x1b[0m" + cell(s[1]) +
                                                cell(s[2]) + "\r\n\x1b[0J\x1b[2A\x1b[8G");
        session.send(kEsc);
        EXPECT_EQ(session.output(5), "") << "an escape sequence may still follow";
        EXPECT_EQ(session.output(10), "\x1b[8G\x1b[0J\x1b[8G");

        // The same byte with the rest of a sequence close behind it is part of the Up key.
        EXPECT_THAT(session.type(kTab), HasSubstr("\x1b[2A\x1b[8G"));
        session.send(kEsc);
        orvo_delay_ms(5);
        session.send("[");
        orvo_delay_ms(5);
        EXPECT_EQ(session.type("A"), "\n\r\x1b[1G" + cell(s[0]) + "\x1b[1G\x1b[61G\x1b[7m" + cell(s[2]) +
                                         "\x1b[0m\x1b[1A\x1b[8G");
    });
    expect_clean_end();
}

TEST_F(ShellTest, EnterTrimsAndRunsAndAnUnknownCommandGetsARedLine) {
    boot([] {
        ShellSession session(session_registry(), "917");
        EXPECT_EQ(session.type("  say  hi  \r"), "  say  hi  " + ran("[ hi]"));
        EXPECT_EQ(session.type("say\r"), "say" + ran("[]"));
        EXPECT_EQ(session.type("   \r"), "   " + kPrompt);
        EXPECT_EQ(session.type("nope x\r"),
                  "nope x" + ran("\x1b[31mcould not find command `nope`, try `help`\x1b[0m"));
        // Enter must come as CR: a line feed alone does nothing.
        EXPECT_EQ(session.type("say x\n"), "say x");
        EXPECT_EQ(session.type("\r"), ran("[x]"));
    });
    expect_clean_end();
}

TEST_F(ShellTest, HistoryKeepsNoDuplicatesAndNineCommands) {
    boot(
        [] {
            ShellSession session(session_registry(), "917");
            const auto shown = [](const std::string& line) { return "\x1b[1G917>: " + line + "\x1b[0K"; };
            session.type("say 1\r");
            session.type("say 2\r");
            session.type("say 1\r");
            // "say 1" moved to the front; it is not there twice.
            EXPECT_EQ(session.type(kUp), shown("say 1"));
            EXPECT_EQ(session.type(kUp), shown("say 2"));
            EXPECT_EQ(session.type(kUp), "");
            EXPECT_EQ(session.type(kDown + kDown), shown("say 1") + shown(""));
            EXPECT_EQ(session.type(kDown), "");

            // A recalled line that is edited runs as a new command; the history entry stays as it was.
            session.type(kUp + "x\r");
            EXPECT_EQ(session.type(kUp + kUp + kUp), shown("say 1x") + shown("say 1") + shown("say 2"));
            session.type(kCtrlC);

            // Slot 0 is the line being edited, so ten slots hold nine commands: the tenth distinct command
            // pushes out the oldest.
            for (int i = 3; i <= 8; i++)
                session.type("say " + std::to_string(i) + "\r");
            std::string all_up;
            for (int i = 0; i < 9; i++)
                all_up += kUp;
            EXPECT_THAT(session.type(all_up), testing::EndsWith(shown("say 2")));
            EXPECT_EQ(session.type(kUp), "");
            session.type(kCtrlC);
            session.type("say 9\r");
            EXPECT_THAT(session.type(all_up), testing::EndsWith(shown("say 1")));
            EXPECT_EQ(session.type(kUp), "") << "say 2 is gone";
        },
        sim::seconds(10));
    expect_clean_end();
}

TEST_F(ShellTest, CtrlCDropsTheLineAndCtrlDEndsTheSession) {
    boot([this] {
        ShellSession session(session_registry(), "917");
        EXPECT_EQ(session.type("say abc" + kCtrlC), "say abc^C" + kPrompt);
        EXPECT_EQ(session.type("\r"), kPrompt);
        EXPECT_EQ(session.type("say x" + kCtrlD), "say x^D");
        // The shell is gone and freed its side: the host sees the pipe broken.
        EXPECT_EQ(pipe_state(session.host()), PipeStateBroken);
        EXPECT_THAT(log, HasSubstr("Stopped"));
        // "exit" does the same.
        ShellSession other(session_registry(), "917");
        EXPECT_EQ(other.type("exit\r"), "exit\r\n");
        EXPECT_EQ(pipe_state(other.host()), PipeStateBroken);
    });
    expect_clean_end();
}

TEST_F(ShellTest, CommandsRunInTheirOwnThreadWithThePipeAsStandardIo) {
    boot([this] {
        ShellSession session(session_registry(), "917");
        EXPECT_EQ(session.type("where\r"), "where" + ran("on where"));
        EXPECT_EQ(session.type("here\r"), "here" + ran("on CliShell"));
        // While a command runs, what is typed goes to it.
        EXPECT_EQ(session.type("read3\r"), "read3\r\n");
        EXPECT_EQ(session.type("ab"), "");
        EXPECT_EQ(session.type("c"), "got abc" + kPrompt);
        // Without standard I/O, output goes where any thread's would: to the log.
        EXPECT_EQ(session.type("quiet\r"), "quiet" + ran(""));
        EXPECT_THAT(log, HasSubstr("not for the session\n"));
    });
    expect_clean_end();
}

TEST_F(ShellTest, WhatWasTypedBeforeTheHostLeftStillRuns) {
    boot([] {
        ShellSession session(session_registry(), "917");
        session.send("mark 1\rmark 2\r");
        pipe_free(session.host());
        session.forget_host();
    });
    expect_clean_end();
    EXPECT_THAT(events, ElementsAre("mark 1", "mark 2"));
}

TEST_F(ShellTest, HelpListsTheGlobalCommandsThenTheBuiltinsThreeToALine) {
    boot([] {
        CliRegistry* registry = registry_with({"alpha", "beta", "gamma", "delta"});
        ShellSession session(registry, "917");
        std::vector<std::string> names = names_of(registry);
        names.insert(names.end(), {"help", "?", "exit"});
        std::string listing;
        for (size_t i = 0; i < names.size(); i++) {
            listing += cell(names[i]);
            if (i % 3 == 2) listing += "\r\n";
        }
        // The built-ins are the shell's own: help, ? and exit, whatever their order.
        const std::string out = session.type("help\r");
        const std::string head = "help\r\nAvailable commands:\r\n\x1b[32m";
        ASSERT_EQ(out.substr(0, head.size()), head);
        const std::string tail = "\x1b[0m\r\nRead the manual: [insert docs link here]" + kPrompt;
        ASSERT_GE(out.size(), head.size() + tail.size());
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
        const std::string body = out.substr(head.size(), out.size() - head.size() - tail.size());
        EXPECT_EQ(body.size(), listing.size());
        EXPECT_EQ(body.substr(0, 4 * 30 + 2), listing.substr(0, 4 * 30 + 2)) << "global commands first";
        for (const char* builtin : {"help", "?", "exit"})
            EXPECT_THAT(body.substr(4 * 30 + 2), HasSubstr(cell(builtin)));
        EXPECT_EQ(session.type("?\r"), "?" + out.substr(4));
    });
    expect_clean_end();
}

TEST_F(ShellTest, ANotificationIsPrintedAboveTheLineBeingEdited) {
    boot([] {
        static ShellSession* session = nullptr;
        ShellSession s(session_registry(), "917");
        session = &s;
        session->type("say ab" + kLeft);
        notify_from_another_thread(session->shell(), "link up\r\nsecond");
        EXPECT_EQ(session->output(),
                  "\x1b[1G\x1b[96m[917]\x1b[0m link up\x1b[0m\x1b[0K\r\n"
                  "\x1b[96m[917]\x1b[0m second\x1b[0m\x1b[0K\r\n"
                  "\x1b[1G917>: say ab\x1b[0K\x1b[12G");
    });
    expect_clean_end();
}

// A tool that tells its shell something after the host went away (the shell stopped meanwhile) carries on:
// waiting for a shell that serves no more requests kept the tool, the shell that ran it and every later
// session of the link stuck for good.
TEST_F(ShellTest, ANotificationToAStoppedShellReturnsAtOnce) {
    boot([] {
        static ShellSession* session = nullptr;
        static bool returned = false;
        ShellSession s(session_registry(), "917");
        session = &s;
        pipe_free(session->host());
        session->forget_host();
        cli_shell_join(session->shell());
        OrvoThread* notifier = orvo_thread_alloc_ex(
            "Notifier", 2048,
            [](void*) -> int32_t {
                OrvoString* text = orvo_string_alloc_set_str("link up");
                cli_shell_notification_print(session->shell(), text);
                orvo_string_free(text);
                returned = true;
                return 0;
            },
            nullptr);
        orvo_thread_start(notifier);
        orvo_delay_ms(100);
        ASSERT_TRUE(returned) << "the notification waits for a shell that has stopped";
        orvo_thread_join(notifier);
        orvo_thread_free(notifier);
    });
    expect_clean_end();
}

// A command that waits for a thread which tells the shell something (a tool's sub-command that stops the
// tool's status thread) ends, and the notification follows its output: the thread used to wait for the shell
// while the shell ran the command, and the command for the thread, for good.
TEST_F(ShellTest, ACommandThatWaitsForANotifierEndsAndTheNotificationFollowsIt) {
    boot([] {
        static ShellSession* session = nullptr;
        CliRegistry* registry = session_registry();
        cli_registry_add_command(
            registry, "stop_reports", CliCommandFlagDefault,
            [](PipeSide*, OrvoString*, void*) {
                notify_from_another_thread(session->shell(), "report 1");
                orvo_printf("stopped\r\n");
            },
            nullptr);
        ShellSession s(registry, "917");
        session = &s;
        EXPECT_EQ(session->type("stop_reports\r"),
                  "stop_reports" + ran("stopped\r\n\x1b[1G\x1b[96m[917]\x1b[0m report 1\x1b[0m\x1b[0K\r\n"));
        EXPECT_EQ(session->type("say a\r"), "say a" + ran("[a]"));
    });
    expect_clean_end();
}

TEST_F(ShellTest, TabCompletesAUniquePrefixAtOnceAndFindsNothingInArguments) {
    boot([] {
        ShellSession session(session_registry(), "917");
        EXPECT_EQ(session.type("sa" + kTab), "sa\x1b[7Gsay\x1b[0K");
        EXPECT_EQ(session.type("\r"), ran("[]"));
        // The shell's own commands complete too.
        EXPECT_EQ(session.type("hel" + kTab), "hel\x1b[7Ghelp\x1b[0K");
        session.type(kCtrlC);
        EXPECT_EQ(session.type("ex" + kTab), "ex\x1b[7Gexit\x1b[0K");
        session.type(kCtrlC);
        EXPECT_EQ(session.type("sa" + kTab), "sa\x1b[7Gsay\x1b[0K");
        EXPECT_EQ(session.type(" x" + kTab), " x\n\r\x1b[31mno completions\x1b[0m\x1b[0J\x1b[1A\x1b[12G");
        // Any key closes the list and then does its own work.
        EXPECT_EQ(session.type("y"), "\x1b[12G\x1b[0J\x1b[12Gy");
        EXPECT_EQ(session.type("\r"), ran("[xy]"));

        // Completing inside the line puts the cursor back behind the completed name.
        EXPECT_EQ(session.type("sa xy" + kHome + kCtrlRight + kTab),
                  "sa xy\x1b[7G\x1b[9G\x1b[7Gsay xy\x1b[0K\x1b[10G");
        EXPECT_EQ(session.type("\r"), ran("[xy]"));

        // A recalled line is completed as a new line: the history entry stays as it was.
        session.type("sa\r");
        EXPECT_EQ(session.type(kUp + kTab), "\x1b[1G917>: sa\x1b[0K\x1b[7Gsay\x1b[0K");
        EXPECT_EQ(session.type("\r"), ran("[]"));
        EXPECT_EQ(session.type(kUp + kUp), "\x1b[1G917>: say\x1b[0K\x1b[1G917>: sa\x1b[0K");
    });
    expect_clean_end();
}

TEST_F(ShellTest, CompletionListNavigationWrapsAroundItsThreeColumns) {
    boot([] {
        CliRegistry* registry = registry_with({"c0", "c1", "c2", "c3", "c4", "c5", "c6", "other"});
        const std::vector<std::string> c = names_of(registry, "c");
        ASSERT_EQ(c.size(), 7u);
        ShellSession session(registry, "917");
        // Three rows: seven names, a break after every third, then up three lines to the prompt.
        std::string list = "\n\r\x1b[7m" + cell(c[0]) + "\x1b[0m";
        for (size_t i = 1; i < 7; i++)
            list += cell(c[i]) + (i % 3 == 2 ? "\r\n" : "");
        EXPECT_EQ(session.type("c" + kTab), "c" + list + "\x1b[0J\x1b[3A\x1b[8G");

        // Up from the first goes to the bottom of the last column: index 5, row 1, column 2.
        EXPECT_EQ(session.type(kUp), "\n\r\x1b[1G" + cell(c[0]) + "\x1b[1G\x1b[1B\x1b[61G\x1b[7m" +
                                         cell(c[5]) + "\x1b[0m\x1b[2A\x1b[8G");
        // Left from 5 to 4; Down from the bottom of column 1 goes to the top of column 2 (index 2).
        session.type(kLeft);
        EXPECT_EQ(session.type(kDown), "\n\r\x1b[1B\x1b[31G" + cell(c[4]) + "\x1b[1A\x1b[1G\x1b[61G\x1b[7m" +
                                           cell(c[2]) + "\x1b[0m\x1b[1A\x1b[8G");
        // Left from 2 to 1, Left to 0, Left wraps to the last (6); Right wraps back to 0.
        session.type(kLeft + kLeft);
        EXPECT_EQ(session.type(kLeft), "\n\r\x1b[1G" + cell(c[0]) + "\x1b[1G\x1b[2B\x1b[1G\x1b[7m" +
                                           cell(c[6]) + "\x1b[0m\x1b[3A\x1b[8G");
        // Down from the last row of column 0 (index 6) goes to the top of column 1 (index 1).
        EXPECT_THAT(session.type(kDown),
                    testing::EndsWith("\x1b[31G\x1b[7m" + cell(c[1]) + "\x1b[0m\x1b[1A\x1b[8G"));
        // Right and Tab each move one on: 1 -> 2 -> 3.
        EXPECT_THAT(session.type(kRight + kTab),
                    testing::EndsWith("\x1b[1B\x1b[1G\x1b[7m" + cell(c[3]) + "\x1b[0m\x1b[2A\x1b[8G"));
        // Enter takes the selection into the line and closes the list; a second Enter runs it.
        EXPECT_EQ(session.type("\r"), "\x1b[7G" + c[3] + "\x1b[0K\x1b[9G\x1b[0J\x1b[9G");
        EXPECT_EQ(session.type("\r"), ran("[]"));
    });
    expect_clean_end();
}
