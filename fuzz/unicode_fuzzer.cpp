// Fuzz target: the UTF transcoders. The input is taken as UTF-8 bytes, as
// UTF-16 units and as UTF-32 units, and converted in every direction, strict
// and lenient: cursors stay inside their buffers, a conversion resumed
// through small targets gives what one pass gives, a strict conversion that
// succeeds converts back to its source, and the whole-text functions agree
// with the cursor ones.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QLCore/QLConvertUTF.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLUnicode.h"
#include "FuzzCheck.h"

namespace {

using namespace Quellora;

constexpr char kCheckSubject[] = "UTF conversion";

template <typename S, typename T>
using Converter = QLUTFResult (*)(const S**, const S*, T**, T*, QLUTFFlags);

template <typename T>
struct Converted {
    QLUTFResult result;
    size_t consumed;  // source units
    std::vector<T> units;
};

// One pass into a target large enough for any source (four units per unit).
template <typename S, typename T>
Converted<T> convertAll(Converter<S, T> convert, const std::vector<S>& source, QLUTFFlags flags) {
    // Heap buffers of the exact size, so that a step past either end is caught.
    std::unique_ptr<S[]> in(new S[source.size() + 1]);
    std::copy(source.begin(), source.end(), in.get());
    std::vector<T> target(source.size() * 4 + 1);
    const S* cursor = in.get();
    T* out = target.data();
    const QLUTFResult result =
        convert(&cursor, in.get() + source.size(), &out, target.data() + target.size() - 1, flags);
    CHECK(cursor >= in.get() && cursor <= in.get() + source.size(), "source cursor out of bounds");
    CHECK(out >= target.data() && out <= target.data() + target.size() - 1, "target cursor out of bounds");
    CHECK(result != QLUTF_TARGET_EXHAUSTED, "a target for the worst case is exhausted");
    target.resize(static_cast<size_t>(out - target.data()));
    return {result, static_cast<size_t>(cursor - in.get()), target};
}

// The same conversion resumed through targets of `room` units (four at least:
// room for any character).
template <typename S, typename T>
Converted<T> convertInSteps(Converter<S, T> convert, const std::vector<S>& source, QLUTFFlags flags, size_t room) {
    std::unique_ptr<S[]> in(new S[source.size() + 1]);
    std::copy(source.begin(), source.end(), in.get());
    const S* cursor = in.get();
    const S* end = in.get() + source.size();
    std::vector<T> all;
    QLUTFResult result;
    for (;;) {
        std::unique_ptr<T[]> target(new T[room]);
        T* out = target.get();
        const S* before = cursor;
        result = convert(&cursor, end, &out, target.get() + room, flags);
        CHECK(cursor >= before && cursor <= end, "source cursor out of bounds");
        CHECK(out >= target.get() && out <= target.get() + room, "target cursor out of bounds");
        all.insert(all.end(), target.get(), out);
        if (result != QLUTF_TARGET_EXHAUSTED) break;
        CHECK(cursor > before, "no progress with room for a character");
    }
    return {result, static_cast<size_t>(cursor - in.get()), all};
}

template <typename S, typename T, typename B>
void direction(Converter<S, T> convert, Converter<T, B> back, const std::vector<S>& source, size_t room) {
    for (QLUTFFlags flags : {QLUTF_STRICT, QLUTF_LENIENT}) {
        const Converted<T> once = convertAll(convert, source, flags);
        const Converted<T> steps = convertInSteps(convert, source, flags, room);
        CHECK(steps.units == once.units, "conversion in steps differs");
        CHECK(steps.consumed == once.consumed, "conversion in steps stops elsewhere");
        if (flags == QLUTF_STRICT && once.result == QLUTF_OK) {
            CHECK(once.consumed == source.size(), "success before the end");
            const Converted<B> again = convertAll(back, once.units, QLUTF_STRICT);
            CHECK(again.result == QLUTF_OK, "a strict result does not convert back");
            CHECK(std::vector<S>(again.units.begin(), again.units.end()) == source, "no round trip");
        }
    }
}

template <typename S, typename T>
void wholeText(bool (*transcode)(const S*, unsigned long, std::vector<T>&), Converter<S, T> convert,
               const std::vector<S>& source) {
    const Converted<T> strict = convertAll(convert, source, QLUTF_STRICT);
    std::vector<T> target(3, T(7));
    const bool ok = transcode(source.data(), source.size(), target);
    CHECK(ok == (strict.result == QLUTF_OK), "whole-text and cursor conversion disagree");
    if (ok) {
        CHECK(!target.empty() && target.back() == 0, "no terminating zero");
        CHECK(std::vector<T>(target.begin(), target.end() - 1) == strict.units, "whole-text result differs");
    } else {
        CHECK(target.empty(), "failure leaves a result");
    }
}

// A Convert or Append function: throws on ill-formed input and leaves the
// destination alone then.
template <typename D, typename F>
void checked(F function, bool wellFormed) {
    D destination(1, typename D::value_type('x'));
    const D before = destination;
    bool threw = false;
    try {
        function(destination);
    } catch (const QLException&) {
        threw = true;
    }
    CHECK(threw != wellFormed, "exception and input disagree");
    if (threw) CHECK(destination == before, "failure changed the destination");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Ill-formed sources are logged by the whole-text functions.
    _QLLogError = _QLPrintError = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the room of the stepped conversions.
    const size_t room = 4 + data[0] % 8;
    ++data, --size;
    const std::vector<unsigned char> utf8(data, data + size);
    std::vector<unsigned short> utf16(size / 2);
    if (!utf16.empty()) std::memcpy(utf16.data(), data, utf16.size() * 2);
    std::vector<unsigned int> utf32(size / 4);
    if (!utf32.empty()) std::memcpy(utf32.data(), data, utf32.size() * 4);

    direction<unsigned char, unsigned short, unsigned char>(ConvertUTF8toUTF16, ConvertUTF16toUTF8, utf8, room);
    direction<unsigned char, unsigned int, unsigned char>(ConvertUTF8toUTF32, ConvertUTF32toUTF8, utf8, room);
    direction<unsigned short, unsigned char, unsigned short>(ConvertUTF16toUTF8, ConvertUTF8toUTF16, utf16, room);
    direction<unsigned short, unsigned int, unsigned short>(ConvertUTF16toUTF32, ConvertUTF32toUTF16, utf16, room);
    direction<unsigned int, unsigned char, unsigned int>(ConvertUTF32toUTF8, ConvertUTF8toUTF32, utf32, room);
    direction<unsigned int, unsigned short, unsigned int>(ConvertUTF32toUTF16, ConvertUTF16toUTF32, utf32, room);

    wholeText(TranscodeUTF8ToUTF16, ConvertUTF8toUTF16, utf8);
    wholeText(TranscodeUTF8ToUTF32, ConvertUTF8toUTF32, utf8);
    wholeText(TranscodeUTF16ToUTF8, ConvertUTF16toUTF8, utf16);
    wholeText(TranscodeUTF16ToUTF32, ConvertUTF16toUTF32, utf16);
    wholeText(TranscodeUTF32ToUTF8, ConvertUTF32toUTF8, utf32);
    wholeText(TranscodeUTF32ToUTF16, ConvertUTF32toUTF16, utf32);

    // A sequence is legal where the strict conversion takes one character.
    for (size_t at = 0; at < utf8.size(); ++at) {
        const unsigned char* start = utf8.data() + at;
        const unsigned char* cursor = start;
        unsigned int unit;
        unsigned int* out = &unit;
        ConvertUTF8toUTF32(&cursor, utf8.data() + utf8.size(), &out, &unit + 1, QLUTF_STRICT);
        CHECK((isLegalUTF8Sequence(start, utf8.data() + utf8.size()) != 0) == (out == &unit + 1),
              "legality test and conversion disagree");
    }

    // An exception records its call stack, which costs more than all the
    // rest: the throwing functions run on one input in four.
    if (room % 4 != 0) return 0;
    const std::string text(utf8.begin(), utf8.end());
    const std::wstring wide(utf32.begin(), utf32.end());
    const bool textOk = convertAll(ConvertUTF8toUTF32, utf8, QLUTF_STRICT).result == QLUTF_OK;
    const bool utf16Ok = convertAll(ConvertUTF16toUTF32, utf16, QLUTF_STRICT).result == QLUTF_OK;
    const bool wideOk = convertAll(ConvertUTF32toUTF8, utf32, QLUTF_STRICT).result == QLUTF_OK;
    checked<std::wstring>([&](std::wstring& d) { ConvertStringToWString(text, d); }, textOk);
    checked<std::wstring>([&](std::wstring& d) { AppendStringToWString(text, d); }, textOk);
    checked<std::string>([&](std::string& d) { ConvertWStringToString(wide, d); }, wideOk);
    checked<std::string>([&](std::string& d) { AppendWStringToString(wide, d); }, wideOk);
    checked<std::string>([&](std::string& d) { ConvertUTF16ToString(utf16.data(), utf16.size(), d); }, utf16Ok);
    checked<std::string>([&](std::string& d) { AppendUTF16ToString(utf16.data(), utf16.size(), d); }, utf16Ok);
    checked<std::wstring>([&](std::wstring& d) { ConvertUTF16ToWString(utf16.data(), utf16.size(), d); }, utf16Ok);
    checked<std::wstring>([&](std::wstring& d) { AppendUTF16ToWString(utf16.data(), utf16.size(), d); }, utf16Ok);

    // A well-formed text converts to wide and back as far as its first NUL.
    if (textOk) {
        std::wstring w;
        std::string back;
        ConvertStringToWString(text, w);
        ConvertWStringToString(w, back);
        CHECK(back == std::string(text.c_str()), "string to wstring and back");
    }
    return 0;
}
