// Bounds-checked scanner of words and decimal numbers in a text read from the
// kernel: every step stays inside the view it was given, and a number that is
// missing or does not fit its type is reported, not guessed.
#ifndef QLCORE_INTERNAL_QLTEXTSCANNER_H
#define QLCORE_INTERNAL_QLTEXTSCANNER_H

#include <charconv>
#include <cstdint>
#include <string_view>

namespace Quellora {

class QLTextScanner {
public:
    explicit QLTextScanner(std::string_view text) : text_(text) {}

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

    // Steps over white space; answers how much there was.
    std::size_t skipSpace() {
        const std::size_t start = at_;
        while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
        return at_ - start;
    }

    // Steps over prefix when the text goes on with it, else stays.
    bool skip(std::string_view prefix) {
        if (text_.substr(at_, prefix.size()) != prefix) return false;
        at_ += prefix.size();
        return true;
    }

    // The longest run from here of characters accept(c) takes, white space
    // included when it takes that; empty when the next one is refused.
    template <typename Accept>
    std::string_view run(Accept accept) {
        const std::size_t start = at_;
        while (at_ < text_.size() && accept(text_[at_])) ++at_;
        return text_.substr(start, at_ - start);
    }

    // True when only white space is left.
    bool atEnd() {
        skipSpace();
        return at_ == text_.size();
    }

    // The next run of characters that are not white space; empty at the end.
    std::string_view word() {
        skipSpace();
        const std::size_t start = at_;
        while (at_ < text_.size() && !isSpace(text_[at_])) ++at_;
        return text_.substr(start, at_ - start);
    }

    // A decimal number after optional white space. On failure the position
    // stays at the start of what could not be read and value is untouched.
    template <typename T>
    bool number(T& value) {
        skipSpace();
        const char* first = text_.data() + at_;
        const char* last = text_.data() + text_.size();
        if (first != last && *first == '+') {
            ++first;
            // from_chars takes a minus sign: "+-5" would read as -5.
            if (first != last && *first == '-') return false;
        }
        T parsed{};
        const std::from_chars_result r = std::from_chars(first, last, parsed);
        if (r.ec != std::errc()) return false;
        at_ = static_cast<std::size_t>(r.ptr - text_.data());
        value = parsed;
        return true;
    }

    // What has not been scanned yet.
    std::string_view rest() const { return text_.substr(at_); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace Quellora

#endif
