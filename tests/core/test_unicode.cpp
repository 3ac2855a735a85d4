// Text conversion between UTF-8, UTF-16 and UTF-32, checked against the C
// library's iconv program for well-formed text and against the well-formed
// UTF-8 table for everything else.
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Commands.h"
#include "LogCapture.h"
#include "QLCore/QLConvertUTF.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLUnicode.h"
#include "TempFile.h"
#include "Text.h"

namespace {

using namespace Quellora;
using U8 = std::vector<unsigned char>;
using U16 = std::vector<unsigned short>;
using U32 = std::vector<unsigned int>;

// Little-endian byte images of code-unit vectors, and back.
template <typename T>
std::string bytesOf(const std::vector<T>& units) {
    std::string bytes;
    // Shifting takes the lowest byte first whatever the byte order of the host, so a 16-bit 0x20AC
    // becomes AC 20. This matches the LE encoding names given to iconv.
    for (T u : units)
        for (size_t i = 0; i < sizeof(T); ++i) bytes.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    return bytes;
}

// The inverse of bytesOf. The division drops an incomplete unit at the end: five bytes read as
// 32-bit units give one unit.
template <typename T>
std::vector<T> unitsOf(const std::string& bytes) {
    std::vector<T> units(bytes.size() / sizeof(T));
    // The units start at zero, so the bytes can be or-ed in one by one. Each goes through unsigned
    // char first, since a negative char would otherwise spread its sign bits over the higher
    // bytes.
    for (size_t k = 0; k < units.size(); ++k)
        for (size_t i = 0; i < sizeof(T); ++i)
            units[k] |= static_cast<T>(static_cast<unsigned char>(bytes[k * sizeof(T) + i]) << (8 * i));
    return units;
}

// The Transcode functions put a zero unit after the text and count it in the vector's size, which
// iconv's output lacks. Expected values pass through here before they are compared.
template <typename T>
std::vector<T> terminated(std::vector<T> units) {
    units.push_back(0);
    return units;
}

struct IconvResult {
    // True when iconv exited with status 0. The output is stored either way, so ok has to be
    // tested before output is used as a reference.
    bool ok;
    std::string output;
};

// Runs iconv on `input` from one encoding to another.
IconvResult iconv(const std::string& input, const char* from, const char* to) {
    // Held in a named variable so that the file lasts until the command has finished reading it.
    const qltest::TempFile file(input);
    const qltest::CommandResult p = qltest::runCommand({"iconv", "-f", from, "-t", to, file.path()});
    return {p.status == 0, p.out};
}

// Random scalar values (no surrogates, no U+0000), spread over the four
// UTF-8 lengths.
U32 randomText(std::mt19937& rng, size_t count) {
    const unsigned int ranges[][2] = {{1, 0x7F}, {0x80, 0x7FF}, {0x800, 0xFFFF}, {0x10000, 0x10FFFF}};
    U32 text;
    while (text.size() < count) {
        // Picking the range first gives each UTF-8 length an equal chance. A draw over all values
        // would almost always need four bytes.
        const auto& r = ranges[rng() % 4];
        // Both ends of a range are included, hence the + 1: {0x80, 0x7FF} offers 1920 values.
        const unsigned int v = r[0] + rng() % (r[1] - r[0] + 1);
        // Surrogates lie inside the third range and are simply dropped. That's why the loop runs
        // until the size is reached and not a fixed number of times.
        if (v < 0xD800 || v > 0xDFFF) text.push_back(v);
    }
    return text;
}

// Starts with U+0000, unlike randomText, and leaves out the 2048 surrogates, which gives 1,112,064
// values.
U32 everyScalarValue() {
    U32 text;
    for (unsigned int v = 0; v <= 0x10FFFF; ++v)
        if (v < 0xD800 || v > 0xDFFF) text.push_back(v);
    return text;
}

// Copies one code point into each wchar_t, which needs a 32-bit wchar_t as on Linux; a 16-bit one
// would cut off values above 0xFFFF.
std::wstring wideOf(const U32& units) { return std::wstring(units.begin(), units.end()); }

// Converts with a plain routine into targets of random small sizes, resuming
// after every "target exhausted", as a caller with a fixed buffer would.
template <typename S, typename T>
std::vector<T> convertInChunks(QLUTFResult (*convert)(const S**, const S*, T**, T*, QLUTFFlags),
                               const std::vector<S>& source, std::mt19937& rng) {
    std::vector<T> out;
    // Lives outside the loop because each call continues from where the last one moved it. After
    // "target exhausted" it must stand at the first character not yet written.
    const S* cursor = source.data();
    const S* end = source.data() + source.size();
    for (;;) {
        // One to five units. A buffer may be too small for the next character, for instance two
        // bytes for a three-byte form; that round then writes nothing, and the loop goes on until
        // a large enough size is drawn.
        std::vector<T> buffer(1 + rng() % 5);
        T* target = buffer.data();
        const QLUTFResult r = convert(&cursor, end, &target, buffer.data() + buffer.size(), QLUTF_STRICT);
        // Appended before the result is looked at, since a round that ends in "target exhausted"
        // has usually written units as well.
        out.insert(out.end(), buffer.data(), target);
        if (r == QLUTF_OK) return out;
        // Any other result would come back at the same place each time, so the loop ends with a
        // failure instead of retrying.
        if (r != QLUTF_TARGET_EXHAUSTED) {
            ADD_FAILURE() << "result " << r << " at source unit " << (cursor - source.data());
            return out;
        }
    }
}

TEST(Unicode, WellFormedTextMatchesIconv) {
    // A fixed seed gives the same samples on each run, so a failure can be reproduced.
    std::mt19937 rng(20261214);
    struct Sample {
        std::string name;
        U32 text;
    };
    std::vector<Sample> samples = {{"every scalar value", everyScalarValue()}};
    for (int i = 0; i < 4; ++i) samples.push_back({"random text " + std::to_string(i), randomText(rng, 3000)});

    for (const Sample& s : samples) {
        SCOPED_TRACE(s.name);
        const U32& utf32 = s.text;
        // The explicit LE names keep iconv from writing a byte order mark, which would show up as
        // an additional unit in the expected text.
        const IconvResult r8 = iconv(bytesOf(utf32), "UTF-32LE", "UTF-8");
        const IconvResult r16 = iconv(bytesOf(utf32), "UTF-32LE", "UTF-16LE");
        // Without both references the comparisons below would be meaningless, so the test stops
        // here.
        ASSERT_TRUE(r8.ok && r16.ok);
        const U8 utf8 = unitsOf<unsigned char>(r8.output);
        const U16 utf16 = unitsOf<unsigned short>(r16.output);
        // And iconv's way back from UTF-8, so both directions are its own.
        ASSERT_EQ(unitsOf<unsigned int>(iconv(r8.output, "UTF-8", "UTF-32LE").output), utf32);

        U8 out8;
        U16 out16;
        U32 out32;
        EXPECT_TRUE(TranscodeUTF32ToUTF8(utf32.data(), utf32.size(), out8));
        EXPECT_EQ(out8, terminated(utf8));
        EXPECT_TRUE(TranscodeUTF32ToUTF16(utf32.data(), utf32.size(), out16));
        EXPECT_EQ(out16, terminated(utf16));
        // out8 still holds the result of the conversion from UTF-32, and out16 and out32 are
        // reused in the same way. Each call therefore also has to replace the old contents and not
        // append to them.
        EXPECT_TRUE(TranscodeUTF16ToUTF8(utf16.data(), utf16.size(), out8));
        EXPECT_EQ(out8, terminated(utf8));
        EXPECT_TRUE(TranscodeUTF16ToUTF32(utf16.data(), utf16.size(), out32));
        EXPECT_EQ(out32, terminated(utf32));
        EXPECT_TRUE(TranscodeUTF8ToUTF16(utf8.data(), utf8.size(), out16));
        EXPECT_EQ(out16, terminated(utf16));
        EXPECT_TRUE(TranscodeUTF8ToUTF32(utf8.data(), utf8.size(), out32));
        EXPECT_EQ(out32, terminated(utf32));

        if (s.text.front() == 0) continue;  // the string forms end at U+0000
        const std::string narrow(utf8.begin(), utf8.end());
        std::string str;
        std::wstring wide;
        // These forms give the text without the terminating zero, so they are compared with the
        // plain strings and not through terminated.
        EXPECT_TRUE(ConvertWStringToString(wideOf(utf32), str));
        EXPECT_EQ(str, narrow);
        EXPECT_TRUE(ConvertStringToWString(narrow, wide));
        EXPECT_EQ(wide, wideOf(utf32));
        EXPECT_TRUE(ConvertUTF16ToString(utf16.data(), utf16.size(), str));
        EXPECT_EQ(str, narrow);
        EXPECT_TRUE(ConvertUTF16ToWString(utf16.data(), utf16.size(), wide));
        EXPECT_EQ(wide, wideOf(utf32));

        // The plain routines resume where a too-small target stopped them.
        EXPECT_EQ(convertInChunks(ConvertUTF32toUTF8, utf32, rng), utf8);
        // The expected values are unterminated here: the plain routines write just the converted
        // units, and the zero is added at the Transcode level.
        EXPECT_EQ(convertInChunks(ConvertUTF32toUTF16, utf32, rng), utf16);
        EXPECT_EQ(convertInChunks(ConvertUTF16toUTF8, utf16, rng), utf8);
        EXPECT_EQ(convertInChunks(ConvertUTF16toUTF32, utf16, rng), utf32);
        EXPECT_EQ(convertInChunks(ConvertUTF8toUTF16, utf8, rng), utf16);
        EXPECT_EQ(convertInChunks(ConvertUTF8toUTF32, utf8, rng), utf32);
    }
}

// Mostly well-formed UTF-8 with random damage: a text is accepted exactly
// when iconv accepts it, and then converts to what iconv gives.
TEST(Unicode, DamagedUTF8AcceptedExactlyWhenIconvAcceptsIt) {
    std::mt19937 rng(7);
    int rejected = 0;
    for (int i = 0; i < 150; ++i) {
        const U32 text = randomText(rng, 1 + rng() % 6);
        U8 bytes = unitsOf<unsigned char>(iconv(bytesOf(text), "UTF-32LE", "UTF-8").output);
        // No, one or two changes. The undamaged texts make sure that the comparison also covers
        // accepted input.
        const int damage = rng() % 3;
        for (int d = 0; d < damage; ++d) {
            const size_t at = rng() % bytes.size();
            switch (rng() % 3) {
                // Overwriting may hit any byte and can by chance leave the text well-formed, so
                // the test doesn't assume that damage means rejection. iconv decides each case.
                case 0: bytes[at] = static_cast<unsigned char>(rng()); break;
                case 1: bytes.erase(bytes.begin() + at); break;
                // The inserted byte is from 0x80 to 0xFF, thus a continuation byte, a lead byte or
                // one that UTF-8 never uses, but not ASCII.
                default: bytes.insert(bytes.begin() + at, static_cast<unsigned char>(0x80 + rng() % 0x80));
            }
            // Erasing the only byte of a text leaves nothing, and a second round would then take a
            // remainder by zero when choosing a position.
            if (bytes.empty()) bytes.push_back(0x41);
        }
        const IconvResult reference = iconv(std::string(bytes.begin(), bytes.end()), "UTF-8", "UTF-32LE");
        const bool wasPrinting = _QLPrintError;
        _QLPrintError = false;  // rejections are expected here
        U32 out;
        const bool ok = TranscodeUTF8ToUTF32(bytes.data(), bytes.size(), out);
        // Put back before the assertion below, which returns from the test on failure and would
        // otherwise leave printing off for later tests.
        _QLPrintError = wasPrinting;
        ASSERT_EQ(ok, reference.ok) << "case " << i << ": " << ::testing::PrintToString(bytes);
        if (ok) {
            EXPECT_EQ(out, terminated(unitsOf<unsigned int>(reference.output)));
        }
        // Adds 1 for a rejected text, since the negated bool converts to 0 or 1.
        rejected += !ok;
    }
    EXPECT_GT(rejected, 0) << "the damage never produced ill-formed text";
}

enum class Routine { U32to16, U16to32, U16to8, U8to16, U32to8, U8to32 };

// What one call to a plain routine leaves behind. Units of all widths are widened to 32 bits so
// that a single table can describe the six routines.
struct PlainResult {
    QLUTFResult result;
    size_t consumed;  // source units behind the cursor
    U32 output;       // the units written, widened
};

template <typename S, typename T>
PlainResult runPlain(QLUTFResult (*convert)(const S**, const S*, T**, T*, QLUTFFlags), const U32& input, size_t room,
                     QLUTFFlags flags) {
    // Narrows each table entry to the source unit type. The tables therefore list code units and
    // not code points: U+1F600 for a UTF-8 routine is the four entries F0 9F 98 80.
    const std::vector<S> source(input.begin(), input.end());
    // Exactly room units long and never enlarged, so that the routine meets a full target at a
    // chosen place.
    std::vector<T> target(room);
    const S* cursor = source.data();
    T* out = target.data();
    PlainResult r;
    r.result = convert(&cursor, source.data() + source.size(), &out, target.data() + target.size(), flags);
    r.consumed = static_cast<size_t>(cursor - source.data());
    // The routine has moved out past the last unit it wrote, so only those units are taken and the
    // untouched rest of the target is left behind.
    r.output.assign(target.data(), out);
    return r;
}

// The function pointer passed in each case determines the source and target unit types of the
// template above.
PlainResult runPlain(Routine routine, const U32& input, size_t room, QLUTFFlags flags) {
    switch (routine) {
        case Routine::U32to16: return runPlain(ConvertUTF32toUTF16, input, room, flags);
        case Routine::U16to32: return runPlain(ConvertUTF16toUTF32, input, room, flags);
        case Routine::U16to8: return runPlain(ConvertUTF16toUTF8, input, room, flags);
        case Routine::U8to16: return runPlain(ConvertUTF8toUTF16, input, room, flags);
        case Routine::U32to8: return runPlain(ConvertUTF32toUTF8, input, room, flags);
        case Routine::U8to32: return runPlain(ConvertUTF8toUTF32, input, room, flags);
    }
    // Reached only by a value outside the enumerators, as each named routine returns from the
    // switch.
    return {};
}

constexpr QLUTFFlags S = QLUTF_STRICT;
constexpr QLUTFFlags L = QLUTF_LENIENT;

// Some errors stop a routine and others are recorded while it goes on. In strict UTF-32 to UTF-16,
// D800 after 0x41 stops it with one unit consumed, whereas 0x110000 is skipped and the following
// 0x42 still written, so three are consumed and the result is illegal all the same. A recorded
// error can be replaced: with room for one unit, 0x110000, 0x41, 0x42 ends as "target exhausted".
TEST(Unicode, PlainRoutinesOnIllFormedInputAndFullTargets) {
    struct Case {
        const char* name;
        Routine routine;
        // The modes that must give the same outcome. Where strict and lenient differ, the table
        // has a row for each.
        std::vector<QLUTFFlags> modes;
        U32 input;
        // Chosen to fit all but the last character in the "exhausted" rows. F0 9F 98 80 after 0x41
        // needs a surrogate pair, and with two units of room only one is left, so neither half is
        // written.
        size_t room;  // target units
        QLUTFResult result;
        // On a stop the cursor rests at the start of the character that caused it, not in its
        // middle. For 41 E2 82 it is 1, so a caller could supply the missing byte and continue
        // from E2.
        size_t consumed;
        U32 output;
    } cases[] = {
        // UTF-32 to UTF-16
        {"surrogate value, strict", Routine::U32to16, {S}, {0x41, 0xD800, 0x42}, 8, QLUTF_SOURCE_ILLEGAL, 1, {0x41}},
        {"surrogate value, lenient", Routine::U32to16, {L}, {0x41, 0xDFFF, 0x42}, 8, QLUTF_OK, 3, {0x41, 0xFFFD, 0x42}},
        {"value above 0x10FFFF skipped, strict",
         Routine::U32to16,
         {S},
         {0x41, 0x110000, 0x42},
         8,
         QLUTF_SOURCE_ILLEGAL,
         3,
         {0x41, 0x42}},
        {"value above 0x10FFFF replaced, lenient",
         Routine::U32to16,
         {L},
         {0x41, 0xFFFFFFFF, 0x42},
         8,
         QLUTF_OK,
         3,
         {0x41, 0xFFFD, 0x42}},
        {"pair needs two units", Routine::U32to16, {S}, {0x41, 0x10000}, 2, QLUTF_TARGET_EXHAUSTED, 1, {0x41}},
        {"later stop replaces the recorded error",
         Routine::U32to16,
         {S},
         {0x110000, 0x41, 0x42},
         1,
         QLUTF_TARGET_EXHAUSTED,
         2,
         {0x41}},
        // UTF-32 to UTF-8
        {"value above 0x10FFFF becomes U+FFFD and is reported",
         Routine::U32to8,
         {S, L},
         {0x41, 0x110000, 0x42},
         16,
         QLUTF_SOURCE_ILLEGAL,
         3,
         {0x41, 0xEF, 0xBF, 0xBD, 0x42}},
        {"surrogate value, strict", Routine::U32to8, {S}, {0x41, 0xD800, 0x42}, 16, QLUTF_SOURCE_ILLEGAL, 1, {0x41}},
        {"surrogate value encoded, lenient",
         Routine::U32to8,
         {L},
         {0x41, 0xD800, 0x42},
         16,
         QLUTF_OK,
         3,
         {0x41, 0xED, 0xA0, 0x80, 0x42}},
        {"encoding written only whole", Routine::U32to8, {S}, {0x41, 0x10FFFF}, 4, QLUTF_TARGET_EXHAUSTED, 1, {0x41}},
        // UTF-16 to UTF-32 and UTF-8
        {"high surrogate before a non-surrogate",
         Routine::U16to32,
         {S},
         {0x41, 0xD800, 0x41},
         8,
         QLUTF_SOURCE_ILLEGAL,
         1,
         {0x41}},
        {"lone low surrogate", Routine::U16to8, {S}, {0x41, 0xDC00}, 8, QLUTF_SOURCE_ILLEGAL, 1, {0x41}},
        {"high surrogate at the end", Routine::U16to32, {S, L}, {0x41, 0xDBFF}, 8, QLUTF_SOURCE_EXHAUSTED, 1, {0x41}},
        {"lone surrogates pass through, lenient",
         Routine::U16to32,
         {L},
         {0xD800, 0x41, 0xDC00},
         8,
         QLUTF_OK,
         3,
         {0xD800, 0x41, 0xDC00}},
        {"lone surrogates as three bytes, lenient",
         Routine::U16to8,
         {L},
         {0xD800, 0x41, 0xDFFF},
         16,
         QLUTF_OK,
         3,
         {0xED, 0xA0, 0x80, 0x41, 0xED, 0xBF, 0xBF}},
        {"pair needs four bytes", Routine::U16to8, {S}, {0x41, 0xD83D, 0xDE00}, 4, QLUTF_TARGET_EXHAUSTED, 1, {0x41}},
        // UTF-8 to UTF-16 and UTF-32, the same in both modes
        {"overlong two bytes", Routine::U8to32, {S, L}, {0x41, 0xC0, 0x80}, 8, QLUTF_SOURCE_ILLEGAL, 1, {0x41}},
        {"overlong three bytes", Routine::U8to16, {S, L}, {0x41, 0xE0, 0x80, 0x80}, 8, QLUTF_SOURCE_ILLEGAL, 1, {0x41}},
        {"encoded surrogate", Routine::U8to32, {S, L}, {0x41, 0xED, 0xA0, 0x80}, 8, QLUTF_SOURCE_ILLEGAL, 1, {0x41}},
        {"above U+10FFFF", Routine::U8to16, {S, L}, {0x41, 0xF4, 0x90, 0x80, 0x80}, 8, QLUTF_SOURCE_ILLEGAL, 1, {0x41}},
        {"five-byte form",
         Routine::U8to32,
         {S, L},
         {0x41, 0xF8, 0x88, 0x80, 0x80, 0x80},
         8,
         QLUTF_SOURCE_ILLEGAL,
         1,
         {0x41}},
        {"stray continuation byte", Routine::U8to16, {S, L}, {0x41, 0x80, 0x42}, 8, QLUTF_SOURCE_ILLEGAL, 1, {0x41}},
        {"bad continuation byte", Routine::U8to32, {S, L}, {0x41, 0xC3, 0x41}, 8, QLUTF_SOURCE_ILLEGAL, 1, {0x41}},
        {"truncated at the end", Routine::U8to16, {S, L}, {0x41, 0xE2, 0x82}, 8, QLUTF_SOURCE_EXHAUSTED, 1, {0x41}},
        {"truncation is tested before legality",
         Routine::U8to32,
         {S, L},
         {0x41, 0xF8, 0x41},
         8,
         QLUTF_SOURCE_EXHAUSTED,
         1,
         {0x41}},
        {"pair needs two units",
         Routine::U8to16,
         {S},
         {0x41, 0xF0, 0x9F, 0x98, 0x80},
         2,
         QLUTF_TARGET_EXHAUSTED,
         1,
         {0x41}},
        {"one unit per character", Routine::U8to32, {S}, {0x41, 0xC3, 0xA9}, 1, QLUTF_TARGET_EXHAUSTED, 1, {0x41}},
    };
    for (const Case& c : cases) {
        for (QLUTFFlags mode : c.modes) {
            SCOPED_TRACE(std::string(c.name) + (mode == L ? " (lenient)" : " (strict)"));
            const PlainResult r = runPlain(c.routine, c.input, c.room, mode);
            EXPECT_EQ(r.result, c.result);
            EXPECT_EQ(r.consumed, c.consumed);
            EXPECT_EQ(r.output, c.output);
        }
    }
}

// Captures the log entries written while `run` runs, with the line numbers
// of their places removed.
std::string capturedLog(const std::function<void()>& run) {
    // Only the line numbers go; severity, message and source name stay and are compared exactly.
    // The caller's function is run in here, so anything it sets is ready once this returns.
    return qltest::withoutLineNumbers(qltest::LogCapture::during(run));
}

// A complete log entry with its line end. Comparing the whole captured text with it also proves
// that a failure is logged once and not twice.
const char* const ILLEGAL = "ERROR: source sequence is illegal/malformed  [Unicode/QLUnicode]\n";
const char* const EXHAUSTED = "ERROR: source exhausted - partial character in source  [Unicode/QLUnicode]\n";

TEST(Unicode, TranscodeFailsWholeAndLogsWhy) {
    struct Case {
        const char* name;
        std::function<bool(size_t&)> transcode;  // answers the vector's size after the call
        const char* log;
    };
    // Binds a transcoding function to its input and a target vector, so that functions with
    // different unit types fit one table column. The captures are copies, and the inner lambda is
    // mutable because it fills its own target.
    auto t = [](auto fn, auto input, auto target) {
        return [=](size_t& size) mutable {
            target.assign(7, 1);  // what it held before is dropped
            const bool ok = fn(input.data(), input.size(), target);
            size = target.size();
            return ok;
        };
    };
    const Case cases[] = {
        {"UTF-32 above U+10FFFF to UTF-8", t(TranscodeUTF32ToUTF8, U32{0x41, 0x110000}, U8{}), ILLEGAL},
        {"UTF-32 above U+10FFFF to UTF-16", t(TranscodeUTF32ToUTF16, U32{0x110000, 0x41}, U16{}), ILLEGAL},
        {"UTF-32 surrogate to UTF-16", t(TranscodeUTF32ToUTF16, U32{0xDC00}, U16{}), ILLEGAL},
        {"UTF-16 D800 0041 to UTF-8", t(TranscodeUTF16ToUTF8, U16{0xD800, 0x41}, U8{}), ILLEGAL},
        {"UTF-16 lone DC00 to UTF-32", t(TranscodeUTF16ToUTF32, U16{0xDC00}, U32{}), ILLEGAL},
        {"UTF-16 final high surrogate", t(TranscodeUTF16ToUTF8, U16{0x41, 0xD800}, U8{}), EXHAUSTED},
        {"UTF-8 C0 80", t(TranscodeUTF8ToUTF16, U8{0xC0, 0x80}, U16{}), ILLEGAL},
        {"UTF-8 ED A0 80", t(TranscodeUTF8ToUTF32, U8{0xED, 0xA0, 0x80}, U32{}), ILLEGAL},
        {"UTF-8 E2 82 at the end", t(TranscodeUTF8ToUTF32, U8{0x41, 0xE2, 0x82}, U32{}), EXHAUSTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = true;
        // Neither starting value is the expected one, so both have to be set by the call.
        size_t size = 99;
        // The conversion runs inside this expectation, as a side effect of capturing the log. The
        // two checks after it depend on that and can't be moved ahead of it.
        EXPECT_EQ(capturedLog([&] { ok = c.transcode(size); }), c.log);
        EXPECT_FALSE(ok);
        EXPECT_EQ(size, 0u);
    }
}

TEST(Unicode, ConvertAndAppendThrowAndLeaveTheDestination) {
    // The unpaired D800 stands between two good units. The last case below passes only the first
    // two, so that the surrogate ends the input and the incomplete form of the error is covered
    // too.
    const U16 loneHigh = {0x41, 0xD800, 0x42};
    struct Case {
        const char* name;
        std::function<void(std::string&, std::wstring&)> call;
        const char* message;
    } cases[] = {
        {"wstring",
         [](std::string& s, std::wstring&) { ConvertWStringToString(std::wstring(1, wchar_t(0x110000)), s); },
         "conversion from wstring to string failed"},
        {"append wstring",
         [](std::string& s, std::wstring&) { AppendWStringToString(std::wstring(1, wchar_t(0xD800)), s); },
         "conversion from wstring to string failed"},
        {"string", [](std::string&, std::wstring& w) { ConvertStringToWString("A\xC0\x80", w); },
         "conversion from string to wstring failed"},
        {"append string", [](std::string&, std::wstring& w) { AppendStringToWString("A\xE2\x82", w); },
         "conversion from string to wstring failed"},
        {"UTF-16 to string",
         [&](std::string& s, std::wstring&) { ConvertUTF16ToString(loneHigh.data(), loneHigh.size(), s); },
         "conversion from UTF16 to string failed"},
        {"append UTF-16 to string",
         [&](std::string& s, std::wstring&) { AppendUTF16ToString(loneHigh.data(), loneHigh.size(), s); },
         "conversion from UTF16 to string failed"},
        {"UTF-16 to wstring",
         [&](std::string&, std::wstring& w) { ConvertUTF16ToWString(loneHigh.data(), loneHigh.size(), w); },
         "conversion from UTF16 to wstring failed"},
        {"append UTF-16 to wstring",
         [&](std::string&, std::wstring& w) { AppendUTF16ToWString(loneHigh.data(), 2, w); },
         "conversion from UTF16 to wstring failed"},
    };
    const bool wasPrinting = _QLPrintError;
    _QLPrintError = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both destinations are set for each case although a call writes to just one; the other
        // must stay as it is too.
        std::string s = "before";
        std::wstring w = L"before";
        try {
            c.call(s, w);
            ADD_FAILURE() << "no exception";
        } catch (const QLException& e) {
            EXPECT_EQ(e.message, c.message);
            EXPECT_EQ(e.file, "Unicode/QLUnicode");
        }
        // Several inputs begin with a valid "A". Its absence here shows that nothing reaches the
        // destination until the whole source has been converted, for the appending forms as well.
        EXPECT_EQ(s, "before");
        EXPECT_EQ(w, L"before");
    }
    _QLPrintError = wasPrinting;
}

TEST(Unicode, EmptySourceAndEmbeddedZero) {
    U8 v8(5, 9);
    // A null source is accepted with length 0. The five old elements are replaced by the
    // terminating zero alone.
    EXPECT_TRUE(TranscodeUTF16ToUTF8(nullptr, 0, v8));
    EXPECT_EQ(v8, U8{0});
    U32 v32;
    EXPECT_TRUE(TranscodeUTF8ToUTF32(nullptr, 0, v32));
    EXPECT_EQ(v32, U32{0});
    std::string s = "x";
    std::wstring w = L"x";
    // An empty source is a success that clears the destination and not a call that does nothing:
    // "x" must be gone.
    EXPECT_TRUE(ConvertStringToWString("", w));
    EXPECT_EQ(w, L"");
    EXPECT_TRUE(ConvertWStringToString(L"", s));
    EXPECT_EQ(s, "");

    // The vector keeps every unit; the strings end at the first zero.
    const U16 withZero = {0x41, 0, 0xE9};
    // E9 becomes the two bytes C3 A9. With the zero in the middle and the terminating one the
    // result has five elements.
    EXPECT_TRUE(TranscodeUTF16ToUTF8(withZero.data(), withZero.size(), v8));
    EXPECT_EQ(v8, (U8{0x41, 0, 0xC3, 0xA9, 0}));
    EXPECT_TRUE(ConvertUTF16ToString(withZero.data(), withZero.size(), s));
    EXPECT_EQ(s, "A");
    EXPECT_TRUE(ConvertUTF16ToWString(withZero.data(), withZero.size(), w));
    EXPECT_EQ(w, L"A");
    // s holds "A" from the conversion above, and the append again adds only the unit before the
    // zero, which gives "AA".
    EXPECT_TRUE(AppendUTF16ToString(withZero.data(), withZero.size(), s));
    EXPECT_EQ(s, "AA");
    // The explicit length of 4 carries the zero and the 'z' into the string. Only the two bytes of
    // U+00E9 come before the zero, so the 'z' is never appended.
    EXPECT_TRUE(AppendStringToWString(std::string("\xC3\xA9\0z", 4), w));
    EXPECT_EQ(w, L"A\u00E9");
    EXPECT_TRUE(AppendWStringToString(L"\u00E9", s));
    EXPECT_EQ(s, "AA\xC3\xA9");
}

// The rows sit on both sides of each limit. E0 A0 80 is U+0800, the first value that needs three
// bytes, and E0 9F BF just below it is overlong. ED 9F BF is U+D7FF and legal, ED A0 80 would be
// the surrogate D800. F4 8F BF BF is U+10FFFF, and F4 90 80 80 is one past it.
TEST(Unicode, LegalUTF8Sequence) {
    struct Case {
        U8 bytes;
        // May be smaller than the number of bytes stored. E2 82 AC is a legal character, but with
        // 2 available its lead byte asks for more than there is and the answer is no.
        size_t available;  // bytes before the source end
        bool legal;
    } cases[] = {
        {{0x7F}, 1, true},
        {{0x80}, 1, false},
        {{0xC1, 0xBF}, 2, false},
        {{0xC2, 0x80}, 2, true},
        {{0xC2, 0x80}, 1, false},
        {{0xE0, 0x9F, 0xBF}, 3, false},
        {{0xE0, 0xA0, 0x80}, 3, true},
        {{0xED, 0x9F, 0xBF}, 3, true},
        {{0xED, 0xA0, 0x80}, 3, false},
        {{0xEF, 0xBF, 0xBF}, 3, true},
        {{0xE2, 0x82, 0xAC}, 2, false},
        {{0xF0, 0x8F, 0xBF, 0xBF}, 4, false},
        {{0xF0, 0x90, 0x80, 0x80}, 4, true},
        {{0xF4, 0x8F, 0xBF, 0xBF}, 4, true},
        {{0xF4, 0x90, 0x80, 0x80}, 4, false},
        {{0xF5, 0x80, 0x80, 0x80}, 4, false},
        {{0xF1, 0x80, 0x7F, 0x80}, 4, false},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, 5, false},
        {{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes) + " with " + std::to_string(c.available));
        // The second argument is the end of the source and not a length. The result is compared
        // with 0 so that any non-zero answer counts as legal.
        EXPECT_EQ(isLegalUTF8Sequence(c.bytes.data(), c.bytes.data() + c.available) != 0, c.legal);
    }
}

}  // namespace
