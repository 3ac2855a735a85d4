#include "XmlInputGuard.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Quellora {

namespace {

// An XML declaration is a few dozen characters; one that runs on is refused
// rather than followed.
const size_t MaxDeclaration = 1024;

bool isBlank(uint32_t u) { return u == ' ' || u == '\t' || u == '\n' || u == '\r'; }

bool isPrefixOf(const std::string& text, const char* word) {
    return std::string(word).compare(0, text.size(), text) == 0;
}

// The characters libxml2 takes into an encoding name.
bool isEncodingNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

#if defined(__SSE2__)
// The set bits of a 16-bit mask (without a call for want of a popcnt
// instruction in the baseline instruction set).
unsigned CountBits(unsigned mask) {
    mask = mask - ((mask >> 1) & 0x5555u);
    mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
    mask = (mask + (mask >> 4)) & 0x0f0fu;
    return (mask + (mask >> 8)) & 0x1fu;
}

// The bytes of v equal to c, or to c or d, as 0xff.
__m128i Equal(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
__m128i Equal(__m128i v, char c, char d) { return _mm_or_si128(Equal(v, c), Equal(v, d)); }

// The bit mask of the 32 bytes whose halves are low and high.
uint32_t Mask(__m128i low, __m128i high) {
    return static_cast<uint32_t>(_mm_movemask_epi8(low)) | static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16;
}

// The line ends among the n bytes at p, n a multiple of 16.
uint64_t CountNewlines(const char* p, size_t n) {
    const __m128i newline = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    uint64_t total = 0;
    for (size_t i = 0; i < n;) {
        // Each byte of the counts takes at most 255 before they are summed.
        const size_t end = n - i > 255 * 16 ? i + 255 * 16 : n;
        __m128i counts = zero;
        for (; i < end; i += 16)
            counts =
                _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), newline));
        const __m128i sums = _mm_sad_epu8(counts, zero);
        total += static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
    return total;
}

// Bit i set when an odd number of the mask's bits are at i or below.
uint32_t PrefixParity(uint32_t mask) {
    mask ^= mask << 1;
    mask ^= mask << 2;
    mask ^= mask << 4;
    mask ^= mask << 8;
    mask ^= mask << 16;
    return mask;
}
#endif

}  // namespace

XmlInputGuard::XmlInputGuard(size_t maxAttributes)
    : maxAttributes_(maxAttributes),
      width_(Width::Unknown),
      pendingByte_(0),
      hasPendingByte_(false),
      state_(State::Content),
      units_(0),
      bomUnits_(0),
      line_(1),
      attributes_(0),
      quote_(0),
      run_(0),
      openAtStart_(false),
      inDeclaration_(false) {}

bool XmlInputGuard::feed(const char* data, size_t length) {
    size_t i = 0;
    while (i < length && refusal_.empty()) {
        if (width_ == Width::Byte) {
            feedBytes(data, i, length);
            break;
        }
        const unsigned char b = static_cast<unsigned char>(data[i++]);
        if (width_ != Width::Unknown) {
            byte(b);
            continue;
        }
        head_ += static_cast<char>(b);
        if (head_.size() < 4) continue;
        detect();
        std::string head;
        head.swap(head_);
        for (size_t j = 0; j < head.size() && refusal_.empty(); ++j) byte(static_cast<unsigned char>(head[j]));
    }
    return refusal_.empty();
}

inline size_t XmlInputGuard::skipQuiet(const char* data, size_t i, size_t length) {
    const auto until = [&](auto stops) {
        while (i < length && !stops(data[i])) ++i;
    };
    const size_t start = i;
    switch (state_) {
        case State::Content: until([](char c) { return c == '<' || c == '\n'; }); break;
        case State::Value: {
            const char quote = static_cast<char>(quote_);
            until([quote](char c) { return c == quote || c == '\n'; });
            break;
        }
        case State::StartTag: until([](char c) { return c == '"' || c == '\'' || c == '>' || c == '\n'; }); break;
        case State::EndTag: until([](char c) { return c == '>' || c == '\n'; }); break;
        case State::Comment:
        case State::CData: {
            const char closer = state_ == State::Comment ? '-' : ']';
            until([closer](char c) { return c == closer || c == '>' || c == '\n'; });
            // Any other character ends a run of closers.
            if (i > start) run_ = 0;
            break;
        }
        case State::Instruction:
            // The declaration is kept character by character.
            if (inDeclaration_) break;
            until([](char c) { return c == '?' || c == '>' || c == '\n'; });
            if (i > start) run_ = 0;
            break;
        default: break;
    }
    return i;
}

