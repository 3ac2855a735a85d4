// The kernel's own text formats as the kernel process reads them: one line of
// /proc/kallsyms, one line of /proc/modules, and the written form of a
// kernel address range in log entries. Internal to the library (and its fuzz
// target); nothing here allocates.
#ifndef QLPROFILE_QLKERNELTEXT_H
#define QLPROFILE_QLKERNELTEXT_H

#include <cstdint>
#include <iomanip>
#include <ostream>
#include <string_view>

#include "QLCore/QLRange.h"

namespace Quellora {
namespace KernelText {

// Per byte: bit 4 set for a blank (space, tab, line feed, vertical tab, form
// feed, carriage return), else the low bits its value as a hexadecimal digit,
// 15 and bit 5 for no digit. One load a character, where the lines of
// /proc/kallsyms (a hundred thousand and more) are read a character at a
// time.
struct CharClasses {
    unsigned char of[256];
    constexpr CharClasses() : of() {
        for (int c = 0; c < 256; ++c) {
            unsigned char v = 0x2f;
            if (c >= '0' && c <= '9') v = static_cast<unsigned char>(c - '0');
            if (c >= 'a' && c <= 'f') v = static_cast<unsigned char>(c - 'a' + 10);
            if (c >= 'A' && c <= 'F') v = static_cast<unsigned char>(c - 'A' + 10);
            if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') v = 0x3f;
            of[c] = v;
        }
    }
};
inline constexpr CharClasses kCharClasses{};
inline unsigned char charClass(char c) { return kCharClasses.of[static_cast<unsigned char>(c)]; }

inline bool isBlank(char c) { return (charClass(c) & 0x10) != 0; }

inline void skipBlanks(std::string_view& text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    text.remove_prefix(i);
}

// The next run of non-blank characters, after leading blanks.
inline std::string_view nextWord(std::string_view& text) {
    skipBlanks(text);
    std::size_t i = 0;
    while (i < text.size() && !isBlank(text[i])) ++i;
    const std::string_view word = text.substr(0, i);
    text.remove_prefix(i);
    return word;
}

inline int hexDigit(char c) {
    const unsigned char v = charClass(c);
    return v & 0x20 ? -1 : v;
}

// Hexadecimal digits (an optional "0x" first) at the start of the text, up to
// 64 bits; false for no digit or a number too large.
inline bool parseHex(std::string_view& text, uint64_t& value) {
    std::size_t i = 0;
    if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && hexDigit(text[2]) >= 0) i = 2;
    value = 0;
    const std::size_t first = i;
    for (; i < text.size(); ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0) break;
        if (value >> 60) return false;
        value = (value << 4) | static_cast<uint64_t>(d);
    }
    if (i == first) return false;
    text.remove_prefix(i);
    return true;
}

// One /proc/kallsyms line: address, blank, type letter, blank, name, and for
// a symbol of a loaded module a fourth field (the module in brackets), whose
// text is not kept. False for a line of fewer than three fields.
struct KallsymsLine {
    uint64_t address = 0;
    char type = 0;
    std::string_view name;
    bool inModule = false;
};

inline bool parseKallsymsLine(std::string_view text, KallsymsLine& line) {
    skipBlanks(text);
    if (!parseHex(text, line.address)) return false;
    skipBlanks(text);
    if (text.empty()) return false;
    line.type = text[0];
    text.remove_prefix(1);
    line.name = nextWord(text);
    if (line.name.empty()) return false;
    line.inModule = !nextWord(text).empty();
    return true;
}

// One /proc/modules line: name, size in bytes (decimal), and after the state
// word "Live" between blanks the load address as "0x" and hexadecimal
// digits. False for any other line: another state, a malformed line, a size
// that is negative or a range that would run past the top of memory.
struct ModulesLine {
    std::string_view name;
    uint64_t size = 0;
    uint64_t address = 0;
};

inline bool parseModulesLine(std::string_view text, ModulesLine& line) {
    line.name = nextWord(text);
    if (line.name.empty()) return false;
    skipBlanks(text);
    std::size_t i = 0;
    if (i < text.size() && text[i] == '+') ++i;
    const std::size_t digits = i;
    uint64_t size = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (size > (UINT64_MAX >> 1) / 10) return false;
        size = size * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (i == digits || size > (UINT64_MAX >> 1)) return false;
    text.remove_prefix(i);
    static constexpr std::string_view kLive = " Live ";
    const std::size_t at = text.find(kLive);
    if (at == std::string_view::npos) return false;
    text.remove_prefix(at + kLive.size());
    if (text.size() < 3 || text[0] != '0' || text[1] != 'x') return false;
    uint64_t address = 0;
    if (!parseHex(text, address)) return false;
    if (size > UINT64_MAX - address) return false;
    line.size = size;
    line.address = address;
    return true;
}

// "[", start, ", ", end, ")": both in hexadecimal with "0x", each right-aligned
// in 10 characters; the stream's format is left as it was.
struct RangeText {
    explicit RangeText(const QLRange<unsigned long>& r) : range(r) {}
    QLRange<unsigned long> range;
};

inline std::ostream& writeHexField(std::ostream& os, unsigned long value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value);
    char text[24];
    int at = 0;
    text[at++] = '0';
    text[at++] = 'x';
    while (n) text[at++] = digits[--n];
    text[at] = 0;
    for (int pad = at; pad < 10; ++pad) os.put(' ');
    return os << text;
}

inline std::ostream& operator<<(std::ostream& os, const RangeText& text) {
    os << "[";
    writeHexField(os, text.range.location());
    os << ", ";
    writeHexField(os, text.range.location() + text.range.length());
    return os << ")";
}

}  // namespace KernelText
}  // namespace Quellora

#endif
