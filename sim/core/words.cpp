/*
 * Splits a line in one pass with two flags. in_word records that a word has begun, so an empty
 * pair of quotes still yields a word; quoted changes how blanks, '#' and backslashes are handled.
 */
#include "sim/words.h"

#include <cctype>

namespace sim {

std::optional<std::vector<std::string>> split_words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // A backslash escapes only a quote or another backslash. Before any other character,
            // or at the end of the line, it is kept as it stands, so a quoted a\nb keeps all four
            // characters.
            if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                word += line[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                word += c;
            }
            continue;
        }
        if (c == '#') break;
        if (c == '"') {
            // A quote in the middle of a word continues that word: ab"c d"e becomes the single
            // word abc de.
            quoted = in_word = true;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quoted) return std::nullopt;
    if (in_word) words.push_back(std::move(word));
    return words;
}

}  // namespace sim
