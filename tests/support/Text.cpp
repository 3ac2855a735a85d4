/*
 * Splits, counts, trims and normalises text; each function works on its argument alone and returns
 * a new value.
 */
#include "Text.h"

#include <sstream>

namespace qltest {

// A final line feed adds no empty line: "a\n" and "a" both give one line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) result.push_back(line);
    return result;
}

size_t countOccurrences(const std::string& text, const std::string& word) {
    size_t count = 0;
    // Moves on by one character, not by the word's length, so "aa" is found twice in "aaa".
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

std::string trimmed(const std::string& text) {
    const char* const blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string withoutLineNumbers(const std::string& log) {
    std::string out;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        const bool terminated = end != std::string::npos;
        if (!terminated) end = log.size();
        std::string line = log.substr(pos, end - pos);
        const size_t colon = line.rfind(':');
        // At least one digit, and nothing else, must stand between the last colon and the closing
        // bracket: "[QLInit:]" and "[QLInit:8a]" stay as they are.
        if (!line.empty() && line.back() == ']' && colon != std::string::npos && colon + 1 < line.size() - 1 &&
            line.find_first_not_of("0123456789", colon + 1) == line.size() - 1)
            line.erase(colon, line.size() - 1 - colon);
        out += line;
        if (terminated) out += '\n';
        pos = end + 1;
    }
    return out;
}

}  // namespace qltest
