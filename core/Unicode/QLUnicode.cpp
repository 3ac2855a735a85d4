/*
 * Converts text between UTF-8, UTF-16 and UTF-32 buffers, and fills standard strings from UTF-16
 * or from each other. The Transcode functions pick a converter and a growth factor for one shared
 * template, which leaves a zero-terminated vector on success and an empty one on a malformed or
 * cut-off source. The Convert functions wrap these, raise an error on failure and replace the
 * destination with the text before the first zero unit; the Append functions convert into a
 * temporary and add that to the destination.
 */
#include "QLCore/QLUnicode.h"

#include <algorithm>
#include <stdexcept>

#include "QLCore/QLConvertUTF.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"

namespace Quellora {

namespace {

template <typename S, typename T>
using Converter = QLUTFResult (*)(const S**, const S*, T**, T*, QLUTFFlags);

// Converts the whole source in one strict pass into a target sized for the
// worst case of the direction (unitsPerSource per source unit) plus a
// terminating zero unit.
template <typename S, typename T>
bool transcode(const S* source, unsigned long count, std::vector<T>& target, unsigned long unitsPerSource,
               Converter<S, T> convert) {
    unsigned long size;
    // Two source units with a factor of 3 give 2 * 3 + 1 = 7. A wrapped result would make the
    // target too small, so this throws before anything is allocated.
    if (__builtin_mul_overflow(count, unitsPerSource, &size) || __builtin_add_overflow(size, 1UL, &size))
        throw std::length_error("transcoding source too long");
    target.resize(size);
    QLUTFResult result = QLUTF_OK;
    T* written = target.data();
    // An empty source skips the converter, so its pointer is not read; written still points at the
    // start, and the result is a single zero unit.
    if (count != 0) {
        const S* cursor = source;
        result = convert(&cursor, source + count, &written, target.data() + target.size(), QLUTF_STRICT);
    }
    switch (result) {
        case QLUTF_OK:
            // The written units are counted before the vector is resized, then one is added for
            // the terminator: three written units leave a size of 4.
            target.resize(static_cast<size_t>(written - target.data()) + 1);
            target.back() = 0;
            return true;
        case QLUTF_SOURCE_EXHAUSTED: QL_LOG_ERROR("source exhausted - partial character in source"); break;
        case QLUTF_SOURCE_ILLEGAL: QL_LOG_ERROR("source sequence is illegal/malformed"); break;
        case QLUTF_TARGET_EXHAUSTED:  // cannot happen: the target holds the worst case
            break;
    }
    // No partial text is left behind: after a failure the vector lacks even the terminator.
    target.clear();
    return false;
}

// The units of a transcoded text up to its first zero unit.
template <typename T>
typename std::vector<T>::const_iterator textEnd(const std::vector<T>& units) {
    // A zero inside the text ends it early: 'a', 0, 'b', 0 yields just 'a'.
    return std::find(units.begin(), units.end(), T(0));
}

std::string toString(const std::vector<unsigned char>& units) { return std::string(units.begin(), textEnd(units)); }

std::wstring toWString(const std::vector<unsigned int>& units) { return std::wstring(units.begin(), textEnd(units)); }

}  // namespace

// UTF-8 needs at most four bytes for a code point, so five leaves slack.
bool TranscodeUTF32ToUTF8(const unsigned int* source, unsigned long count, std::vector<unsigned char>& target) {
    return transcode(source, count, target, 5, ConvertUTF32toUTF8);
}

bool TranscodeUTF32ToUTF16(const unsigned int* source, unsigned long count, std::vector<unsigned short>& target) {
    return transcode(source, count, target, 3, ConvertUTF32toUTF16);
}

// A single unit such as U+20AC takes three bytes; a surrogate pair takes four for its two units,
// under the six reserved.
bool TranscodeUTF16ToUTF8(const unsigned short* source, unsigned long count, std::vector<unsigned char>& target) {
    return transcode(source, count, target, 3, ConvertUTF16toUTF8);
}

bool TranscodeUTF16ToUTF32(const unsigned short* source, unsigned long count, std::vector<unsigned int>& target) {
    return transcode(source, count, target, 1, ConvertUTF16toUTF32);
}

// An ASCII byte becomes one unit and a four-byte sequence becomes two, so one unit per byte is
// enough.
bool TranscodeUTF8ToUTF16(const unsigned char* source, unsigned long count, std::vector<unsigned short>& target) {
    return transcode(source, count, target, 1, ConvertUTF8toUTF16);
}

bool TranscodeUTF8ToUTF32(const unsigned char* source, unsigned long count, std::vector<unsigned int>& target) {
    return transcode(source, count, target, 1, ConvertUTF8toUTF32);
}

bool ConvertWStringToString(const std::wstring& source, std::string& destination) {
    // wchar_t and unsigned int are distinct types: copy rather than alias.
    const std::vector<unsigned int> units(source.begin(), source.end());
    std::vector<unsigned char> result;
    if (!TranscodeUTF32ToUTF8(units.data(), units.size(), result)) QL_THROW("conversion from wstring to string failed");
    destination = toString(result);
    return true;
}

bool ConvertStringToWString(const std::string& source, std::wstring& destination) {
    std::vector<unsigned int> result;
    // Unsigned char may alias char data, so the string's bytes are read in place without a copy.
    if (!TranscodeUTF8ToUTF32(reinterpret_cast<const unsigned char*>(source.data()), source.size(), result))
        QL_THROW("conversion from string to wstring failed");
    destination = toWString(result);
    return true;
}

bool ConvertUTF16ToString(const unsigned short* source, unsigned long count, std::string& destination) {
    std::vector<unsigned char> result;
    if (!TranscodeUTF16ToUTF8(source, count, result)) QL_THROW("conversion from UTF16 to string failed");
    destination = toString(result);
    return true;
}

bool ConvertUTF16ToWString(const unsigned short* source, unsigned long count, std::wstring& destination) {
    std::vector<unsigned int> result;
    if (!TranscodeUTF16ToUTF32(source, count, result)) QL_THROW("conversion from UTF16 to wstring failed");
    destination = toWString(result);
    return true;
}

bool AppendWStringToString(const std::wstring& source, std::string& destination) {
    // The conversion replaces its destination, so it works on a temporary to keep the text already
    // there.
    std::string converted;
    if (!ConvertWStringToString(source, converted)) return false;
    destination += converted;
    return true;
}

bool AppendStringToWString(const std::string& source, std::wstring& destination) {
    std::wstring converted;
    if (!ConvertStringToWString(source, converted)) return false;
    destination += converted;
    return true;
}

bool AppendUTF16ToString(const unsigned short* source, unsigned long count, std::string& destination) {
    std::string converted;
    if (!ConvertUTF16ToString(source, count, converted)) return false;
    destination += converted;
    return true;
}

bool AppendUTF16ToWString(const unsigned short* source, unsigned long count, std::wstring& destination) {
    std::wstring converted;
    if (!ConvertUTF16ToWString(source, count, converted)) return false;
    destination += converted;
    return true;
}

}  // namespace Quellora
