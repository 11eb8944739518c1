/*
 * Turns one script or console line into host work on the simulated link. run_action strips a
 * trailing comment and reads the first word. It then either handles the action here (waiting, raw
 * frames, re-sync, shell commands, Wi-Fi requests, access points, stack figures, expectations) or
 * hands the quote-aware split words to the BLE, device, Matter and controller handlers. Actions
 * wait in simulated time through context.sim, and several wait for the link to be in sync first.
 * Replies are kept in context.last_output and the reported Wi-Fi state in context.wifi_state, so a
 * later `expect` line checks what the preceding action received. action_help doubles as the verb
 * list that is_known_action checks against.
 */
#include "actions.h"

#include <regex.h>
#include <strings.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "ble_actions.h"
#include "key_actions.h"
#include "controller_actions.h"
#include "matter_actions.h"
#include "device_actions.h"
#include "sim/host/cli_messages.h"
#include "sim/host/wifi_messages.h"
#include "sim/rtos.h"
#include "sim/words.h"

namespace sim::app {
namespace {

namespace cli = host::cli;

// Blanks and colons between digits are dropped, then each pair of digits becomes a byte: "de:ad
// be" gives de ad be. An odd digit count fails, and so does a pair strtol does not fully consume,
// such as "zz". Bytes pushed before a failure stay in `bytes`, so callers pass an empty vector and
// check the result.
bool parse_hex(const std::string& text, std::vector<uint8_t>& bytes) {
    std::string digits;
    for (char c : text)
        if (!isspace(static_cast<unsigned char>(c)) && c != ':') digits += c;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = digits.substr(i, 2);
        const long value = strtol(pair.c_str(), &end, 16);
        if (*end) return false;
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// Two lowercase digits per byte, with no separator: {0x0a, 0xff} gives "0aff". Four chars hold two
// digits and the terminator.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        snprintf(byte, sizeof byte, "%02x", b);
        text += byte;
    }
    return text;
}

// When there is no further word, the result is `fallback`. A word parse_duration rejects gives
// nullopt with `why` filled in, so callers only need to return false.
std::optional<Time> duration_or(std::istringstream& words, Time fallback, std::string& why) {
    std::string text;
    if (!(words >> text)) return fallback;
    const auto d = parse_duration(text);
    if (!d) why = "not a duration: " + text;
    return d;
}

// A context without a cancel callback is never cancelled.
bool cancelled(const ActionContext& context) {
    return context.cancelled && context.cancelled();
}

// Waits for `condition` up to `timeout`; false when the time ran out or the person cancelled the action.
bool wait_unless_cancelled(ActionContext& context, const std::function<bool()>& condition, Time timeout,
                           std::string& why) {
    // The wait also ends early on a cancel. Checking cancelled() again afterwards stops a cancel
    // that came together with the condition from counting as success.
    if (context.sim.wait_until([&] { return condition() || cancelled(context); }, timeout) &&
        !cancelled(context))
        return true;
    // `why` is set only for a cancel, so a plain timeout leaves it empty for the caller to fill.
    // run_action's `wait` relies on this to tell a finished wait from an interrupted one.
    if (cancelled(context)) why = "interrupted";
    return false;
}

// Terminal control sequences (colours, cursor moves) removed, for output that is not shown on a terminal.
std::string without_terminal_codes(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\x1b') {
            plain += text[i];
            continue;
        }
        // ESC [ parameters final-byte, or ESC and one byte.
        if (i + 1 < text.size() && text[i + 1] == '[') {
            // Skips to the final byte (0x40 to 0x7E), and the outer ++i then steps past it. For
            // example, "\x1b[31mred" leaves "red".
            for (i += 2; i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E);)
                ++i;
        } else {
            // Together with the loop's own ++i, this drops ESC and the one byte after it.
            ++i;
        }
    }
    return plain;
}

