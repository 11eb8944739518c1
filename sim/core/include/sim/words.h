// Lines of words, as scenario files and host actions are written.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sim {

// Splits `line` into words: blanks separate them; double quotes keep blanks inside a word ("" is an empty
// word; inside quotes \" is a quote and \\ a backslash); outside quotes, '#' ends the line. Nothing for an
// unterminated quote.
std::optional<std::vector<std::string>> split_words(const std::string& line);

}  // namespace sim
