// The board's command line as a session meets it: the registry the start-up hook publishes, the greeting,
// and the built-in commands.
#include <cstdio>
#include <map>
#include <set>

#include "orvo/core/memmgr.h"
#include "orvo/core/pubsub.h"
#include "orvo/core/record.h"
#include "orvo/core/version.h"
#include "services/cli_r9/cli_r9.h"
#include "shell_session.h"
#include "sl_net.h"

using test::KernelTest;
using test::ShellSession;
using namespace test::keys;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

namespace {

// The command table's radio tools reach the simulated network processor, which calls the Wi-Fi service's
// hooks. No service runs in these tests, so nothing else draws the hooks into the program.
[[gnu::used]] const auto kWifiServiceHooks = &sl_net_wifi_client_init;

// Printed after each command: a line break, the shell name "917" that Session passes, then ">: ".
// Expected outputs end with it.
const std::string kPrompt = "\r\n917>: ";

// The commands of the table that run on a larger stack than the others.
const std::set<std::string> kLargeStackCommands = {"crypto", "crypto_test"};

// Publishes the registry as the start-up hook does and returns it as a session finds it.
CliRegistry* start_command_line() {
    // The hook publishes the registry as the "cli" record, and the open returns it. Every call,
    // including the one inside each Session, runs the hook again before opening.
    cli_on_system_start();
    return static_cast<CliRegistry*>(orvo_record_open("cli"));
}

// A session on the published registry, greeted as the link's sessions are.
struct Session : ShellSession {
    // Opens the shell on the registry from start_command_line, with "917" as the name that kPrompt
    // shows and cli_main_motd for the greeting.
    Session() : ShellSession(start_command_line(), "917", cli_main_motd) {}
};

// Splits at "\r\n".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The piece after the last "\r\n" is always kept, even when empty. "a\r\nb\r\n" gives {"a",
    // "b", ""}, and text without "\r\n" gives one piece.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

// Checks every registered command. device_info is not in the command table, so the hook adds it;
// it is parallel-safe on a 4096 stack. crypto and crypto_test are default on 4096, every other
// command is default on 2048, and none has a context.
TEST_F(KernelTest, TheHookPublishesDeviceInfoAndEveryCommandOfTheTable) {
    boot([] {
        CliRegistry* registry = start_command_line();
        std::vector<std::string> names;
        for (const auto& [name, command] : cli_registry_get_commands(registry)) {
            names.emplace_back(name);
            if (name == "device_info") {
                EXPECT_EQ(command.flags, CliCommandFlagParallelSafe);
                EXPECT_EQ(command.stack_depth, 4096u);
            } else if (kLargeStackCommands.count(std::string(name.c_str()))) {
                EXPECT_EQ(command.flags, CliCommandFlagDefault);
                EXPECT_EQ(command.stack_depth, 4096u);
            } else {
                EXPECT_EQ(command.flags, CliCommandFlagDefault) << name;
                EXPECT_EQ(command.stack_depth, 2048u) << name;
            }
            EXPECT_EQ(command.context, nullptr);
        }
        // The sixteen table commands plus device_info, in any order, with nothing extra.
        EXPECT_THAT(names, UnorderedElementsAre("device_info", "crypto", "top", "free_blocks", "log",
                                                "uptime", "free", "echo", "crypto_test", "nvm_test",
                                                "wifi_rf_test", "wifi_calibration", "wifi_cli_test",
                                                "ble_per_test", "ble_test", "ble_ibeacon", "ble_usart_echo"));
    });
    expect_clean_end();
}

TEST_F(KernelTest, TheGreetingNamesTheFirmwareAndHelpListsEveryCommand) {
    boot([] {
        Session session;
        const Version* v = version_get();
        // The coloured banner and colour reset come first. Then comes a line built from
        // version_get: branch, version, and in parentheses the hash, with "-dirty" for a dirty
        // build, and the build date. The prompt follows.
        EXPECT_EQ(
            session.greeting,
            "\x1b[38;2;255;130;0m\r\n\x1b[97mWelcome to Tavibox \x1b[93m917\x1b[97m Command Line "
            "Interface!\r\n"
            "Read the manual: [insert docs link here]\r\nRun `help` or `?` to list available commands\r\n\r\n"
            "\x1b[0m" +
                std::string("Firmware version: ") + v->git_branch + " " + v->version + " (" + v->git_hash +
                (v->build_is_dirty ? "-dirty" : "") + " built on " + v->build_date + ")\r\n" + kPrompt);

        // Seventeen global commands and the shell's three: twenty cells, a break after every third.
        const std::string help = session.type("help\r");
        // Each name, padded to a 30-character cell, has to appear somewhere in the help text.
        for (const char* name : {"device_info",
                                 "crypto",
                                 "top",
                                 "free_blocks",
                                 "log",
                                 "uptime",
                                 "free",
                                 "echo",
                                 "crypto_test",
                                 "nvm_test",
                                 "wifi_rf_test",
                                 "wifi_calibration",
                                 "wifi_cli_test",
                                 "ble_per_test",
                                 "ble_test",
                                 "ble_ibeacon",
                                 "ble_usart_echo",
                                 "help",
                                 "?",
                                 "exit"}) {
            std::string cell = name;
            // resize pads with spaces, so "top" becomes "top" and 27 spaces.
            cell.resize(30, ' ');
            EXPECT_THAT(help, HasSubstr(cell)) << name;
        }
        const std::vector<std::string> lines = lines_of(help);
        // Twenty cells at three per row make seven rows, six full and one of two. Add the echoed
        // "help", one line before the rows, and the empty line and prompt line that kPrompt
        // leaves, and there are 11 lines.
        ASSERT_EQ(lines.size(), 11u) << help;
        // The first row carries the green colour code ahead of its three 30-character cells, 90
        // characters.
        EXPECT_EQ(lines[2].size(), std::string("\x1b[32m").size() + 90);
        for (size_t row = 3; row < 8; ++row)
            EXPECT_EQ(lines[row].size(), 90u) << row;
        // The last row holds two cells; the colour ends right after them.
        EXPECT_EQ(lines[8].size(), 60u + std::string("\x1b[0m").size());
        // The reset code follows the two 30-character cells of the last row directly, with no
        // padding for a third cell.
        EXPECT_EQ(lines[8].substr(60), "\x1b[0m");
    });
    expect_clean_end();
}

TEST_F(KernelTest, UptimeCountsDaysHoursMinutesAndSeconds) {
    boot(
        [] {
            Session session;
            EXPECT_EQ(session.type("uptime\r"), "uptime\r\nUptime: 00d 00h 00m 00s" + kPrompt);
            // Waits until the tick count is 90061 × 1000, which the command shows as 90061
            // seconds. 90061 = 86400 + 3600 + 60 + 1: one day, one hour, one minute and one
            // second.
            orvo_delay_tick(90061 * 1000 - orvo_get_tick());
            EXPECT_EQ(session.type("uptime\r"), "uptime\r\nUptime: 01d 01h 01m 01s" + kPrompt);
            // 93600 = 86400 + 2 × 3600: one day and two hours, zero minutes and seconds.
            orvo_delay_tick(93600 * 1000 - orvo_get_tick());
            EXPECT_EQ(session.type("uptime\r"), "uptime\r\nUptime: 01d 02h 00m 00s" + kPrompt);
        },
        sim::seconds(94000));
    expect_clean_end();
}

TEST_F(KernelTest, EchoPrintsItsArgumentsOnALine) {
    boot([] {
        Session session;
        // The text after the command is printed with its inner double space kept and its trailing
        // space dropped. A bare echo prints an empty line.
        EXPECT_EQ(session.type("echo hello  world \r"), "echo hello  world \r\nhello  world\r\n" + kPrompt);
        EXPECT_EQ(session.type("echo\r"), "echo\r\n\r\n" + kPrompt);
    });
    expect_clean_end();
}

namespace {

// The device_info listing as (key, value) pairs, in order.
std::vector<std::pair<std::string, std::string>> device_info(Session& session) {
    // The listing is larger than the pipe: read on, as a terminal does, until the prompt.
    std::string out = session.type("device_info\r");
    // At most 20 further reads, so a missing prompt fails the checks below instead of hanging the
    // test.
    for (int i = 0; i < 20 && !out.ends_with(kPrompt); ++i)
        out += session.output();
    EXPECT_THAT(out, StartsWith("device_info\r\n"));
    EXPECT_THAT(out, testing::EndsWith("\r\n" + kPrompt));
    std::vector<std::pair<std::string, std::string>> properties;
    // 13 is the length of the echoed "device_info\r\n" and 2 is the "\r\n" before the prompt.
    // Shorter output returns no properties, so the key comparison fails instead of substr
    // throwing.
    if (out.size() < 13 + 2 + kPrompt.size()) return properties;
    for (const std::string& line : lines_of(out.substr(13, out.size() - 13 - 2 - kPrompt.size()))) {
        // The key in a 30-character column, then the value.
        EXPECT_GE(line.size(), 32u) << line;
        // Skipping a short line keeps the substr calls below in range.
        if (line.size() < 32) continue;
        EXPECT_EQ(line.substr(30, 2), ": ") << line;
        std::string key = line.substr(0, 30);
        // Trims the column's padding, so "sl_wifi_mac" followed by 19 spaces becomes
        // "sl_wifi_mac".
        key.erase(key.find_last_not_of(' ') + 1);
        properties.emplace_back(key, line.substr(32));
    }
    return properties;
}

// The boot-record properties, in the order device_info lists them, after the firmware and radio
// ones.
const std::vector<std::string> kBootRecordKeys = {
    "sl_nwp_antirollback", "sl_nwp_signature",     "sl_nwp_secureboot", "sl_nwp_debug",
    "sl_nwp_encrypt",      "sl_m4_antirollback",   "sl_m4_signature",   "sl_m4_encrypt",
    "sl_m4_secureboot",    "sl_m4_accessfromtass", "sl_m4_debug",       "sl_m4_encryptionmode",
    "sl_mbr_variant"};

}  // namespace

TEST_F(KernelTest, DeviceInfoListsEveryPropertyOfTheBoardInOrder) {
    boot([] {
        // The network processor's part waits for the Wi-Fi service's record.
        orvo_record_create("wifi", orvo_pubsub_alloc());
        // The empty "wifi" record created just above lets that part go on with no Wi-Fi service
        // running.
        Session session;
        const auto properties = device_info(session);
        std::vector<std::string> keys;
        std::map<std::string, std::string> value;
        for (const auto& [k, v] : properties) {
            keys.push_back(k);
            value[k] = v;
        }
        std::vector<std::string> expected = {"sl_firmware_commit",
                                             "sl_firmware_commit_dirty",
                                             "sl_firmware_branch",
                                             "sl_firmware_version",
                                             "sl_firmware_builddate",
                                             "sl_firmware_target",
                                             "sl_firmware_api_major",
                                             "sl_firmware_api_minor",
                                             "sl_firmware_origin_fork",
                                             "sl_firmware_origin_git",
                                             "sl_wifi_mac",
                                             "sl_ble_mac",
                                             "sl_nwp_firmware"};
        // Thirteen firmware and radio keys, then the thirteen boot-record keys, 26 in all.
        expected.insert(expected.end(), kBootRecordKeys.begin(), kBootRecordKeys.end());
        EXPECT_EQ(keys, expected);
        const Version* v = version_get();
        EXPECT_EQ(value["sl_firmware_commit"], v->git_hash);
        // Booleans print as "true" or "false", and the target prints as a decimal number.
        EXPECT_EQ(value["sl_firmware_commit_dirty"], v->build_is_dirty ? "true" : "false");
        EXPECT_EQ(value["sl_firmware_branch"], v->git_branch);
        EXPECT_EQ(value["sl_firmware_target"], std::to_string(v->target));
        // A development board: nothing locked, both debug ports open.
        std::vector<std::string> record;
        for (const std::string& key : kBootRecordKeys)
            record.push_back(value[key]);
        // In key order: only the two debug entries are "true", sl_nwp_encrypt and
        // sl_m4_encryptionmode read "none", and the MBR variant is "01".
        EXPECT_EQ(record,
                  (std::vector<std::string>{"false", "false", "false", "true", "none", "false", "false",
                                            "false", "false", "false", "true", "none", "01"}));
    });
    expect_clean_end();
}

TEST_F(KernelTest, FreeReportsTheHeapAndTheAbsentPool) {
    boot([] {
        Session session;
        const std::string out = session.type("free\r");
        unsigned long free = 0, total = 0, minimum = 0, block = 0;
        // The test parses the four numbers first, then rebuilds the whole text from them. That
        // pins the exact wording and unpadded decimals but leaves the values free.
        ASSERT_EQ(sscanf(out.c_str(),
                         "free\r\nFree heap size: %lu\r\nTotal heap size: %lu\r\nMinimum heap size: %lu\r\n"
                         "Maximum heap block: %lu\r\n",
                         &free, &total, &minimum, &block),
                  4)
            << out;
        // The two pool lines are fixed at 0, whatever the heap holds.
        EXPECT_EQ(out, "free\r\nFree heap size: " + std::to_string(free) + "\r\nTotal heap size: " +
                           std::to_string(total) + "\r\nMinimum heap size: " + std::to_string(minimum) +
                           "\r\nMaximum heap block: " + std::to_string(block) +
                           "\r\nPool free: 0\r\nMaximum pool block: 0\r\n" + kPrompt);
        // Total matches the memory manager. Then minimum ≤ free < total, and 0 < largest block ≤
        // free.
        EXPECT_EQ(total, memmgr_get_total_heap());
        EXPECT_LE(minimum, free);
        EXPECT_LT(free, total);
        EXPECT_LE(block, free);
        EXPECT_GT(block, 0u);
    });
    expect_clean_end();
}

TEST_F(KernelTest, FreeBlocksListsEveryFreeBlockInAddressOrder) {
    boot([] {
        Session session;
        // Leave a hole in the heap so there is more than one free block.
        void* a = orvo_heap_malloc(100);
        void* b = orvo_heap_malloc(100);
        orvo_heap_free(a);
        const std::string out = session.type("free_blocks\r");
        // b is freed only after the listing, so the hole stays open while free_blocks runs.
        orvo_heap_free(b);
        std::vector<std::string> lines = lines_of(out);
        ASSERT_GE(lines.size(), 5u) << out;
        EXPECT_EQ(lines.front(), "free_blocks");
        EXPECT_EQ(lines[lines.size() - 2], "");
        EXPECT_EQ(lines.back(), "917>: ");
        std::vector<std::pair<unsigned long long, unsigned long>> blocks;
        // Block rows lie between the echoed command and the final empty and prompt lines, so i + 2
        // < size leaves those two out.
        for (size_t i = 1; i + 2 < lines.size(); i++) {
            unsigned long long address = 0;
            unsigned long size = 0;
            ASSERT_EQ(sscanf(lines[i].c_str(), "A %llX S %lu", &address, &size), 2) << lines[i];
            char expected[64];
            // Reprinting with %08llX checks for uppercase hex padded to at least eight digits,
            // such as "A 0000ABCD S 96".
            snprintf(expected, sizeof(expected), "A %08llX S %lu", address, size);
            EXPECT_EQ(lines[i], expected);
            blocks.emplace_back(address, size);
        }
        ASSERT_GE(blocks.size(), 2u);
        for (size_t i = 0; i < blocks.size(); i++) {
            // Every free block's size is a multiple of 8.
            EXPECT_EQ(blocks[i].second % 8, 0u);
            // Neighbouring free blocks would have been merged: there is a used block between any two.
            if (i) {
                // Strictly greater: a block starting exactly where the previous one ends would be
                // an unmerged neighbour.
                EXPECT_GT(blocks[i].first, blocks[i - 1].first + blocks[i - 1].second);
            }
        }
    });
    expect_clean_end();
}

TEST_F(KernelTest, TopDrawsFramesUntilCtrlCAndTopZeroDrawsOneInPlace) {
    boot(
        [] {
            Session session;
            // An interval of 0 draws a single frame and returns to the prompt.
            const std::string once = session.type("top 0\r");
            ASSERT_THAT(once, StartsWith("top 0\r\nThreads: "));
            EXPECT_EQ(once.find("\x1b[1;1H"), std::string::npos)
                << "an interval of 0 does not move the cursor home";
            // 7 skips the echoed "top 0\r\n".
            const std::vector<std::string> lines = lines_of(once.substr(7));
            ASSERT_GE(lines.size(), 6u) << once;
            // Every frame line ends with the erase-to-end-of-line code. The first gives the thread
            // count, the ISR share to two decimals and the uptime.
            EXPECT_THAT(lines[0],
                        testing::MatchesRegex(
                            "Threads: [0-9]+, ISR Time: [0-9]+\\.[0-9]{2}%, Uptime: 0h0m0s\x1b\\[0K"));
            // Only the heap total is checked against the memory manager; the rest of the line is
            // taken from the output itself.
            EXPECT_EQ(lines[1], "Heap: total " + std::to_string(memmgr_get_total_heap()) +
                                    lines[1].substr(lines[1].find(", free")));
            EXPECT_EQ(lines[2], "\x1b[0K");
            EXPECT_EQ(
                lines[3],
                "AppID             Name                 State       Prio  Stack start  Stack  Stack Min    "
                "Heap  %CPU"
                "\x1b[0K");
            // One row per task, the command's own thread running.
            const auto row = testing::MatchesRegex(
                ".{17} .{20} .{10} +[0-9]+   0x[0-9a-f]{8} +[0-9]+ +[0-9]+ +[0-9]+ "
                "+[0-9]+\\.[0-9]\x1b\\[0K");
            // Cuts a fixed-width column and trims its trailing spaces. After the 17-character app
            // ID and a space, the name fills columns 18 to 37, then comes a space, and the state
            // starts at 39.
            const auto field = [](const std::string& line, size_t at, size_t width) {
                std::string text = line.substr(at, width);
                return text.erase(text.find_last_not_of(' ') + 1);
            };
            std::map<std::string, std::string> state_of;
            size_t rows = 0;
            for (size_t i = 4; i < lines.size() && lines[i].find("\x1b[0J") == std::string::npos;
                 i++, rows++) {
                ASSERT_THAT(lines[i], row);
                state_of[field(lines[i], 18, 20)] = field(lines[i], 39, 10);
            }
            // The count after "Threads: " has to equal the number of task rows.
            EXPECT_EQ(once.substr(once.find("Threads: ") + 9, std::to_string(rows).size()),
                      std::to_string(rows));
            EXPECT_EQ(state_of["top"], "Running");
            EXPECT_EQ(state_of["CliShell"], "Blocked");
            EXPECT_EQ(state_of.count("Init"), 1u);
            EXPECT_THAT(once, testing::EndsWith("\x1b[0J" + kPrompt));

            // A frame a second, each from the top of the screen, until Ctrl+C.
            // A frame is larger than the pipe: the host keeps reading, as a terminal does.
            session.send("top\r");
            // Collects the output of 25 timed reads while "top" runs at its default interval.
            std::string frames;
            for (int i = 0; i < 25; i++)
                frames += session.output(100);
            size_t homes = 0;
            for (size_t at = 0; (at = frames.find("\x1b[1;1H", at)) != std::string::npos; at++)
                homes++;
            // Three frames, each starting with the cursor-home code; the last shows two seconds of
            // uptime.
            EXPECT_EQ(homes, 3u);
            EXPECT_THAT(frames, HasSubstr("Uptime: 0h0m2s"));
            // Ctrl+C ends the pause before the next frame at once, and no frame is drawn after it.
            EXPECT_EQ(session.type(kCtrlC, 50), kPrompt);
            // After Ctrl+C the answer is the bare prompt, and a later read gets nothing more.
            EXPECT_EQ(session.type(""), "") << "no frame after Ctrl+C";

            // A prefix of another base is skipped: "0x0" is the interval 0, one frame in place.
            const std::string prefixed = session.type("top 0x0\r");
            // "0x0" is read as the interval 0, so the output is one frame with no cursor-home code
            // and ends at the prompt.
            EXPECT_THAT(prefixed, StartsWith("top 0x0\r\nThreads: "));
            EXPECT_EQ(prefixed.find("\x1b[1;1H"), std::string::npos);
            EXPECT_THAT(prefixed, testing::EndsWith("\x1b[0J" + kPrompt));

            // The longest pause ends at Ctrl+C too.
            session.send("top 2147483647\r");
            // 2147483647 is the largest signed 32-bit value; even this pause gives way to Ctrl+C.
            session.output(500);
            EXPECT_EQ(session.type(kCtrlC, 50), kPrompt);
        },
        sim::seconds(10));
    expect_clean_end();
}

TEST_F(KernelTest, LogStreamsAtTheAskedLevelUntilCtrlCAndThenRestoresIt) {
    boot([] {
        // Info is set before the session starts, so the restore after Ctrl+C can be checked
        // against it.
        orvo_log_set_level(OrvoLogLevelInfo);
        Session session;
        // An unknown level prints the list of levels, returns to the prompt and leaves the level
        // unchanged.
        const std::string levels = session.type("log foo\r");
        EXPECT_THAT(levels,
                    StartsWith("log foo\r\n<log> — start logging using the current level from the system "
                               "settings\r\n<log error> — only critical errors"));
        EXPECT_THAT(levels,
                    testing::EndsWith("<log trace> — system traces including <log debug> (may impact system "
                                      "performance)\r\n" +
                                      kPrompt));
        EXPECT_EQ(orvo_log_get_level(), OrvoLogLevelInfo);

        // A known level is applied at once, and the command keeps running, so no prompt follows.
        EXPECT_EQ(
            session.type("log debug\r"),
            "log debug\r\nCurrent log level: debug\r\nUse <log ?> to list available log levels\r\nPress "
            "CTRL+C to stop...\r\n");
        EXPECT_EQ(orvo_log_get_level(), OrvoLogLevelDebug);
        ORVO_LOG_D("Probe", "seen %d", 1);
        // A streamed line is a number, then the blue code, "[D][Probe]", the reset code and the
        // message.
        EXPECT_THAT(session.output(),
                    testing::MatchesRegex("[0-9]+ \x1b\\[0;34m\\[D\\]\\[Probe\\] \x1b\\[0mseen 1\r\n"));
        EXPECT_EQ(session.type(kCtrlC, 150), kPrompt);
        // Ctrl+C puts back the level that was set before the command, info.
        EXPECT_EQ(orvo_log_get_level(), OrvoLogLevelInfo) << "restored";
        ORVO_LOG_I("Probe", "not streamed");
        // Streaming stopped at Ctrl+C, so later messages no longer reach the session.
        EXPECT_EQ(session.output(), "");

        // Without a level, the current one stays.
        EXPECT_THAT(session.type("log\r"), HasSubstr("Current log level: info\r\n"));
        // "log" without a level keeps info: the debug line is dropped and the warning is streamed.
        ORVO_LOG_D("Probe", "below the level");
        ORVO_LOG_W("Probe", "streamed");
        EXPECT_THAT(session.output(),
                    testing::AllOf(HasSubstr("streamed"), testing::Not(HasSubstr("below"))));
        EXPECT_EQ(session.type(kCtrlC, 150), kPrompt);
    });
    expect_clean_end();
}

TEST_F(KernelTest, ASessionThatStopsReadingDoesNotStopTheRestOfTheFirmwareLogging) {
    boot([this] {
        Session session;
        session.type("log\r");
        // Far more than the session's pipe holds, while nobody reads it.
        const uint32_t start = orvo_get_tick();
        for (int i = 0; i < 200; i++)
            ORVO_LOG_I("Probe", "line %03d of a session nobody reads", i);
        EXPECT_EQ(orvo_get_tick(), start) << "logging never waited for the session";
        // The fixture's own log capture still has the last line, so the other handlers kept
        // receiving while the session was not reading.
        EXPECT_THAT(log, HasSubstr("line 199 of a session nobody reads"));

        // The session got as much as its pipe holds, and still answers.
        const std::string streamed = session.output();
        // Exactly 1024 bytes arrive, starting from the first line. The rest is cut off.
        EXPECT_EQ(streamed.size(), 1024u);
        EXPECT_THAT(streamed, HasSubstr("line 000 of"));
        // Ctrl+C still gets the bare prompt, with none of the cut-off lines before it, and nothing
        // logged after it reaches the session.
        EXPECT_EQ(session.type(kCtrlC, 150), kPrompt);
        ORVO_LOG_I("Probe", "after");
        EXPECT_EQ(session.output(), "");
    });
    expect_clean_end();
}