// The value of the last "RET: N" line a command printed, if any.
std::optional<std::string> last_ret(const std::string& output) {
    // rfind takes the last report, so a RET line printed earlier in the same text does not count.
    const size_t at = output.rfind("RET: ");
    if (at == std::string::npos) return std::nullopt;
    const size_t start = at + 5;
    // The value runs over minus signs and digits: "RET: -5\r\n" gives "-5". When nothing follows
    // the value, the rest of the text is taken.
    const size_t end = output.find_first_not_of("-0123456789", start);
    return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Whether `text` has a match of the extended regular expression `pattern`; nullopt when it is none.
std::optional<bool> matches(const std::string& text, const std::string& pattern) {
    regex_t compiled;
    // REG_NOSUB is used because only whether there is a match matters, not where it is.
    if (regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return std::nullopt;
    const bool found = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&compiled);
    return found;
}

// Collects the session's terminal output until `until` appears in it (or the time runs out).
bool collect_cli_output(ActionContext& context, std::string& text, const std::string& until, Time timeout) {
    // One deadline covers the whole wait, so a stream of frames cannot stretch it. `text` keeps
    // what it held on entry, new output is appended, and the search covers both.
    const Time deadline = context.sim.now() + timeout;
    while (text.find(until) == std::string::npos) {
        const Time now = context.sim.now();
        if (now >= deadline) return false;
        const auto frame = context.link.wait_frame(cli::kChannel, deadline - now);
        // A frame for which cli::take returns true ends the collection as a failure, even before
        // the deadline.
        if (frame && cli::take(*frame, text)) return false;
    }
    return true;
}

// Opens a shell session and returns its banner; a session left open by an earlier stray Spawn is closed
// first (the shell ignores a Spawn while one is open, so no prompt comes).
bool open_cli_session(ActionContext& context, std::string& why) {
    // At most two Spawns are tried. The first may meet a stale session, and the Disconnect after a
    // failed attempt closes it so the second attempt gets a prompt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Without this, output left from an earlier session would be read as this session's banner
        // or prompt.
        context.link.inbox(cli::kChannel).clear();
        cli::send_control(context.link, cli::kSpawn);
        std::string banner;
        if (collect_cli_output(context, banner, cli::kPrompt, seconds(2))) return true;
        cli::send_control(context.link, cli::kDisconnect);
        // Gives the device simulated time to act on the Disconnect before the next Spawn.
        context.sim.wait(ms(100));
    }
    why = "no prompt from the shell";
    return false;
}

// Runs one command line in a fresh shell session. It opens the session, sends the line with a
// carriage return, waits up to 30 s for the prompt, prints what the command printed and closes the
// session. The action fails when the prompt does not return, the command is unknown, or the last
// RET value is not 0.
bool cli_action(ActionContext& context, const std::string& line, std::string& why) {
    if (line.empty()) {
        why = "cli takes a command line (e.g. cli uptime)";
        return false;
    }
    if (context.shell_session_open) {
        why = "the console already holds the shell session: type the command at the prompt";
        return false;
    }
    if (!wait_for_link(context, why) || !open_cli_session(context, why)) return false;
    cli::send_text(context.link, line + "\r");
    std::string output;
    const bool done = collect_cli_output(context, output, cli::kPrompt, seconds(30));
    // What the shell printed between the echoed line and the next prompt.
    const size_t start = output.find("\r\n");
    const size_t end = output.rfind(cli::kPrompt);
    // If the output is the echoed line, "\r\n", BODY and then the prompt, printed is BODY. With no
    // "\r\n", everything up to the prompt is taken; with no prompt (a timeout), everything after
    // the echo is taken.
    std::string printed =
        output.substr(start == std::string::npos ? 0 : start + 2,
                      end == std::string::npos || end < start + 2 ? std::string::npos : end - (start + 2));
    const bool on_terminal = isatty(fileno(context.out));
    // Colour codes reach the console only when it is a terminal. last_output never keeps them, so
    // `expect output` patterns match plain text.
    if (!on_terminal) printed = without_terminal_codes(printed);
    fwrite(printed.data(), 1, printed.size(), context.out);
    fflush(context.out);
    // The session is closed before the result is judged, so a failed command does not leave it
    // open for the next cli action.
    cli::send_control(context.link, cli::kDisconnect);
    context.last_output = without_terminal_codes(printed);
    // The output has already been printed and kept, so the reason can be read even when the prompt
    // did not come back.
    if (!done) {
        why = "the prompt did not come back";
        return false;
    }
    // A command the shell does not know, or one that reports a failure, fails the action.
    const std::string name = line.substr(0, line.find(' '));
    // name is the first word, for example "uptime" of "uptime -v". The shell's own complaint about
    // that name fails the action.
    if (context.last_output.find("could not find command `" + name + "`") != std::string::npos) {
        why = "the shell has no command " + name;
        return false;
    }
    const auto ret = last_ret(context.last_output);
    // An output with no RET line counts as success; only a reported value other than "0" fails.
    if (ret && *ret != "0") {
        why = line + ": RET: " + *ret;
        return false;
    }
    return true;
}