size_t XmlInputGuard::scanMarkup(const char* data, size_t i, size_t length) {
#if defined(__SSE2__)
    const auto isMarkupState = [this] {
        return state_ == State::Content || state_ == State::StartTag || state_ == State::Value ||
               state_ == State::EndTag;
    };
    const size_t entry = i;
    uint64_t lines = 0;
    const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), dq = _mm_set1_epi8('"'), sq = _mm_set1_epi8('\''),
                  nl = _mm_set1_epi8('\n');
    bool stop = false;
    // The line ends of a run of quiet blocks are counted at its end.
    size_t quiet = i;
    while (!stop && length - i >= 16 && isMarkupState()) {
        if (length - i > 32 && takeQuietBlock(data + i)) {
            i += 32;
            continue;
        }
        lines += CountNewlines(data + quiet, i - quiet);
        const size_t block = i;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + block));
        const unsigned newlines = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)));
        unsigned marks = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, dq), _mm_cmpeq_epi8(v, sq)))));
        // Every byte that is not one of the marks leaves each of these states
        // as it is; each mark is taken in order.
        for (; marks != 0 && !stop; marks &= marks - 1) {
            const size_t at = block + static_cast<size_t>(__builtin_ctz(marks));
            // The byte after an opening '<' is taken with it.
            if (at < i) continue;
            const char c = data[at];
            switch (state_) {
                case State::Content: {
                    if (c != '<') continue;
                    openAtStart_ = units_ + (at - entry) == bomUnits_;
                    if (at + 1 == length) {
                        state_ = State::Open;
                        i = length;
                        continue;
                    }
                    const char n = data[at + 1];
                    if (n == '/') {
                        state_ = State::EndTag;
                        i = at + 2;
                    } else if (n == '?' || n == '!' || n == '"' || n == '\'' || n == '>') {
                        state_ = State::Open;
                        i = at + 1;
                        stop = true;
                    } else {
                        state_ = State::StartTag;
                        attributes_ = 0;
                        i = at + 2;
                    }
                    break;
                }
                case State::StartTag:
                    if (c == '>') {
                        state_ = State::Content;
                        i = at + 1;
                    } else if (c == '"' || c == '\'') {
                        // Counted (and perhaps refused) by the state machine.
                        i = at;
                        stop = true;
                    }
                    break;
                case State::Value:
                    if (static_cast<unsigned char>(c) == quote_) {
                        state_ = State::StartTag;
                        i = at + 1;
                    }
                    break;
                case State::EndTag:
                    if (c == '>') {
                        state_ = State::Content;
                        i = at + 1;
                    }
                    break;
                default: stop = true; break;
            }
        }
        if (!stop && i < block + 16) i = block + 16;
        const size_t inBlock = i - block < 16 ? i - block : 16;
        lines += CountBits(inBlock == 16 ? newlines : newlines & ((1u << inBlock) - 1));
        if (i > block + 16 && data[block + 16] == '\n') ++lines;
        quiet = i;
    }
    lines += CountNewlines(data + quiet, i - quiet);
    units_ += i - entry;
    line_ += lines;
#else
    (void)data;
    (void)length;
#endif
    return i;
}

#if defined(__SSE2__)
bool XmlInputGuard::takeQuietBlock(const char* p) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    // A quote may open a value (and count an attribute) or close one.
    if (_mm_movemask_epi8(_mm_or_si128(Equal(low, '"', '\''), Equal(high, '"', '\''))) != 0) return false;
    if (state_ == State::Value) return true;
    const uint32_t opens = Mask(Equal(low, '<'), Equal(high, '<'));
    const uint32_t closes = Mask(Equal(low, '>'), Equal(high, '>'));
    // Declarations, comments, sections and instructions, and "<>", go through
    // the state machine.
    if (((opens << 1) & (Mask(Equal(low, '!', '?'), Equal(high, '!', '?')) | closes)) != 0) return false;
    // Without quotes, text and tags take turns: text ends at its first '<',
    // a tag at its first '>'. When the marks take turns from the present
    // state, no other mark is passed over and the last one tells the state.
    const uint32_t marks = opens | closes;
    const uint32_t odd = marks & PrefixParity(marks);
    if (odd != (state_ == State::Content ? opens : closes)) return false;
    if (marks != 0) {
        const unsigned last = 31u - static_cast<unsigned>(__builtin_clz(marks));
        if (closes >> last & 1u) {
            state_ = State::Content;
        } else {
            const char n = p[last + 1];
            if (n == '!' || n == '?' || n == '>' || n == '"' || n == '\'') return false;
            if (n == '/') {
                state_ = State::EndTag;
            } else {
                state_ = State::StartTag;
                attributes_ = 0;
            }
        }
    }
    return true;
}
#endif

