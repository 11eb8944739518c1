/*
 * Decides which device log lines the console shows inline. LogFilter::set turns a ":log" argument
 * into one of four modes. LogFilter::shows applies that mode to a line, using parse_line to pull
 * the level letter and tag out of the line's bracketed prefix. LogFilter::describe words the
 * current mode for the person.
 */
#include "console_log.h"

#include <strings.h>

namespace sim::app {
namespace {

// Severity order, most severe first. An index here is what level_ stores, and the same index names
// the level in kLevelNames.
constexpr std::string_view kLetters = "EWIDT";
constexpr const char* kLevelNames[] = {"error", "warn", "info", "debug", "trace"};

// A log line reads "TICK <colour>[LEVEL][TAG] <reset>TEXT": its level letter and tag.
bool parse_line(std::string_view line, char& level, std::string_view& tag) {
    // Example "x[I][net] y": "][" is found at 3 and line[1] is '[', so open is 1, the level is
    // 'I', close is 8, and the tag is the three characters "net".
    const size_t between = line.find("][");  // the colour code before them has a '[' too
    // Requiring '[' two places before "][" means the level is exactly one character.
    if (between == std::string_view::npos || between < 2 || line[between - 2] != '[') return false;
    const size_t open = between - 2;
    const size_t close = line.find(']', open + 4);
    if (close == std::string_view::npos) return false;
    level = line[open + 1];
    tag = line.substr(open + 4, close - open - 4);
    return true;
}

}  // namespace

// Only an empty choice fails, and only then is why written. "on" and "off" leave the stored level
// and tag untouched.
bool LogFilter::set(const std::string& choice, std::string& why) {
    if (choice.empty()) {
        why = ":log on|off|LEVEL|TAG (LEVEL: error, warn, info, debug, trace)";
        return false;
    }
    if (choice == "on" || choice == "off") {
        mode_ = choice == "on" ? Mode::All : Mode::Off;
        return true;
    }
    for (int i = 0; i < static_cast<int>(kLetters.size()); ++i) {
        // Level names match in any case, but letters only in upper case, so "warn" and "WARN" pick
        // warn while "w" becomes a tag.
        if (strcasecmp(choice.c_str(), kLevelNames[i]) == 0 || choice == std::string(1, kLetters[i])) {
            mode_ = Mode::Level;
            level_ = i;
            return true;
        }
    }
    // Any other word, even a misspelt level, is taken as a tag.
    mode_ = Mode::Tag;
    tag_ = choice;
    return true;
}

// In All mode every line shows, parsed or not. In Level and Tag modes a line without the bracketed
// prefix is hidden.
bool LogFilter::shows(std::string_view line) const {
    if (mode_ == Mode::Off) return false;
    if (mode_ == Mode::All) return true;
    char letter = 0;
    std::string_view tag;
    if (!parse_line(line, letter, tag)) return false;
    if (mode_ == Mode::Tag) return tag == tag_;
    const size_t level = kLetters.find(letter);
    // With level_ 1 (warn), E and W lines show and I, D and T lines are hidden; an unknown letter
    // is hidden.
    return level != std::string_view::npos && static_cast<int>(level) <= level_;
}

std::string LogFilter::describe() const {
    switch (mode_) {
        case Mode::Off:
            return "hidden";
        case Mode::All:
            return "every line shown";
        case Mode::Level:
            return std::string(kLevelNames[level_]) + " and more severe shown";
        case Mode::Tag:
            return "lines tagged " + tag_ + " shown";
    }
    // Reached only if mode_ holds a value outside the enum.
    return "";
}

}  // namespace sim::app