// Takes what waits in the Wi-Fi inbox without printing it, keeping the link state the reports tell.
void drain_wifi_inbox(ActionContext& context) {
    // Pops until the inbox is empty. Only BackendInfo reports change wifi_state; every other
    // message is dropped unprinted.
    auto& inbox = context.link.inbox(host::wifi::kChannel);
    for (; !inbox.empty(); inbox.pop_front()) {
        const auto response = host::wifi::decode_response(inbox.front());
        if (response && response->type == static_cast<uint8_t>(host::wifi::Request::BackendInfo))
            context.wifi_state = response->state;
    }
}

// expect output REGEX | expect wifi state NAME: fails unless what the host last received says so.
bool expect_action(ActionContext& context, const std::string& action, std::string& why) {
    std::istringstream words(action);
    std::string verb, what;
    words >> verb >> what;
    // The pattern is the rest of the line after "output", with leading blanks removed, so it may
    // contain spaces. An empty or uncompilable pattern gives nullopt and the usage error.
    if (what == "output") {
        std::string pattern;
        std::getline(words >> std::ws, pattern);
        const auto found = pattern.empty() ? std::nullopt : matches(context.last_output, pattern);
        if (!found) {
            why = "expect output takes a regular expression, not " + pattern;
            return false;
        }
        if (*found) return true;
        why = "expected output matching /" + pattern + "/; the last output was:\n" + context.last_output;
        return false;
    }
    std::string state, name, extra;
    // Exactly "wifi state NAME" must follow `expect`; a further word falls through to the usage
    // text.
    if (what == "wifi" && words >> state >> name && state == "state" && !(words >> extra)) {
        // Reports that arrived since the last action are taken in first, so the comparison uses
        // the newest state.
        drain_wifi_inbox(context);
        const std::string seen = context.wifi_state ? host::wifi::state_name(*context.wifi_state) : "unknown";
        // The names are compared ignoring case. Before any report has arrived, only "unknown"
        // matches.
        if (strcasecmp(seen.c_str(), name.c_str()) == 0) return true;
        why = "expected wifi state " + name + ", the device last reported " + seen;
        return false;
    }
    why = "expect output REGEX | expect wifi state disconnected|connected|reconnecting";
    return false;
}

// Waits for the device's response of type `type` on the Wifi channel, printing what arrives meanwhile.
std::optional<host::wifi::Response> await_wifi_response(ActionContext& context, uint8_t type, Time timeout,
                                                        std::string& why) {
    // Frames of other types are printed and passed over until the wanted type arrives. Each
    // decoded frame is appended to last_output so `expect output` sees it.
    const Time deadline = context.sim.now() + timeout;
    auto& inbox = context.link.inbox(host::wifi::kChannel);
    while (context.sim.now() < deadline) {
        // Stops on timeout or cancel; `why` is set only for a cancel.
        if (!wait_unless_cancelled(
                context, [&] { return !inbox.empty(); }, deadline - context.sim.now(), why))
            break;
        const host::Frame frame = std::move(inbox.front());
        inbox.pop_front();
        const auto response = host::wifi::decode_response(frame);
        if (!response) {
            // A frame that does not decode is reported and skipped without ending the wait.
            fprintf(context.out, "wifi: malformed message of %zu bytes\n", frame.data.size());
            continue;
        }
        const std::string text = host::wifi::describe(*response);
        fprintf(context.out, "%s\n", text.c_str());
        context.last_output += text + "\n";
        if (response->type == static_cast<uint8_t>(host::wifi::Request::BackendInfo))
            context.wifi_state = response->state;
        if (response->type == type) return response;
    }
    return std::nullopt;
}

