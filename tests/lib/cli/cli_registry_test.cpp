// The command registry and the argument helpers commands use.
#include "cli/cli_args.h"
#include "cli/cli_registry.h"
#include "kernel_fixture.h"

using test::KernelTest;

namespace {

// The two empty commands differ only in address, so comparing a found entry's callback with them
// shows which registration the registry kept.
void first(PipeSide*, OrvoString*, void*) {}
void second(PipeSide*, OrvoString*, void*) {}

// Runs `body` with a string holding `text`, and frees it.
template <typename Body>
void with_args(const char* text, Body body) {
    // The string is freed as soon as `body` returns, so a body must not keep `args` or anything
    // pointing into it.
    OrvoString* args = orvo_string_alloc_set_str(text);
    body(args);
    orvo_string_free(args);
}

}  // namespace

TEST_F(KernelTest, RegisteringANameTwiceKeepsOneEntryWithTheLaterCommand) {
    boot([] {
        CliRegistry* registry = cli_registry_alloc();
        int context = 0;
        // The second registration of "cmd" replaces every field of the first: callback, context,
        // flags and stack depth all come from the `_ex` call.
        cli_registry_add_command(registry, "cmd", CliCommandFlagDefault, first, nullptr);
        cli_registry_add_command_ex(registry, "cmd", CliCommandFlagParallelSafe, second, &context, 2048);
        cli_registry_add_command(registry, "other", CliCommandFlagDefault, first, nullptr);
        // Two entries: one for "cmd", whatever times it was added, and one for "other".
        EXPECT_EQ(cli_registry_get_commands(registry).size(), 2u);

        OrvoString* name = orvo_string_alloc_set_str("cmd");
        CliRegistryCommand found = {};
        ASSERT_TRUE(cli_registry_get_command(registry, name, &found));
        EXPECT_EQ(found.execute_callback, second);
        EXPECT_EQ(found.context, &context);
        EXPECT_EQ(found.flags, CliCommandFlagParallelSafe);
        EXPECT_EQ(found.stack_depth, 2048u);

        // A miss leaves the result as it was.
        orvo_string_set_str(name, "cm");
        // Lookup needs the whole name: "cm" is a prefix of "cmd" and still misses.
        EXPECT_FALSE(cli_registry_get_command(registry, name, &found));
        // `found` still holds the earlier hit, since a failed lookup writes nothing into it.
        EXPECT_EQ(found.execute_callback, second);
        orvo_string_free(name);
        cli_registry_free(registry);
    });
    expect_clean_end();
}

struct RejectedCase {
    const char* name;
    const char* command;
    CliCommandFlag flags;
};

// Lets GoogleTest print a case by its name alone, so failure messages name the case instead of
// dumping its fields.
void PrintTo(const RejectedCase& c, std::ostream* os) {
    *os << c.name;
}

class RejectedCommandTest : public KernelTest, public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedCommandTest, IsAFatalCheck) {
    // The lambda given to `boot` captures nothing, so the parameter reaches it through this
    // static.
    static RejectedCase current;
    current = GetParam();
    boot([] {
        // Either bad registration must stop the kernel in an orvo_check inside this call; the test
        // then reads the halt reason once `boot` has returned.
        cli_registry_add_command(cli_registry_alloc(), current.command, current.flags, first, nullptr);
    });
    EXPECT_EQ(halt_reason(), "orvo_check failed");
}

