#include "XmlTextEscape.h"

#include <cstdint>

namespace Quellora {
namespace XmlTextEscape {

const std::string MarkerAttribute("escaped");
const std::string TextToken("#text");

namespace {

// Length of the character XML can carry at s, or 0 when the byte at s must
// be escaped.
size_t validCharacterLength(const unsigned char* s) {
    const unsigned c = s[0];
    if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
    size_t length;
    uint32_t code;
    uint32_t minimum;
    if ((c & 0xE0) == 0xC0) {
        length = 2, code = c & 0x1F, minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3, code = c & 0x0F, minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4, code = c & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // The terminating NUL is not a continuation byte, so this never reads
    // past the end of the string.
    for (size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (s[i] & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF) return 0;
    if (code >= 0xD800 && code <= 0xDFFF) return 0;
    if (code == 0xFFFE || code == 0xFFFF) return 0;
    return length;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool needsEscape(const char* text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        // Plain printable ASCII is by far the common case.
        if (*s >= 0x20 && *s < 0x80) {
            ++s;
            continue;
        }
        const size_t length = validCharacterLength(s);
        if (length == 0) return true;
        s += length;
    }
    return false;
}

void escape(const char* text, std::string& out) {
    static const char digits[] = "0123456789abcdef";
    out.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        if (*s == '\\') {
            out += "\\\\";
            ++s;
            continue;
        }
        const size_t length = validCharacterLength(s);
        if (length == 0) {
            out += "\\x";
            out += digits[*s >> 4];
            out += digits[*s & 15];
            ++s;
        } else {
            out.append(reinterpret_cast<const char*>(s), length);
            s += length;
        }
    }
}

void unescape(std::string& text) {
    size_t out = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        if (text[i] == '\\' && i + 1 < n && text[i + 1] == '\\') {
            text[out++] = '\\';
            i += 2;
        } else if (text[i] == '\\' && i + 3 < n && text[i + 1] == 'x' && hexValue(text[i + 2]) >= 0 &&
                   hexValue(text[i + 3]) >= 0 && (text[i + 2] != '0' || text[i + 3] != '0')) {
            // \x00 is never written: a NUL ends a string.
            text[out++] = static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
            i += 4;
        } else {
            text[out++] = text[i++];
        }
    }
    text.resize(out);
}

}  // namespace XmlTextEscape
}  // namespace Quellora