// Builds the request for the subcommand, empties the Wi-Fi inbox, sends the request and waits for
// a response of the same type with status Ok. `info` sends nothing: it waits up to 20 s for the
// next BackendInfo report.
bool wifi_action(ActionContext& context, const std::vector<std::string>& words, std::string& why) {
    namespace wifi = host::wifi;
    const std::string what = words.size() > 1 ? words[1] : "";
    std::vector<uint8_t> request;
    wifi::Request type = wifi::Request::Init;
    Time timeout = seconds(10);
    if (what == "init" || what == "scan" || what == "disconnect") {
        type = what == "init"   ? wifi::Request::Init
               : what == "scan" ? wifi::Request::Scan
                                : wifi::Request::Disconnect;
        request = wifi::encode_request(type);
    } else if (what == "connect" && words.size() >= 3) {
        const std::string passphrase = words.size() > 3 ? words[3] : "";
        const auto security = words.size() > 4 ? wifi::parse_security(words[4])
                                               : std::optional<uint8_t>(passphrase.empty() ? 0 : 2);
        if (!security) {
            why = "unknown security mode: " + words[4];
            return false;
        }
        type = wifi::Request::Connect;
        request = wifi::encode_connect(words[2], passphrase, *security);
        // Three association attempts of up to 120 s each, and the address wait.
        timeout = seconds(400);
    } else if (what == "info") {
        type = wifi::Request::BackendInfo;
        timeout = seconds(20);
    } else {
        why = "wifi init | scan | connect NAME [PASSPHRASE [MODE]] | disconnect | info";
        return false;
    }
    // Arguments are checked before waiting for the link, so a malformed line fails at once.
    if (!wait_for_link(context, why)) return false;
    // Answers to earlier requests and earlier reports are not this request's answer.
    drain_wifi_inbox(context);
    context.last_output.clear();
    // `request` is empty only for info, which asks nothing and waits for a report.
    if (!request.empty()) context.link.send(wifi::kChannel, request.data(), request.size());
    const auto response = await_wifi_response(context, static_cast<uint8_t>(type), timeout, why);
    fflush(context.out);
    if (!response) {
        // After a cancel, `why` already says "interrupted"; otherwise the timeout reason is filled
        // in here.
        if (why.empty()) why = "no wifi " + what + " response";
        return false;
    }
    if (response->status != static_cast<uint8_t>(wifi::Status::Ok)) {
        why = std::string("wifi ") + what + " answered " + wifi::status_name(response->status);
        return false;
    }
    // A successful connect or disconnect sets the state directly instead of waiting for the next
    // report.
    if (type == wifi::Request::Connect) context.wifi_state = static_cast<uint8_t>(wifi::LinkState::Connected);
    if (type == wifi::Request::Disconnect)
        context.wifi_state = static_cast<uint8_t>(wifi::LinkState::Disconnected);
    return true;
}

// Accepts only `ap up NAME` or `ap down NAME` and switches the named access point of the world.
// The change is printed but not put in last_output.
bool access_point_action(ActionContext& context, const std::vector<std::string>& words, std::string& why) {
    if (words.size() != 3 || (words[1] != "up" && words[1] != "down")) {
        why = "ap up|down NAME";
        return false;
    }
    world::AccessPoint* access_point = context.world.find(words[2]);
    if (!access_point) {
        why = "no access point named " + words[2];
        return false;
    }
    access_point->set_up(words[1] == "up");
    fprintf(context.out, "ap %s: %s\n", words[2].c_str(), words[1].c_str());
    fflush(context.out);
    return true;
}

}  // namespace

// Returns at once when the link is already in sync, without letting simulated time pass.
bool wait_for_link(ActionContext& context, std::string& why) {
    if (context.link.in_sync() || context.sim.wait_until([&] { return context.link.in_sync(); }, seconds(10)))
        return true;
    why = "the link did not come up";
    return false;
}

// Each action's line starts with two spaces and the verb, and continuation lines start with more
// blanks. is_known_action reads the verbs from this layout, so a new action needs a line here or
// is_known_action will not know it.
std::string action_help() {
    return "  wait DURATION             let simulated time pass\n"
           "  sync [TIMEOUT]            wait until the link is in sync (default 10s)\n"
           "  send CHANNEL HEX          send bytes (hexadecimal) on a link channel\n"
           "  recv CHANNEL [TIMEOUT]    print the next frame received on a channel (default 2s)\n"
           "  send-corrupt CHANNEL      send a frame whose check is wrong\n"
           "  send-bytes HEX            put bytes on the wire as they are, outside any frame\n"
           "  resync [TIMEOUT]          pull the shared line: ask the chip to sync again and wait until\n"
           "                            it did (default 5s)\n"
           "  cli COMMAND LINE          run one command line in a shell session and print its output\n"
           "  wifi init|scan|disconnect ask the Wi-Fi service and print its answer\n"
           "  wifi connect NAME [PASSPHRASE [MODE]]\n"
           "                            join a network (MODE open, wpa, wpa2, wep, wpa/wpa2, wpa3,\n"
           "                            wpa3-transition or 0-7; default wpa2, open without passphrase)\n"
           "  wifi info                 print the next link report (sent every 15 s while connected)\n"
           "  ap up|down NAME           switch an access point of the world on or off the air\n"
           "  tls sign SLOT DATA        sign DATA with the TLS key of slot 0 or 1 and check the signature\n"
           "                            against the slot's certificate\n"
           "  tls cert SLOT [FILE]      print the certificate of a slot (and write its DER to FILE)\n"
           "  backup read FILE          copy the key area (20480 bytes) into FILE\n"
           "  backup write FILE         wipe the key area and write FILE back into it\n"
           "  backup wipe               erase the key area\n"
           "  stacks                    print each task's stack size and what it used of its host stack\n"
           "  expect output REGEX       fail unless the last output (shell, Wi-Fi, frame) matches REGEX\n"
           "  expect wifi state STATE   fail unless the device last reported that link state\n"
           "                            (disconnected, connected, reconnecting)\n" +
           std::string(device_action_help()) + ble_action_help() + matter_action_help() +
           controller_action_help();
}

