// Fuzz target: the scanner of /proc texts. The first input byte picks the
// order of the reads (words and numbers of several types) over the rest of
// the input. Every step must stay inside the text, a number must be read as
// the decimal text it consumed says, and a failed read must leave the
// position where the number should have started.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "QLCore/Internal/QLTextScanner.h"
#include "FuzzCheck.h"

namespace {

using Quellora::QLTextScanner;

constexpr char kCheckSubject[] = "text scanner";

// Skips with the scanner's own isSpace(), so the checks start a token where the scanner does. Text
// of white space only gives an empty view, since substr() at the full size is allowed.
std::string_view withoutSpace(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && QLTextScanner::isSpace(text[at])) ++at;
    return text.substr(at);
}

// ASCII digits only, whatever the locale; unlike std::isdigit, it is defined for negative chars
// too.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a decimal integer text: an optional sign and digits only.
template <typename T>
bool decimalValue(std::string_view text, T& value) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // A lone sign leaves nothing to read and fails. An unsigned type takes no minus at all, so
    // even "-0" is refused for it.
    if (text.empty() || (negative && std::is_unsigned<T>::value)) return false;
    // The bound of 2^64, tested after every digit, keeps the next v * 10 + 9 far inside 128 bits
    // however long the text is. Leading zeros leave v at 0 and never reach the bound.
    __int128 v = 0;
    for (char c : text) {
        if (!isDigit(c)) return false;
        v = v * 10 + (c - '0');
        if (v > static_cast<__int128>(std::numeric_limits<uint64_t>::max()) + 1) return false;
    }
    if (negative) v = -v;
    // The sign is applied before the range test, so the lowest value passes: for short, "-32768"
    // is accepted and "32768" is not.
    if (v < static_cast<__int128>(std::numeric_limits<T>::min()) ||
        v > static_cast<__int128>(std::numeric_limits<T>::max()))
        return false;
    value = static_cast<T>(v);
    return true;
}

template <typename T>
void integer(QLTextScanner& scanner) {
    const std::string_view before = scanner.rest();
    // Compared only after a failed read, so a text that really says 42 does no harm.
    const T sentinel = static_cast<T>(42);
    T value = sentinel;
    const bool ok = scanner.number(value);
    const std::string_view after = scanner.rest();
    const std::string_view start = withoutSpace(before);
    if (!ok) {
        // A failure may still pass leading white space: from "  x1" the rest must be "x1", not the
        // text before the call.
        CHECK(after == start, "a failed number moved the position elsewhere");
        CHECK(value == sentinel, "a failed number changed the value");
        return;
    }
    // The size test comes first: it demands progress and keeps the subtraction from wrapping.
    CHECK(after.size() < start.size() && start.substr(start.size() - after.size()) == after,
          "a number moved the position outside the text");
    const std::string_view consumed = start.substr(0, start.size() - after.size());
    T expected{};
    CHECK(decimalValue(consumed, expected), "a number read from text that is no decimal number");
    CHECK(value == expected, "a number read as another value");
    // Comparing values alone would miss a number cut short: "300" read into uint8_t as 30 agrees
    // with its consumed text "30", but leaves a digit behind.
    CHECK(after.empty() || !isDigit(after[0]), "a number stopped inside its digits");
}

void floating(QLTextScanner& scanner) {
    const std::string_view before = scanner.rest();
    double value = 42;
    const bool ok = scanner.number(value);
    const std::string_view after = scanner.rest();
    const std::string_view start = withoutSpace(before);
    if (!ok) {
        CHECK(after == start, "a failed number moved the position elsewhere");
        CHECK(value == 42, "a failed number changed the value");
        return;
    }
    CHECK(after.size() < start.size(), "a number consumed nothing");
    // strtod needs a terminated string, and the copy ends where the scanner stopped, so strtod
    // cannot read on into the following text.
    std::string consumed(start.substr(0, start.size() - after.size()));
    // The search starts at 1 to allow a leading sign. A later one needs an exponent: "1e-5"
    // passes, "1-2" does not.
    CHECK(consumed.find_first_of("+-", 1) == std::string::npos || consumed.find_first_of("eE") != std::string::npos,
          "a sign inside a number");
    errno = 0;
    char* end = nullptr;
    const double expected = std::strtod(consumed.c_str(), &end);
    CHECK(end == consumed.c_str() + consumed.size(), "a number read from text strtod does not take whole");
    // NaN is unequal to itself, hence the second test.
    CHECK(value == expected || (std::isnan(value) && std::isnan(expected)), "a number read as another value");
}

void word(QLTextScanner& scanner) {
    const std::string_view before = scanner.rest();
    const std::string_view w = scanner.word();
    const std::string_view after = scanner.rest();
    const std::string_view start = withoutSpace(before);
    // If the word were longer than the text, the first comparison would fail before
    // substr(w.size()) could throw.
    CHECK(start.substr(0, w.size()) == w && start.substr(w.size()) == after, "a word is not the text read");
    for (char c : w) CHECK(!QLTextScanner::isSpace(c), "white space inside a word");
    CHECK(after.empty() || QLTextScanner::isSpace(after[0]), "a word stopped early");
    CHECK(!w.empty() || after.empty(), "an empty word before the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned order = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    QLTextScanner scanner(text);
    for (unsigned step = 0; !scanner.atEnd(); ++step) {
        const size_t left = scanner.rest().size();
        // The byte holds four two-bit picks, used in turn, and every third step adds 4 to reach
        // the second half of the cases. With 0xE4 the picks are 0, 1, 2, 3: step 0 reads an int,
        // step 1 an unsigned, step 2 a double (2 + 4), step 3 a uint64_t.
        switch ((order >> (step % 4 * 2)) % 4 + (step % 3 == 2 ? 4 : 0)) {
            case 0: integer<int>(scanner); break;
            case 1: integer<unsigned>(scanner); break;
            case 2: integer<int64_t>(scanner); break;
            case 3: integer<uint64_t>(scanner); break;
            case 4: integer<uint8_t>(scanner); break;
            case 5: integer<short>(scanner); break;
            case 6: floating(scanner); break;
            default: word(scanner);
        }
        // A number that could not be read is passed over as a word.
        if (scanner.rest().size() == left) word(scanner);
        // The loop has no other bound, so each step must shorten the rest. A failed number that
        // passed white space counts as progress; the next step then tries the same word, perhaps
        // as another type.
        CHECK(scanner.rest().size() < left, "no progress");
    }
    CHECK(withoutSpace(scanner.rest()).empty(), "at the end with text left");
    return 0;
}
