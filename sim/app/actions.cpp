#include "actions.h"

#include <sstream>

#include "sim/host/cli_messages.h"
#include <vector>

namespace sim::app {
namespace {

namespace cli = host::cli;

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

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        snprintf(byte, sizeof byte, "%02x", b);
        text += byte;
    }
    return text;
}

std::optional<Time> duration_or(std::istringstream& words, Time fallback, std::string& why) {
    std::string text;
    if (!(words >> text)) return fallback;
    const auto d = parse_duration(text);
    if (!d) why = "not a duration: " + text;
    return d;
}

// Collects the session's terminal output until `until` appears in it (or the time runs out).
bool collect_cli_output(ActionContext& context, std::string& text, const std::string& until, Time timeout) {
    const Time deadline = context.sim.now() + timeout;
    while (text.find(until) == std::string::npos) {
        const Time now = context.sim.now();
        if (now >= deadline) return false;
        const auto frame = context.link.wait_frame(cli::kChannel, deadline - now);
        if (frame && cli::take(*frame, text)) return false;
    }
    return true;
}

bool cli_action(ActionContext& context, const std::string& line, std::string& why) {
    if (!context.link.in_sync() &&
        !context.sim.wait_until([&] { return context.link.in_sync(); }, seconds(10))) {
        why = "the link did not come up";
        return false;
    }
    context.link.inbox(cli::kChannel).clear();
    cli::send_control(context.link, cli::kSpawn);
    std::string banner;
    if (!collect_cli_output(context, banner, cli::kPrompt, seconds(5))) {
        why = "no prompt from the shell";
        return false;
    }
    cli::send_text(context.link, line + "\r");
    std::string output;
    const bool done = collect_cli_output(context, output, cli::kPrompt, seconds(30));
    // What the shell printed between the echoed line and the next prompt.
    const size_t start = output.find("\r\n");
    const size_t end = output.rfind(cli::kPrompt);
    std::string printed =
        output.substr(start == std::string::npos ? 0 : start + 2,
                      end == std::string::npos || end < start + 2 ? std::string::npos : end - (start + 2));
    fwrite(printed.data(), 1, printed.size(), context.out);
    fflush(context.out);
    cli::send_control(context.link, cli::kDisconnect);
    if (!done) why = "the prompt did not come back";
    return done;
}

}  // namespace

const char* action_help() {
    return "  wait DURATION             let simulated time pass\n"
           "  sync [TIMEOUT]            wait until the link is in sync (default 10s)\n"
           "  send CHANNEL HEX          send bytes (hexadecimal) on a link channel\n"
           "  recv CHANNEL [TIMEOUT]    print the next frame received on a channel (default 2s)\n"
           "  resync                    pull the shared line: ask the chip to sync again\n"
           "  cli COMMAND LINE          run one command line in a shell session and print its output\n";
}

bool run_action(ActionContext& context, const std::string& action, std::string& why) {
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
        context.sim.wait(*d);
        return true;
    }
    if (verb == "sync") {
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
        if (!(words >> channel) || channel > 15) {
            why = "a channel is 0 to 15";
            return false;
        }
        if (verb == "send") {
            std::string rest;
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
        return true;
    }
    if (verb == "resync") {
        context.link.request_resync();
        return true;
    }
    if (verb == "cli") {
        std::string line;
        std::getline(words, line);
        const size_t first = line.find_first_not_of(' ');
        return cli_action(context, first == std::string::npos ? "" : line.substr(first), why);
    }
    why = "unknown action: " + action;
    return false;
}

}  // namespace sim::app