INSTANTIATE_TEST_SUITE_P(Registry, RejectedCommandTest,
                         ::testing::Values(RejectedCase{"NameWithASpace", "two words", CliCommandFlagDefault},
                                           RejectedCase{
                                               "ShellThreadWithoutStdio", "cmd",
                                               CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelTest, ArgumentsAreTakenApartWordByWord) {
    boot([] {
        with_args("12 34", [](OrvoString* args) {
            int32_t value = 0;
            // The number and the whitespace after it are removed: "12 34" leaves "34".
            EXPECT_TRUE(args_read_int_and_trim(args, &value));
            EXPECT_EQ(value, 12);
            EXPECT_STREQ(orvo_string_get_cstr(args), "34");
        });
        with_args("-7", [](OrvoString* args) {
            int32_t value = 0;
            EXPECT_TRUE(args_read_int_and_trim(args, &value));
            EXPECT_EQ(value, -7);
            EXPECT_STREQ(orvo_string_get_cstr(args), "");
        });
        // Not a number, not only a number, too large, or nothing at all: the text stays as it was.
        for (const char* text : {"a12 34", "12a 34", "2147483648", "", " 5"}) {
            with_args(text, [text](OrvoString* args) {
                int32_t value = 99;
                EXPECT_FALSE(args_read_int_and_trim(args, &value)) << text;
                EXPECT_EQ(value, 99) << text;
                EXPECT_STREQ(orvo_string_get_cstr(args), text);
            });
        }
        // The run of spaces and the tab after "ssid" is consumed together with the word, and so is
        // the trailing space: 4 letters, then "my pass".
        with_args("ssid  \t my pass ", [](OrvoString* args) {
            OrvoString* word = orvo_string_alloc();
            EXPECT_EQ(args_get_first_word_length(args), 4u);
            EXPECT_TRUE(args_read_string_and_trim(args, word));
            EXPECT_STREQ(orvo_string_get_cstr(word), "ssid");
            EXPECT_STREQ(orvo_string_get_cstr(args), "my pass");
            EXPECT_TRUE(args_read_string_and_trim(args, word));
            EXPECT_STREQ(orvo_string_get_cstr(word), "my");
            EXPECT_STREQ(orvo_string_get_cstr(args), "pass");
            orvo_string_free(word);
        });
        with_args("", [](OrvoString* args) {
            OrvoString* word = orvo_string_alloc_set_str("kept");
            // On empty input the read fails and the output string is left as it was.
            EXPECT_FALSE(args_read_string_and_trim(args, word));
            EXPECT_STREQ(orvo_string_get_cstr(word), "kept");
            orvo_string_free(word);
        });
    });
    expect_clean_end();
}

TEST_F(KernelTest, HexWordsMustHaveExactlyTwoDigitsPerByte) {
    boot([] {
        with_args("0aFF rest", [](OrvoString* args) {
            uint8_t bytes[2] = {};
            // Reading leaves `args` untouched and takes only the first word, "0aFF", whose 4
            // digits give exactly 2 bytes in either letter case.
            EXPECT_TRUE(args_read_hex_bytes(args, bytes, 2));
            EXPECT_EQ(bytes[0], 0x0A);
            EXPECT_EQ(bytes[1], 0xFF);
            EXPECT_STREQ(orvo_string_get_cstr(args), "0aFF rest") << "not consumed";
        });
        // Three or five digits cannot make two bytes, so both fail before any byte is written.
        for (const char* text : {"0aF", "0aFF1"}) {
            with_args(text, [text](OrvoString* args) {
                uint8_t bytes[2] = {0x11, 0x22};
                EXPECT_FALSE(args_read_hex_bytes(args, bytes, 2)) << text;
                EXPECT_EQ(bytes[0], 0x11) << text;
            });
        }
        // A bad pair stops the reading; what came before it stays.
        with_args("ab0g", [](OrvoString* args) {
            uint8_t bytes[2] = {};
            EXPECT_FALSE(args_read_hex_bytes(args, bytes, 2));
            EXPECT_EQ(bytes[0], 0xAB);
        });
        uint8_t byte = 0;
        // The first character is the high nibble: '7','e' gives 0x7E.
        EXPECT_TRUE(args_char_to_hex('7', 'e', &byte));
        EXPECT_EQ(byte, 0x7E);
        EXPECT_FALSE(args_char_to_hex('7', 'x', &byte));
    });
    expect_clean_end();
}

TEST_F(KernelTest, BadUsageIsReportedOnStandardOutput) {
    boot([] {
        // Static, because the callback is a capture-less lambda and can reach `out` only this way.
        static std::string out;
        orvo_thread_set_stdout_callback([](const char* data, size_t size, void*) { out.append(data, size); },
                                        nullptr);
        cli_print_usage("top", "[interval]", "x");
        orvo_fflush(stdout);
        // The message uses CR LF between its two lines.
        EXPECT_EQ(out, "top: illegal option -- x\r\nusage: top [interval]");
    });
    expect_clean_end();
}
