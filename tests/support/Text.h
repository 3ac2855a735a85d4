// Small text utilities for comparing program output and logs.
#ifndef QLTESTS_TEXT_H
#define QLTESTS_TEXT_H

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace qltest {

// The lines of a text, without their line feeds.
std::vector<std::string> lines(const std::string& text);
// How often `word` occurs in `text` (overlapping occurrences count).
size_t countOccurrences(const std::string& text, const std::string& word);
// The text without leading and trailing blanks, tabs and line ends.
std::string trimmed(const std::string& text);
// Log entries with the line number taken out of their places: a line ending
// in "[QLInit:82]" ends in "[QLInit]". Line numbers are not the tests' to fix.
std::string withoutLineNumbers(const std::string& log);

// The text of a stream expression.
template <class T>
std::string Text(const T& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

}  // namespace qltest

#endif