// Each double quote toggles `quoted`, so a '#' inside quotes stays, and a '#' attached to a word,
// as in ab#c, is not a comment. For example, wifi connect "Net #1" pw # note gives wifi connect
// "Net #1" pw. Blanks and tabs before the comment are trimmed. A line that is only a comment
// becomes empty, since find_last_not_of's npos plus one is 0.
std::string without_comment(const std::string& action) {
    bool quoted = false;
    for (size_t i = 0; i < action.size(); ++i) {
        if (action[i] == '"') quoted = !quoted;
        if (action[i] == '#' && !quoted && (i == 0 || isspace(static_cast<unsigned char>(action[i - 1])))) {
            std::string kept = action.substr(0, i);
            kept.erase(kept.find_last_not_of(" \t") + 1);
            return kept;
        }
    }
    return action;
}

bool is_known_action(const std::string& action) {
    std::istringstream words(action);
    std::string verb;
    if (!(words >> verb)) return false;
    // The help names every action at the start of a line: "  VERB ..." or "  VERB|VERB ...".
    std::istringstream help(action_help());
    for (std::string line; std::getline(help, line);) {
        // Skips lines without the two-space indent and continuation lines, whose third character
        // is a blank.
        if (line.compare(0, 2, "  ") != 0 || line.size() < 3 || line[2] == ' ') continue;
        // The line's first word is split at '|', so "  ap up|down NAME" yields "ap", and a first
        // word written VERB|VERB would yield each VERB.
        std::istringstream first(line.substr(2, line.find(' ', 2) - 2));
        for (std::string name; std::getline(first, name, '|');)
            if (name == verb) return true;
    }
    return false;
}