void XmlInputGuard::feedBytes(const char* data, size_t i, size_t length) {
    while (i < length) {
        i = scanMarkup(data, i, length);
        if (i == length) return;
        // Pass over what cannot change the state (nor the line) in one go:
        // text, values, names and the insides of comments.
        const size_t start = i;
        i = skipQuiet(data, i, length);
        units_ += i - start;
        if (i == length) return;
        const unsigned char b = static_cast<unsigned char>(data[i++]);
        if (b == '\n') ++line_;
        // The moves between text, tags and values are taken here; the rest
        // (and every refusal) goes through the whole state machine.
        switch (state_) {
            case State::Content:
                if (b == '<') {
                    state_ = State::Open;
                    openAtStart_ = units_ == bomUnits_;
                }
                ++units_;
                continue;
            case State::Open:
                if (b == '/') {
                    state_ = State::EndTag;
                    ++units_;
                    continue;
                }
                if (b != '?' && b != '!' && b != '"' && b != '\'' && b != '>') {
                    state_ = State::StartTag;
                    attributes_ = 0;
                    ++units_;
                    continue;
                }
                break;
            case State::StartTag:
                if (b == '"' || b == '\'') break;
                if (b == '>') state_ = State::Content;
                ++units_;
                continue;
            case State::Value:
                if (b == quote_) state_ = State::StartTag;
                ++units_;
                continue;
            case State::EndTag:
                if (b == '>') state_ = State::Content;
                ++units_;
                continue;
            default: break;
        }
        step(b);
        ++units_;
        if (!refusal_.empty()) return;
    }
}

bool XmlInputGuard::finish() {
    // A declaration left open still chose its encoding.
    if (refusal_.empty() && inDeclaration_) checkDeclaration();
    return refusal_.empty();
}

void XmlInputGuard::detect() {
    const auto is = [this](unsigned a, unsigned b, unsigned c, unsigned d) {
        const auto at = [this](size_t i) { return static_cast<unsigned char>(head_[i]); };
        return at(0) == a && at(1) == b && at(2) == c && at(3) == d;
    };
    const auto starts = [this](const char* bytes, size_t n) { return head_.compare(0, n, bytes, n) == 0; };
    width_ = Width::Byte;
    if (is(0, 0, 0, 0x3C) || is(0x3C, 0, 0, 0) || is(0, 0, 0x3C, 0) || is(0, 0x3C, 0, 0)) {
        refuse("XML documents in UCS-4 are not supported");
    } else if (is(0x4C, 0x6F, 0xA7, 0x94)) {
        refuse("XML documents in EBCDIC are not supported");
    } else if (is(0x3C, 0x3F, 0x78, 0x6D)) {
        width_ = Width::Byte;
    } else if (is(0x3C, 0, 0x3F, 0)) {
        width_ = Width::Utf16LE;
    } else if (is(0, 0x3C, 0, 0x3F)) {
        width_ = Width::Utf16BE;
    } else if (starts("\xEF\xBB\xBF", 3)) {
        bomUnits_ = 3;
    } else if (starts("\xFE\xFF", 2)) {
        width_ = Width::Utf16BE;
        bomUnits_ = 1;
    } else if (starts("\xFF\xFE", 2)) {
        width_ = Width::Utf16LE;
        bomUnits_ = 1;
    }
}

void XmlInputGuard::byte(unsigned char b) {
    if (width_ == Width::Byte) {
        unit(b);
        return;
    }
    if (!hasPendingByte_) {
        pendingByte_ = b;
        hasPendingByte_ = true;
        return;
    }
    hasPendingByte_ = false;
    // Surrogates are never markup: a code unit stands for itself.
    if (width_ == Width::Utf16LE)
        unit(static_cast<uint32_t>(pendingByte_) | static_cast<uint32_t>(b) << 8);
    else
        unit(static_cast<uint32_t>(pendingByte_) << 8 | static_cast<uint32_t>(b));
}

void XmlInputGuard::unit(uint32_t u) {
    if (u == '\n') ++line_;
    step(u);
    ++units_;
}

