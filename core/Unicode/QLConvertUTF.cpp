/*
 * Converts text between UTF-8, UTF-16 and UTF-32 arrays and checks single UTF-8 sequences. Input
 * in UTF-16 or UTF-8 goes through a shared decoder that hands each character to a small writer;
 * UTF-32 input has a loop of its own in each function. Source and target pointers are passed by
 * address and moved past what was read and written, so a caller can go on from where a call
 * stopped, for instance with a fresh target.
 */
#include "QLCore/QLConvertUTF.h"

#include <cstddef>

namespace {

constexpr unsigned int REPLACEMENT = 0xFFFD;
constexpr unsigned int MAX_SCALAR = 0x10FFFF;
constexpr unsigned int HIGH_FIRST = 0xD800;
constexpr unsigned int HIGH_LAST = 0xDBFF;
constexpr unsigned int LOW_FIRST = 0xDC00;
constexpr unsigned int LOW_LAST = 0xDFFF;

constexpr bool isHigh(unsigned int u) { return u >= HIGH_FIRST && u <= HIGH_LAST; }
constexpr bool isLow(unsigned int u) { return u >= LOW_FIRST && u <= LOW_LAST; }
constexpr bool isSurrogate(unsigned int u) { return u >= HIGH_FIRST && u <= LOW_LAST; }

// Number of bytes that follow a UTF-8 lead byte. Continuation bytes count as
// one-byte sequences, which the legality test rejects; 0xF8-0xFF announce the
// obsolete five- and six-byte forms, which are never legal.
constexpr unsigned trailingBytes(unsigned char b) {
    return b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : b < 0xFC ? 4 : 5;
}

constexpr bool isContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// The table of well-formed UTF-8 byte sequences; `length` bytes are readable.
bool legalUTF8(const unsigned char* s, unsigned length) {
    const unsigned char lead = s[0];
    switch (length) {
        case 1: return lead < 0x80;
        // 0xC0 and 0xC1 are left out because they could only spell values below 0x80, which fit in
        // one byte.
        case 2: return lead >= 0xC2 && lead <= 0xDF && isContinuation(s[1]);
        case 3: {
            const unsigned char b = s[1];
            bool second;
            // After 0xE0 a second byte below 0xA0 would spell a value under 0x800, which has a
            // shorter form; after 0xED one above 0x9F would spell a surrogate, as ED A0 80 does
            // for 0xD800.
            if (lead == 0xE0)
                second = b >= 0xA0 && b <= 0xBF;
            else if (lead == 0xED)
                second = b >= 0x80 && b <= 0x9F;
            else
                second = lead >= 0xE1 && lead <= 0xEF && isContinuation(b);
            return second && isContinuation(s[2]);
        }
        case 4: {
            const unsigned char b = s[1];
            bool second;
            // After 0xF0 a second byte below 0x90 would spell a value under 0x10000; after 0xF4
            // one above 0x8F would pass 0x10FFFF, as F4 90 80 80 gives 0x110000.
            if (lead == 0xF0)
                second = b >= 0x90 && b <= 0xBF;
            else if (lead == 0xF4)
                second = b >= 0x80 && b <= 0x8F;
            else
                second = lead >= 0xF1 && lead <= 0xF3 && isContinuation(b);
            return second && isContinuation(s[2]) && isContinuation(s[3]);
        }
        default: return false;
    }
}

// Decodes a sequence that passed legalUTF8.
unsigned int sequenceValue(const unsigned char* s, unsigned length) {
    // The mask for each length keeps the lead byte's value bits. E2 82 AC starts as 2, becomes
    // 0x82 and ends as 0x20AC.
    static constexpr unsigned char leadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    unsigned int ch = s[0] & leadMask[length];
    for (unsigned i = 1; i < length; ++i) ch = (ch << 6) | (s[i] & 0x3F);
    return ch;
}

constexpr std::ptrdiff_t utf8Length(unsigned int ch) { return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4; }

// Writes ch (at most 0x10FFFF) when all its bytes fit; false otherwise.
bool encodeUTF8(unsigned int ch, unsigned char*& target, unsigned char* targetEnd) {
    const std::ptrdiff_t n = utf8Length(ch);
    if (targetEnd - target < n) return false;
    static constexpr unsigned char leadMark[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    // Filled from the last byte back, six bits at a time, so that what remains of ch belongs in
    // the lead byte: 0x20AC gives AC, then 82, then the lead E2.
    for (std::ptrdiff_t i = n - 1; i > 0; --i) {
        target[i] = static_cast<unsigned char>(0x80 | (ch & 0x3F));
        ch >>= 6;
    }
    target[0] = static_cast<unsigned char>(leadMark[n] | ch);
    target += n;
    return true;
}

// Writes ch as one UTF-16 unit or a surrogate pair when it fits; false otherwise.
bool encodeUTF16(unsigned int ch, unsigned short*& target, unsigned short* targetEnd) {
    if (ch <= 0xFFFF) {
        if (targetEnd - target < 1) return false;
        *target++ = static_cast<unsigned short>(ch);
        return true;
    }
    if (targetEnd - target < 2) return false;
    // 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D and lower bits 0x200 give DE00.
    ch -= 0x10000;
    *target++ = static_cast<unsigned short>((ch >> 10) + HIGH_FIRST);
    *target++ = static_cast<unsigned short>((ch & 0x3FF) + LOW_FIRST);
    return true;
}

// Decodes UTF-16 and hands each character to `write`, which answers false when
// the target is full.
template <typename Write>
QLUTFResult decodeUTF16(const unsigned short** sourceStart, const unsigned short* sourceEnd, QLUTFFlags flags,
                        Write write) {
    QLUTFResult result = QLUTF_OK;
    const unsigned short* source = *sourceStart;
    while (source < sourceEnd) {
        const unsigned short* start = source;
        unsigned int ch = *source++;
        if (isHigh(ch)) {
            // A high surrogate at the end may have its partner in the next chunk, so in both modes
            // it is left unread for the caller to pass again.
            if (source >= sourceEnd) {
                source = start;
                result = QLUTF_SOURCE_EXHAUSTED;
                break;
            }
            const unsigned int next = *source;
            // When lenient, a high surrogate without a partner goes to write as it is, and next
            // stays unread to be judged in its own right.
            if (isLow(next)) {
                ch = 0x10000 + ((ch - HIGH_FIRST) << 10) + (next - LOW_FIRST);
                ++source;
            } else if (flags == QLUTF_STRICT) {
                source = start;
                result = QLUTF_SOURCE_ILLEGAL;
                break;
            }
        } else if (isLow(ch) && flags == QLUTF_STRICT) {
            source = start;
            result = QLUTF_SOURCE_ILLEGAL;
            break;
        }
        // Stepping back to the start of the character keeps a pair whole, so a call with a new
        // target resumes without loss.
        if (!write(ch)) {
            source = start;
            result = QLUTF_TARGET_EXHAUSTED;
            break;
        }
    }
    *sourceStart = source;
    return result;
}

// Decodes UTF-8 (strict in either mode) and hands each character to `write`.
template <typename Write>
QLUTFResult decodeUTF8(const unsigned char** sourceStart, const unsigned char* sourceEnd, Write write) {
    QLUTFResult result = QLUTF_OK;
    const unsigned char* source = *sourceStart;
    while (source < sourceEnd) {
        const unsigned trailing = trailingBytes(*source);
        // The length is checked before the bytes are looked at, so legalUTF8 never reads past the
        // end. A cut sequence such as E2 82 is reported as exhausted, and so is a lead byte 0xFF
        // with fewer than five bytes after it.
        if (static_cast<std::ptrdiff_t>(trailing) >= sourceEnd - source) {
            result = QLUTF_SOURCE_EXHAUSTED;
            break;
        }
        if (!legalUTF8(source, trailing + 1)) {
            result = QLUTF_SOURCE_ILLEGAL;
            break;
        }
        if (!write(sequenceValue(source, trailing + 1))) {
            result = QLUTF_TARGET_EXHAUSTED;
            break;
        }
        source += trailing + 1;
    }
    *sourceStart = source;
    return result;
}

}  // namespace

extern "C" {

QLUTFResult ConvertUTF32toUTF16(const unsigned int** sourceStart, const unsigned int* sourceEnd,
                                unsigned short** targetStart, unsigned short* targetEnd, QLUTFFlags flags) {
    QLUTFResult result = QLUTF_OK;
    const unsigned int* source = *sourceStart;
    unsigned short* target = *targetStart;
    while (source < sourceEnd) {
        // Checked before the character is judged, so a full target is reported even when the next
        // value is illegal.
        if (target >= targetEnd) {
            result = QLUTF_TARGET_EXHAUSTED;
            break;
        }
        unsigned int ch = *source;
        // A strict call stops at a surrogate, with the source left on it, but passes over a value
        // above 0x10FFFF and goes on; the illegal result then stays unless the target fills up.
        if (isSurrogate(ch)) {
            if (flags == QLUTF_STRICT) {
                result = QLUTF_SOURCE_ILLEGAL;
                break;
            }
            ch = REPLACEMENT;
        } else if (ch > MAX_SCALAR) {
            if (flags == QLUTF_STRICT) {
                result = QLUTF_SOURCE_ILLEGAL;
                ++source;  // skipped; conversion goes on
                continue;
            }
            ch = REPLACEMENT;
        }
        if (!encodeUTF16(ch, target, targetEnd)) {
            result = QLUTF_TARGET_EXHAUSTED;
            break;
        }
        ++source;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

QLUTFResult ConvertUTF16toUTF32(const unsigned short** sourceStart, const unsigned short* sourceEnd,
                                unsigned int** targetStart, unsigned int* targetEnd, QLUTFFlags flags) {
    unsigned int* target = *targetStart;
    const QLUTFResult result = decodeUTF16(sourceStart, sourceEnd, flags, [&](unsigned int ch) {
        if (target >= targetEnd) return false;
        *target++ = ch;
        return true;
    });
    *targetStart = target;
    return result;
}

// A lone surrogate let through by a lenient call comes out as three bytes, 0xD800 as ED A0 80,
// which the UTF-8 decoder here refuses.
QLUTFResult ConvertUTF16toUTF8(const unsigned short** sourceStart, const unsigned short* sourceEnd,
                               unsigned char** targetStart, unsigned char* targetEnd, QLUTFFlags flags) {
    unsigned char* target = *targetStart;
    const QLUTFResult result =
        decodeUTF16(sourceStart, sourceEnd, flags, [&](unsigned int ch) { return encodeUTF8(ch, target, targetEnd); });
    *targetStart = target;
    return result;
}

QLUTFResult ConvertUTF8toUTF16(const unsigned char** sourceStart, const unsigned char* sourceEnd,
                               unsigned short** targetStart, unsigned short* targetEnd, QLUTFFlags) {
    unsigned short* target = *targetStart;
    const QLUTFResult result =
        decodeUTF8(sourceStart, sourceEnd, [&](unsigned int ch) { return encodeUTF16(ch, target, targetEnd); });
    *targetStart = target;
    return result;
}

QLUTFResult ConvertUTF32toUTF8(const unsigned int** sourceStart, const unsigned int* sourceEnd,
                               unsigned char** targetStart, unsigned char* targetEnd, QLUTFFlags flags) {
    QLUTFResult result = QLUTF_OK;
    const unsigned int* source = *sourceStart;
    unsigned char* target = *targetStart;
    while (source < sourceEnd) {
        unsigned int ch = *source;
        // When lenient, a surrogate is encoded as it stands, not replaced as in
        // ConvertUTF32toUTF16.
        if (flags == QLUTF_STRICT && isSurrogate(ch)) {
            result = QLUTF_SOURCE_ILLEGAL;
            break;
        }
        // The loop goes on after this, so an illegal result with the source at its end means that
        // everything was converted, with EF BF BD in place of each such value.
        if (ch > MAX_SCALAR) {
            // Replaced in either mode, but still reported.
            ch = REPLACEMENT;
            result = QLUTF_SOURCE_ILLEGAL;
        }
        if (!encodeUTF8(ch, target, targetEnd)) {
            result = QLUTF_TARGET_EXHAUSTED;
            break;
        }
        ++source;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

QLUTFResult ConvertUTF8toUTF32(const unsigned char** sourceStart, const unsigned char* sourceEnd,
                               unsigned int** targetStart, unsigned int* targetEnd, QLUTFFlags) {
    unsigned int* target = *targetStart;
    const QLUTFResult result = decodeUTF8(sourceStart, sourceEnd, [&](unsigned int ch) {
        if (target >= targetEnd) return false;
        *target++ = ch;
        return true;
    });
    *targetStart = target;
    return result;
}

// Judges the first sequence alone; bytes after it are not looked at. Empty input and a sequence
// cut short give 0.
unsigned char isLegalUTF8Sequence(const unsigned char* source, const unsigned char* sourceEnd) {
    if (source >= sourceEnd) return 0;
    const unsigned length = trailingBytes(*source) + 1;
    if (static_cast<std::ptrdiff_t>(length) > sourceEnd - source) return 0;
    return legalUTF8(source, length) ? 1 : 0;
}

}  // extern "C"