// Dispatches on the first word. Actions handled inline read their arguments from the same stream.
// The verbs listed below are split again with split_words so quoted arguments keep their blanks.
// An empty line has an empty verb and ends as an unknown action.
bool run_action(ActionContext& context, const std::string& commented_action, std::string& why) {
    const std::string action = without_comment(commented_action);
    std::istringstream words(action);
    std::string verb;
    words >> verb;
    if (verb == "wait") {
        std::string text;
        words >> text;
        const auto d = parse_duration(text);
        if (!d) {
            why = "not a duration: " + text;
            return false;
        }
        // The condition never holds, so the wait ends by timeout or by cancel.
        // wait_unless_cancelled fills `why` only for a cancel, and that is what tells the two
        // apart.
        return !wait_unless_cancelled(
                   context, [] { return false; }, *d, why) &&
               why.empty();
    }
    if (verb == "expect") return expect_action(context, action, why);
    if (verb == "sync") {
        // The timeout defaults to 10 s; a bad duration word fails before any waiting.
        const auto timeout = duration_or(words, seconds(10), why);
        if (!timeout) return false;
        if (!context.sim.wait_until([&] { return context.link.in_sync(); }, *timeout)) {
            why = "the link did not come up";
            return false;
        }
        fprintf(context.out, "link in sync\n");
        return true;
    }
    if (verb == "send" || verb == "recv") {
        unsigned channel = 0;
        // Channel numbers above 15 are refused here, before anything is sent.
        if (!(words >> channel) || channel > 15) {
            why = "a channel is 0 to 15";
            return false;
        }
        // Unlike send-corrupt, send does not wait for the link to come up.
        if (verb == "send") {
            std::string rest;
            // Takes the rest of the line, so the hex bytes may be spaced or separated by colons.
            std::getline(words, rest);
            std::vector<uint8_t> bytes;
            if (!parse_hex(rest, bytes) || bytes.empty()) {
                why = "send takes hexadecimal bytes";
                return false;
            }
            context.link.send(static_cast<uint8_t>(channel), bytes.data(), bytes.size());
            return true;
        }
        const auto timeout = duration_or(words, seconds(2), why);
        if (!timeout) return false;
        const auto frame = context.link.wait_frame(static_cast<uint8_t>(channel), *timeout);
        if (!frame) {
            why = "no frame on channel " + std::to_string(channel);
            return false;
        }
        fprintf(context.out, "channel %u: %s\n", channel, hex(frame->data).c_str());
        // The console line names the channel, but last_output keeps only the hex digits, so
        // `expect output` patterns match the bytes alone.
        context.last_output = hex(frame->data);
        return true;
    }
    if (verb == "send-corrupt") {
        unsigned channel = 0;
        if (!(words >> channel) || channel > 15) {
            why = "send-corrupt CHANNEL (0 to 15)";
            return false;
        }
        if (!wait_for_link(context, why)) return false;
        context.link.send_corrupt_frame(static_cast<uint8_t>(channel));
        return true;
    }
    if (verb == "send-bytes") {
        std::string rest;
        std::getline(words, rest);
        std::vector<uint8_t> bytes;
        if (!parse_hex(rest, bytes) || bytes.empty()) {
            why = "send-bytes takes hexadecimal bytes";
            return false;
        }
        context.link.send_wire_bytes(bytes);
        return true;
    }
    if (verb == "resync") {
        const auto timeout = duration_or(words, seconds(5), why);
        if (!timeout) return false;
        host::Link& link = context.link;
        // Both counters are read before the request. Success is any sync completed afterwards. The
        // printed count covers only handshakes left unanswered during this resync: for example, 3
        // before and 5 after shows 2.
        const uint64_t before = link.syncs_completed();
        const uint64_t unanswered = link.syncs_unanswered();
        const Time start = context.sim.now();
        link.request_resync();
        if (!context.sim.wait_until([&] { return link.syncs_completed() > before; }, *timeout)) {
            why = "the chip did not answer the re-sync request (" +
                  std::to_string(link.syncs_unanswered() - unanswered) + " handshakes unanswered)";
            return false;
        }
        // Prints the simulated time since the request, in milliseconds with one decimal.
        fprintf(context.out, "link in sync again after %.1f ms (%llu handshakes unanswered)\n",
                static_cast<double>(context.sim.now() - start) / static_cast<double>(ms(1)),
                static_cast<unsigned long long>(link.syncs_unanswered() - unanswered));
        return true;
    }
    if (verb == "wifi" || verb == "ap" || verb == "tls" || verb == "backup" || verb == "ble" ||
        verb == "phone" || verb == "matter" || verb == "controller") {
        // This `words` shadows the stream: these handlers take the quote-aware split of the whole
        // line, verb included. An unmatched quote fails here.
        const auto words = split_words(action);
        if (!words) {
            why = "unterminated quote";
            return false;
        }
        if (verb == "tls") return tls_action(context, *words, why);
        if (verb == "backup") return backup_action(context, *words, why);
        if (verb == "ble") return ble_action(context, *words, why);
        if (verb == "phone") return phone_action(context, *words, why);
        if (verb == "matter") return matter_action(context, *words, why);
        if (verb == "controller") return controller_action(context, *words, why);
        return verb == "wifi" ? wifi_action(context, *words, why) : access_point_action(context, *words, why);
    }
    // Checked after the fixed verbs above, so a device action with the same name never takes their
    // place.
    if (is_device_action(verb)) {
        const auto words = split_words(action);
        if (!words) {
            why = "unterminated quote";
            return false;
        }
        return device_action(context, *words, why);
    }
    if (verb == "stacks") {
        // Tasks run on host stacks: the figures are the 64-bit host's, not the chip's (the target build's
        // size report gives those). The same use is what `top` shows as "Stack Min" on the simulator.
        fprintf(context.out, "%-20s %9s %14s\n", "task", "requested", "used (host)");
        for (const auto& task : rtos::host_stack_usage())
            fprintf(context.out, "%-20s %9zu %14zu\n", task.name.c_str(), task.requested, task.used);
        return true;
    }
    if (verb == "cli") {
        std::string line;
        std::getline(words, line);
        // Leading spaces are dropped, and a line of only spaces becomes empty, which cli_action
        // refuses. Otherwise the line is passed exactly as typed, quotes included.
        const size_t first = line.find_first_not_of(' ');
        return cli_action(context, first == std::string::npos ? "" : line.substr(first), why);
    }
    why = "unknown action: " + action;
    return false;
}

}  // namespace sim::app