void XmlInputGuard::step(uint32_t u) {
    switch (state_) {
        case State::Content:
            if (u == '<') {
                state_ = State::Open;
                openAtStart_ = units_ == bomUnits_;
            }
            break;
        case State::Open:
            if (u == '?') {
                state_ = State::Instruction;
                run_ = 0;
                inDeclaration_ = openAtStart_;
                declaration_.clear();
            } else if (u == '!') {
                state_ = State::Bang;
                bang_.clear();
            } else if (u == '/') {
                state_ = State::EndTag;
            } else {
                state_ = State::StartTag;
                attributes_ = 0;
                step(u);
            }
            break;
        case State::Bang:
            bang_ += u < 0x80 ? static_cast<char>(u) : '\x7f';
            if (bang_ == "--") {
                state_ = State::Comment;
                run_ = 0;
            } else if (bang_ == "[CDATA[") {
                state_ = State::CData;
                run_ = 0;
            } else if (bang_ == "DOCTYPE") {
                refuse("line " + std::to_string(line_) + ": document type declarations are not allowed");
            } else if (!isPrefixOf(bang_, "--") && !isPrefixOf(bang_, "[CDATA[") && !isPrefixOf(bang_, "DOCTYPE")) {
                // Not markup libxml2 accepts here: it stops at the error. Taken
                // as content, to look at the character once more.
                state_ = State::Content;
                step(u);
            }
            break;
        case State::Comment:
        case State::CData: {
            const uint32_t closer = state_ == State::Comment ? '-' : ']';
            if (u == '>' && run_ >= 2) state_ = State::Content;
            run_ = u == closer ? run_ + 1 : 0;
            break;
        }
        case State::Instruction:
            if (inDeclaration_) {
                if (declaration_.size() >= MaxDeclaration) {
                    refuse("line " + std::to_string(line_) + ": XML declaration longer than " +
                           std::to_string(MaxDeclaration) + " characters");
                    return;
                }
                declaration_ += u < 0x80 ? static_cast<char>(u) : '\x7f';
            }
            if (u == '>' && run_ > 0) {
                state_ = State::Content;
                if (inDeclaration_) checkDeclaration();
                inDeclaration_ = false;
            }
            run_ = u == '?' ? 1 : 0;
            break;
        case State::StartTag:
            // Every value opens with a quote: counting quotes outside values
            // counts attributes, and never fewer than libxml2 would parse.
            if (u == '"' || u == '\'') {
                quote_ = u;
                state_ = State::Value;
                if (++attributes_ > maxAttributes_)
                    refuse("line " + std::to_string(line_) + ": more than " + std::to_string(maxAttributes_) +
                           " attributes in one start tag");
            } else if (u == '>') {
                state_ = State::Content;
            }
            break;
        case State::Value:
            if (u == quote_) state_ = State::StartTag;
            break;
        case State::EndTag:
            if (u == '>') state_ = State::Content;
            break;
    }
}

// libxml2 switches to the encoding the declaration names as soon as it reads
// the name, so every name that could be taken for one is checked.
void XmlInputGuard::checkDeclaration() {
    if (declaration_.size() < 4 || declaration_.compare(0, 3, "xml") != 0 || !isBlank(declaration_[3])) return;
    const std::string& d = declaration_;
    for (size_t at = d.find("encoding"); at != std::string::npos; at = d.find("encoding", at + 1)) {
        size_t p = at + 8;
        while (p < d.size() && isBlank(d[p])) ++p;
        if (p >= d.size() || d[p] != '=') continue;
        ++p;
        while (p < d.size() && isBlank(d[p])) ++p;
        if (p >= d.size() || (d[p] != '"' && d[p] != '\'')) continue;
        const size_t start = ++p;
        while (p < d.size() && isEncodingNameCharacter(d[p])) ++p;
        const std::string name = d.substr(start, p - start);
        if (!name.empty() && !allowedEncoding(name)) {
            refuse("XML encoding '" + name + "' is not supported");
            return;
        }
    }
}

bool XmlInputGuard::allowedEncoding(const std::string& name) const {
    std::string upper;
    for (char c : name) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (width_ == Width::Utf16LE) return upper == "UTF-16" || upper == "UTF16" || upper == "UTF-16LE";
    if (width_ == Width::Utf16BE) return upper == "UTF-16" || upper == "UTF16" || upper == "UTF-16BE";
    if (upper == "UTF-8" || upper == "UTF8" || upper == "US-ASCII" || upper == "ASCII") return true;
    // The ISO-8859 parts all keep ASCII as it is.
    for (int part = 1; part <= 16; ++part)
        if (upper == "ISO-8859-" + std::to_string(part)) return true;
    return false;
}

void XmlInputGuard::refuse(const std::string& reason) {
    if (refusal_.empty()) refusal_ = reason;
}

}  // namespace Quellora
