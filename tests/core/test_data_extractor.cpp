// The bounds-checked binary reader: integers in both byte orders, LEB128
// (the DWARF examples and the 64-bit limits), C strings, byte runs,
// sub-views, sticky errors, offsets near SIZE_MAX, and a record decoded from
// every truncated prefix of its bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "QLCore/QLDataExtractor.h"
#include "QLTruncationSweep.h"

using namespace Quellora;

namespace {

constexpr QLDataExtractor::ByteOrder kLittle = QLDataExtractor::LittleEndian;
constexpr QLDataExtractor::ByteOrder kBig = QLDataExtractor::BigEndian;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Taking int lets the lists hold values such as 0xaa, which would be a narrowing error for a
// signed char. Appending byte by byte keeps zeros that a C string literal would end at.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

std::string repeat(int value, std::size_t count) { return std::string(count, static_cast<char>(value)); }

// A view must not outlive its bytes: temporaries are refused at compile time.
static_assert(!std::is_constructible<QLDataExtractor, std::string&&>::value, "temporary string");
static_assert(!std::is_constructible<QLDataExtractor, std::vector<uint8_t>&&>::value, "temporary vector");
static_assert(std::is_trivially_copyable<QLDataExtractor>::value, "copies are save points");

// The reads start at offset 1, so that none is aligned.
const std::string kIntegerBytes = bytes({0xaa, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88});

// One row of the integer tables. Each lambda captures nothing, so it converts to a plain function
// pointer, and widening every result to 64 bits lets one checker serve all widths.
struct UnsignedCase {
    const char* what;
    QLDataExtractor::ByteOrder order;
    uint64_t (*read)(QLDataExtractor&);
    uint64_t expected;
    // Number of bytes the read consumes; the checker also builds a view of exactly this size and
    // one a byte shorter.
    std::size_t size;
    // The error when one byte is missing. getUnsigned(2) reports "truncated u16", the same text as
    // getU16.
    const char* shortError;
};

// The input bytes all differ, so a wrong order shows, and all have the top bit set, so an unwanted
// sign extension shows. For two bytes 0x81 0x82, little endian gives 0x8281 and big endian 0x8182.
const UnsignedCase kUnsignedCases[] = {
    {"u8 le", kLittle, [](QLDataExtractor& e) -> uint64_t { return e.getU8(); }, 0x81, 1, "truncated u8"},
    {"u8 be", kBig, [](QLDataExtractor& e) -> uint64_t { return e.getU8(); }, 0x81, 1, "truncated u8"},
    {"u16 le", kLittle, [](QLDataExtractor& e) -> uint64_t { return e.getU16(); }, 0x8281, 2, "truncated u16"},
    {"u16 be", kBig, [](QLDataExtractor& e) -> uint64_t { return e.getU16(); }, 0x8182, 2, "truncated u16"},
    {"u32 le", kLittle, [](QLDataExtractor& e) -> uint64_t { return e.getU32(); }, 0x84838281, 4, "truncated u32"},
    {"u32 be", kBig, [](QLDataExtractor& e) -> uint64_t { return e.getU32(); }, 0x81828384, 4, "truncated u32"},
    {"u64 le", kLittle, [](QLDataExtractor& e) -> uint64_t { return e.getU64(); }, 0x8887868584838281, 8,
     "truncated u64"},
    {"u64 be", kBig, [](QLDataExtractor& e) -> uint64_t { return e.getU64(); }, 0x8182838485868788, 8, "truncated u64"},
    {"unsigned(1) be", kBig, [](QLDataExtractor& e) { return e.getUnsigned(1); }, 0x81, 1, "truncated u8"},
    {"unsigned(2) le", kLittle, [](QLDataExtractor& e) { return e.getUnsigned(2); }, 0x8281, 2, "truncated u16"},
    {"unsigned(2) be", kBig, [](QLDataExtractor& e) { return e.getUnsigned(2); }, 0x8182, 2, "truncated u16"},
    {"unsigned(4) le", kLittle, [](QLDataExtractor& e) { return e.getUnsigned(4); }, 0x84838281, 4, "truncated u32"},
    {"unsigned(4) be", kBig, [](QLDataExtractor& e) { return e.getUnsigned(4); }, 0x81828384, 4, "truncated u32"},
    {"unsigned(8) le", kLittle, [](QLDataExtractor& e) { return e.getUnsigned(8); }, 0x8887868584838281, 8,
     "truncated u64"},
    {"unsigned(8) be", kBig, [](QLDataExtractor& e) { return e.getUnsigned(8); }, 0x8182838485868788, 8,
     "truncated u64"},
};

// The field names must match those of UnsignedCase, because checkIntegerRead uses them for both
// row types.
struct SignedCase {
    const char* what;
    QLDataExtractor::ByteOrder order;
    int64_t (*read)(QLDataExtractor&);
    int64_t expected;
    std::size_t size;
    const char* shortError;
};

// The same bytes read as two's complement: 0x81 is 129 - 256 = -127, and 0x8281 is 33409 - 65536 =
// -32127.
const SignedCase kSignedCases[] = {
    {"s8 le", kLittle, [](QLDataExtractor& e) -> int64_t { return e.getS8(); }, -127, 1, "truncated s8"},
    {"s8 be", kBig, [](QLDataExtractor& e) -> int64_t { return e.getS8(); }, -127, 1, "truncated s8"},
    {"s16 le", kLittle, [](QLDataExtractor& e) -> int64_t { return e.getS16(); }, -32127, 2, "truncated s16"},
    {"s16 be", kBig, [](QLDataExtractor& e) -> int64_t { return e.getS16(); }, -32382, 2, "truncated s16"},
    {"s32 le", kLittle, [](QLDataExtractor& e) -> int64_t { return e.getS32(); }, -2071756159, 4, "truncated s32"},
    {"s32 be", kBig, [](QLDataExtractor& e) -> int64_t { return e.getS32(); }, -2122153084, 4, "truncated s32"},
    {"s64 le", kLittle, [](QLDataExtractor& e) { return e.getS64(); }, -8608764254683430271LL, 8, "truncated s64"},
    {"s64 be", kBig, [](QLDataExtractor& e) { return e.getS64(); }, -9114578090645354616LL, 8, "truncated s64"},
};

// Runs `row` over the integer bytes from offset 1, then over one byte too few.
template <class Row>
void checkIntegerRead(const Row& row) {
    // The checks are shared by all rows, so the trace is what tells which row failed.
    SCOPED_TRACE(row.what);
    QLDataExtractor e(kIntegerBytes, row.order);
    ASSERT_EQ(e.getU8(), 0xaa);
    EXPECT_EQ(row.read(e), row.expected);
    EXPECT_TRUE(e.ok());
    EXPECT_EQ(e.offset(), 1 + row.size);

    // A read that ends exactly at the end of the view must succeed, which catches a bounds check
    // that is off by one.
    QLDataExtractor exact(kIntegerBytes.data() + 1, row.size, row.order);  // ends with the value
    EXPECT_EQ(row.read(exact), row.expected);
    EXPECT_TRUE(exact.ok());
    EXPECT_TRUE(exact.atEnd());

    // For the one-byte rows this is an empty view with a non-null pointer.
    QLDataExtractor tooShort(kIntegerBytes.data() + 1, row.size - 1, row.order);
    // The zero is cast to the row's own type, so that signed and unsigned rows both compare
    // without mixing signedness.
    EXPECT_EQ(row.read(tooShort), decltype(row.expected)(0));
    EXPECT_STREQ(tooShort.error(), row.shortError);
    // The error offset is where the failed read began, not where the bytes ran out, and no part of
    // the value is consumed.
    EXPECT_EQ(tooShort.errorOffset(), 0u);
    EXPECT_EQ(tooShort.offset(), 0u);
}

TEST(DataExtractor, UnsignedIntegersInBothByteOrders) {
    for (const UnsignedCase& row : kUnsignedCases) checkIntegerRead(row);
}

TEST(DataExtractor, SignedIntegersInBothByteOrders) {
    for (const SignedCase& row : kSignedCases) checkIntegerRead(row);
}

TEST(DataExtractor, UnsupportedIntegerSizeFailsWithoutMoving) {
    // Eight bytes remain after the first read, so 0, 3 and 5 would fit and fail for the size
    // alone. 16 would not fit, yet it gets the same message: the size is judged before the bounds.
    for (std::size_t size : {0u, 3u, 5u, 16u}) {
        QLDataExtractor e(kIntegerBytes);
        e.getU8();
        EXPECT_EQ(e.getUnsigned(size), 0u) << size;
        EXPECT_STREQ(e.error(), "unsupported integer size");
        EXPECT_EQ(e.errorOffset(), 1u);
        EXPECT_EQ(e.offset(), 1u);
    }
}

TEST(DataExtractor, DefaultOrderIsTheHostsAndTheOrderCanChange) {
    const uint32_t value = 0x11223344;
    unsigned char raw[4];
    // Copying the object's bytes shows the host's order: 0x44, the low byte, comes first on a
    // little-endian host.
    std::memcpy(raw, &value, sizeof raw);
    EXPECT_EQ(QLDataExtractor::hostByteOrder(), raw[0] == 0x44 ? kLittle : kBig);

    QLDataExtractor e(raw, sizeof raw);
    EXPECT_EQ(e.byteOrder(), QLDataExtractor::hostByteOrder());
    EXPECT_TRUE(e.isHostByteOrder());
    // Peeking leaves the cursor at 0, so getU32 below reads the same four bytes again, now in the
    // opposite order. The swapped value is 0x44332211 on either kind of host.
    EXPECT_EQ(e.peekU32(), value);
    e.setByteOrder(QLDataExtractor::hostByteOrder() == kLittle ? kBig : kLittle);
    EXPECT_FALSE(e.isHostByteOrder());
    EXPECT_EQ(e.getU32(), 0x44332211u);
}

TEST(DataExtractor, ConstructsOverEveryByteContainer) {
    const std::string text = bytes({0x01, 0x02, 0x00});
    const std::vector<uint8_t> vector = {0x01, 0x02, 0x00};
    const QLDataExtractor views[] = {
        QLDataExtractor(text, kBig),
        QLDataExtractor(vector, kBig),
        QLDataExtractor(std::string_view(text), kBig),
        QLDataExtractor(text.data(), text.size(), kBig),
    };
    // The loop copies each view because the getters move the cursor and the array is const.
    for (QLDataExtractor e : views) {
        EXPECT_EQ(e.size(), 3u);
        EXPECT_EQ(e.getU16(), 0x0102);
        EXPECT_EQ(e.getU8(), 0);
        EXPECT_TRUE(e.atEnd());
        EXPECT_TRUE(e.ok());
    }
    EXPECT_EQ(QLDataExtractor(text).view().data(), text.data());  // borrowed, not copied

    // No bytes at all, and a null pointer with a size, are empty views.
    for (QLDataExtractor e : {QLDataExtractor(), QLDataExtractor(nullptr, 16)}) {
        // The claimed size of 16 is dropped with the null pointer; otherwise the first read would
        // go through null.
        EXPECT_EQ(e.size(), 0u);
        EXPECT_TRUE(e.atEnd());
        // Reading zero bytes at the end is no error, while the first read of a real byte is.
        EXPECT_EQ(e.getBytes(0), "");
        EXPECT_TRUE(e.ok());
        EXPECT_EQ(e.getU8(), 0);
        EXPECT_STREQ(e.error(), "truncated u8");
    }
}

// The encoding is a std::string since many rows contain zero bytes. Failing rows expect the value
// 0.
struct ULebCase {
    std::string encoded;
    uint64_t expected;
    const char* error;  // null when it decodes
};

// Each byte carries 7 bits, lowest first: 0xb9 0x64 is 57 + 100 * 128 = 12857. Nine bytes fill
// bits 0 to 62, so the tenth may add only bit 63: 0x01 fits, 0x02 overflows. A tenth byte that
// still has its continuation bit set is "too long", even if its other bits would fit, as in 0x81.
const ULebCase kULebCases[] = {
    // The examples of the DWARF standard.
    {bytes({0x02}), 2, nullptr},
    {bytes({0x7f}), 127, nullptr},
    {bytes({0x80, 0x01}), 128, nullptr},
    {bytes({0x81, 0x01}), 129, nullptr},
    {bytes({0x82, 0x01}), 130, nullptr},
    {bytes({0xb9, 0x64}), 12857, nullptr},
    // The 64-bit limits: ten bytes at most, bit 63 the last.
    {bytes({0x00}), 0, nullptr},
    {repeat(0x80, 9) + bytes({0x00}), 0, nullptr},  // padded to the full ten bytes
    {repeat(0xff, 9) + bytes({0x01}), kMax, nullptr},
    {repeat(0x80, 9) + bytes({0x01}), uint64_t(1) << 63, nullptr},
    {bytes({0xff, 0xff, 0xff, 0xff, 0x0f}), 0xffffffff, nullptr},
    {repeat(0xff, 9) + bytes({0x02}), 0, "ULEB128 overflows 64 bits"},
    {repeat(0x80, 9) + bytes({0x7f}), 0, "ULEB128 overflows 64 bits"},
    {repeat(0x80, 10) + bytes({0x00}), 0, "ULEB128 too long"},
    {repeat(0xff, 9) + bytes({0x81, 0x00}), 0, "ULEB128 too long"},
    {repeat(0x80, 20), 0, "ULEB128 too long"},
    {"", 0, "truncated ULEB128"},
    {bytes({0x80}), 0, "truncated ULEB128"},
    {repeat(0xff, 9), 0, "truncated ULEB128"},
};

// Same field names as ULebCase, which checkLeb needs, but with a signed result.
struct SLebCase {
    std::string encoded;
    int64_t expected;
    const char* error;
};

// Bit 6 of the last byte is the sign: 0x7e is 126 - 128 = -2, and 127 needs a second byte, 0x00,
// to stay positive. In the tenth byte bit 0 is bit 63 of the value and the other six must repeat
// it, so just 0x00 and 0x7f are valid; 0x01, 0x40 and 0x7e contradict themselves and overflow.
const SLebCase kSLebCases[] = {
    // The examples of the DWARF standard.
    {bytes({0x02}), 2, nullptr},
    {bytes({0x7e}), -2, nullptr},
    {bytes({0xff, 0x00}), 127, nullptr},
    {bytes({0x81, 0x7f}), -127, nullptr},
    {bytes({0x80, 0x01}), 128, nullptr},
    {bytes({0x80, 0x7f}), -128, nullptr},
    {bytes({0x81, 0x01}), 129, nullptr},
    {bytes({0xff, 0x7e}), -129, nullptr},
    // The 64-bit limits.
    {bytes({0x40}), -64, nullptr},
    {bytes({0xc0, 0x00}), 64, nullptr},
    {repeat(0x80, 9) + bytes({0x7f}), std::numeric_limits<int64_t>::min(), nullptr},
    {repeat(0xff, 9) + bytes({0x00}), std::numeric_limits<int64_t>::max(), nullptr},
    {repeat(0xff, 9) + bytes({0x7f}), -1, nullptr},  // padded to the full ten bytes
    {repeat(0x80, 9) + bytes({0x00}), 0, nullptr},
    {repeat(0xff, 8) + bytes({0x7f}), -1, nullptr},                      // sign taken from bit 62
    {repeat(0xff, 8) + bytes({0x3f}), (int64_t(1) << 62) - 1, nullptr},  // and not set there
    {repeat(0xff, 9) + bytes({0x01}), 0, "SLEB128 overflows 64 bits"},
    {repeat(0x80, 9) + bytes({0x7e}), 0, "SLEB128 overflows 64 bits"},
    {repeat(0x80, 9) + bytes({0x40}), 0, "SLEB128 overflows 64 bits"},
    {repeat(0x80, 10) + bytes({0x00}), 0, "SLEB128 too long"},
    {repeat(0xff, 10) + bytes({0x7f}), 0, "SLEB128 too long"},
    {"", 0, "truncated SLEB128"},
    {bytes({0xff}), 0, "truncated SLEB128"},
};

// Decodes `encoded` after one leading byte, followed by a marker byte that
// must come next when it decodes; a failure keeps the offset at 1.
template <class Case, class Read>
void checkLeb(const Case& row, Read read) {
    const std::string input = bytes({0xee}) + row.encoded + bytes({0x5a});
    // Failing rows leave out the marker. 0x5a has no continuation bit, so after a truncated
    // encoding such as 0x80 it would complete the number and the read would succeed.
    QLDataExtractor e(input.data(), input.size() - (row.error ? 1 : 0));
    // PrintToString escapes the unprintable bytes, which keeps the trace readable.
    SCOPED_TRACE(::testing::PrintToString(row.encoded));
    e.getU8();
    EXPECT_EQ(read(e), row.expected);
    if (row.error) {
        EXPECT_STREQ(e.error(), row.error);
        // The error points at the first byte of the number, not at the byte where decoding
        // stopped.
        EXPECT_EQ(e.errorOffset(), 1u);
        EXPECT_EQ(e.offset(), 1u);
    } else {
        EXPECT_TRUE(e.ok()) << e.error();
        EXPECT_EQ(e.offset(), 1 + row.encoded.size());
        EXPECT_EQ(e.getU8(), 0x5a);
    }
}

TEST(DataExtractor, UnsignedLeb128) {
    for (const ULebCase& row : kULebCases) checkLeb(row, [](QLDataExtractor& e) { return e.getULEB128(); });
}

TEST(DataExtractor, SignedLeb128) {
    for (const SLebCase& row : kSLebCases) checkLeb(row, [](QLDataExtractor& e) { return e.getSLEB128(); });
}

TEST(DataExtractor, CStringsAreViewsIntoTheBuffer) {
    // The explicit length of 10 keeps the embedded NULs; without it the string would end after
    // "abc".
    const std::string input = std::string("abc\0\0de\0xy", 10);
    QLDataExtractor e(input);
    const std::string_view first = e.getCString();
    EXPECT_EQ(first, "abc");
    // The same address proves that nothing was copied, so the returned view is valid only as long
    // as the input.
    EXPECT_EQ(first.data(), input.data());
    EXPECT_EQ(e.getCString(), "");
    EXPECT_EQ(e.getCString(), "de");
    // Each terminator is consumed with its string: 4 bytes, then 1, then 3.
    EXPECT_EQ(e.offset(), 8u);
    EXPECT_TRUE(e.ok());

    // "xy" has no terminator before the end of the view.
    EXPECT_EQ(e.getCString(), "");
    EXPECT_STREQ(e.error(), "unterminated string");
    EXPECT_EQ(e.errorOffset(), 8u);
    EXPECT_EQ(e.offset(), 8u);

    // A NUL just past the view does not count.
    QLDataExtractor cut(input.data(), 3);
    EXPECT_EQ(cut.getCString(), "");
    EXPECT_STREQ(cut.error(), "unterminated string");
    QLDataExtractor empty(input.data(), 0);
    EXPECT_EQ(empty.getCString(), "");
    EXPECT_STREQ(empty.error(), "unterminated string");
}

TEST(DataExtractor, ByteRunsSkipAndSeek) {
    const std::string input = "0123456789";
    QLDataExtractor e(input);
    EXPECT_EQ(e.getBytes(3), "012");
    EXPECT_TRUE(e.skip(2));
    // A run of length zero succeeds and leaves the cursor where it is, here at 5.
    EXPECT_EQ(e.getBytes(0), "");
    EXPECT_EQ(e.remaining(), 5u);
    EXPECT_EQ(e.getBytes(5), "56789");
    EXPECT_TRUE(e.atEnd());
    EXPECT_TRUE(e.seek(10));  // the end itself
    // Reaching the end is not an error, so the cursor may still go back.
    EXPECT_TRUE(e.seek(1));
    EXPECT_EQ(e.getBytes(2), "12");
    EXPECT_TRUE(e.ok());

    // The cursor is at 3 with seven bytes left. One byte too many gives an empty run, not a
    // shortened one.
    EXPECT_EQ(e.getBytes(8), "");
    EXPECT_STREQ(e.error(), "truncated bytes");
    EXPECT_EQ(e.errorOffset(), 3u);
    EXPECT_EQ(e.offset(), 3u);

    QLDataExtractor s(input);
    // The skip is refused as a whole and not cut down to the ten bytes there are.
    EXPECT_FALSE(s.skip(11));
    EXPECT_STREQ(s.error(), "skip past end");
    EXPECT_EQ(s.offset(), 0u);

    QLDataExtractor k(input);
    k.skip(4);
    EXPECT_FALSE(k.seek(11));
    EXPECT_STREQ(k.error(), "seek past end");
    // The error offset is the cursor before the seek, 4, and not the refused target 11.
    EXPECT_EQ(k.errorOffset(), 4u);
    EXPECT_EQ(k.offset(), 4u);
}

TEST(DataExtractor, PeekDoesNotMoveOrFail) {
    const std::string input = bytes({0x01, 0x02, 0x03, 0x04, 0x05});
    QLDataExtractor e(input, kBig);
    EXPECT_EQ(e.peekU8(), 0x01);
    EXPECT_EQ(e.peekU16(), 0x0102);
    EXPECT_EQ(e.peekU32(), 0x01020304u);
    // A peek that does not fit answers 0 and records no error, so a caller who must tell this from
    // a real zero has to look at remaining() first.
    EXPECT_EQ(e.peekU64(), 0u);  // five bytes only
    EXPECT_EQ(e.offset(), 0u);
    EXPECT_TRUE(e.ok());
    e.skip(4);
    // One byte is left: too few for 16 bits, enough for the 8-bit peek that follows.
    EXPECT_EQ(e.peekU16(), 0u);
    EXPECT_EQ(e.peekU8(), 0x05);
    EXPECT_TRUE(e.ok());
}

TEST(DataExtractor, SubViewsKeepTheByteOrderAndTheirBounds) {
    const std::string input = bytes({0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17});
    // The parent is const: subView takes an offset from the start of the view and neither uses nor
    // moves the cursor.
    const QLDataExtractor e(input, kBig);
    QLDataExtractor sub = e.subView(2, 4);
    EXPECT_EQ(sub.byteOrder(), kBig);
    EXPECT_EQ(sub.size(), 4u);
    EXPECT_EQ(sub.getU16(), 0x1213);
    EXPECT_EQ(sub.offset(), 2u);  // counted from the sub-view's start
    // Two of the sub-view's four bytes are left, so a 4-byte read must stop at its own bound.
    EXPECT_EQ(sub.getU32(), 0u);  // the parent has these bytes, the sub-view not
    EXPECT_STREQ(sub.error(), "truncated u32");
    EXPECT_EQ(sub.errorOffset(), 2u);
    EXPECT_EQ(e.offset(), 0u);
    EXPECT_TRUE(e.ok());

    // An empty range that starts exactly at the end is valid; {9, 0} below, one further, is not.
    EXPECT_TRUE(e.subView(8, 0).ok());
    EXPECT_TRUE(e.subView(0, 8).ok());
    // Several of these sums wrap around in 64 bits. 8 + kMax comes to 7, which a check of the form
    // offset + length <= size would accept for this 8-byte view.
    for (const auto& [offset, length] : std::vector<std::pair<uint64_t, uint64_t>>{
             {0, 9}, {9, 0}, {4, 5}, {kMax, 1}, {1, kMax}, {kMax, kMax}, {8, kMax}}) {
        // The failure is recorded in the returned view alone; the parent stays ok, as the check
        // after the loop confirms.
        const QLDataExtractor bad = e.subView(offset, length);
        EXPECT_STREQ(bad.error(), "sub-view out of range") << offset << "+" << length;
        EXPECT_EQ(bad.size(), 0u);
        EXPECT_EQ(bad.byteOrder(), kBig);
    }
    EXPECT_TRUE(e.ok());

    // A sub-view taken at the cursor moves the cursor past it.
    QLDataExtractor cursor(input, kLittle);
    cursor.getU8();
    // Takes bytes 1 to 3 and leaves the cursor at 4. The new view starts at its own offset 0, so
    // its first two bytes, 0x11 0x12, read as 0x1211.
    QLDataExtractor record = cursor.getSubView(3);
    EXPECT_EQ(cursor.offset(), 4u);
    EXPECT_EQ(record.byteOrder(), kLittle);
    EXPECT_EQ(record.getU16(), 0x1211);
    EXPECT_EQ(record.getU8(), 0x13);
    EXPECT_TRUE(record.atEnd());
    // Four bytes are left. Unlike subView, a failure here marks both the cursor and the returned
    // view, so reads from either answer zero even if the caller has not checked yet.
    QLDataExtractor tooLong = cursor.getSubView(5);
    EXPECT_STREQ(tooLong.error(), "truncated sub-view");
    EXPECT_EQ(tooLong.getU8(), 0);
    EXPECT_STREQ(cursor.error(), "truncated sub-view");
    EXPECT_EQ(cursor.errorOffset(), 4u);
    EXPECT_EQ(cursor.offset(), 4u);
}

TEST(DataExtractor, FirstErrorSticksAndLaterReadsAnswerZeroWithoutMoving) {
    // The last byte is a zero so that, after the failure at offset 4, getCString would find a
    // terminator. Its empty answer below is thus due to the earlier error and not to missing
    // input.
    const std::string input = bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00});
    QLDataExtractor e(input, kLittle);
    EXPECT_TRUE(e.ok());
    EXPECT_STREQ(e.error(), "");
    e.skip(4);
    // A failed 8-byte read does not use up the three bytes, and they are what the calls below try
    // to read.
    EXPECT_EQ(e.getU64(), 0u);  // three bytes left
    EXPECT_FALSE(e.ok());
    EXPECT_STREQ(e.error(), "truncated u64");
    EXPECT_EQ(e.errorOffset(), 4u);

    // Bytes remain, yet nothing more is read and nothing moves.
    EXPECT_EQ(e.getU8(), 0);
    EXPECT_EQ(e.getU16(), 0);
    EXPECT_EQ(e.getS8(), 0);
    EXPECT_EQ(e.getULEB128(), 0u);
    EXPECT_EQ(e.getSLEB128(), 0);
    EXPECT_EQ(e.getCString(), "");
    EXPECT_EQ(e.getBytes(1), "");
    EXPECT_EQ(e.peekU8(), 0);
    // Even calls that could not go out of bounds fail now. In particular seek(0) neither rewinds
    // nor clears an error.
    EXPECT_FALSE(e.skip(0));
    EXPECT_FALSE(e.skip(1));
    EXPECT_FALSE(e.seek(0));
    EXPECT_FALSE(e.getSubView(0).ok());
    // A later fail() does not replace the message or offset of the first error, which is the one
    // nearest to the cause.
    EXPECT_FALSE(e.fail("bad record"));
    EXPECT_EQ(e.offset(), 4u);
    // Three bytes lie beyond the cursor, but a failed view reports none, which keeps remaining()
    // in step with atEnd().
    EXPECT_EQ(e.remaining(), 0u);
    EXPECT_TRUE(e.atEnd());  // so a decode loop ends
    EXPECT_STREQ(e.error(), "truncated u64");
    EXPECT_EQ(e.errorOffset(), 4u);

    // A sub-view of the view still works: it does not depend on the cursor.
    EXPECT_EQ(e.subView(4, 2).getU16(), 0x0605);
    EXPECT_EQ(e.size(), input.size());

    // A decoder's own finding is recorded the same way.
    QLDataExtractor d(input);
    d.skip(2);
    // fail() returns false, so a decoder with a bool result can return the call directly. It
    // records the current cursor, here 2.
    EXPECT_FALSE(d.fail("record size below its header"));
    EXPECT_STREQ(d.error(), "record size below its header");
    EXPECT_EQ(d.errorOffset(), 2u);
    EXPECT_EQ(d.getU8(), 0);
}

TEST(DataExtractor, RangesNearTheTopOfTheAddressSpace) {
    struct RangeCase {
        uint64_t offset;
        uint64_t length;
        uint64_t size;
        bool valid;
    };
    const uint64_t huge = kMax;
    // An empty range may start at the size but not after it: {8, 0, 8} is valid, {9, 0, 8} is not.
    // With a size of 2^64 - 1, {huge - 1, 1} ends exactly at the end and is valid, while {1, huge}
    // is one too long and its sum wraps to 0.
    const RangeCase cases[] = {
        {0, 0, 0, true},       {0, 1, 0, false},          {0, 8, 8, true},         {8, 0, 8, true},
        {9, 0, 8, false},      {7, 1, 8, true},           {7, 2, 8, false},        {1, huge, 8, false},
        {huge, 1, 8, false},   {huge, huge, 8, false},    {2, huge - 1, 8, false},  // 2 + (max - 1) wraps to 0
        {huge, 0, huge, true}, {huge - 1, 1, huge, true}, {huge, 1, huge, false},  {1, huge, huge, false},
    };
    for (const RangeCase& c : cases)
        EXPECT_EQ(QLDataExtractor::validRange(c.offset, c.length, c.size), c.valid)
            << c.offset << "+" << c.length << " in " << c.size;

    const std::string input = "abcdefgh";
    QLDataExtractor e(input);
    // The member form takes the view's own size, 8, as the limit.
    EXPECT_TRUE(e.validRange(0, 8));
    EXPECT_FALSE(e.validRange(2, huge - 1));

    // Lengths that would wrap an `offset + length` sum fail every call.
    QLDataExtractor s(input);
    s.skip(2);
    // 2 + (2^64 - 2) wraps to 0, so a check on the sum would let this pass and move the cursor
    // backwards.
    EXPECT_FALSE(s.skip(huge - 1));
    EXPECT_EQ(s.offset(), 2u);
    QLDataExtractor b(input);
    b.skip(2);
    EXPECT_EQ(b.getBytes(huge - 1), "");
    EXPECT_STREQ(b.error(), "truncated bytes");
    QLDataExtractor v(input);
    v.skip(2);
    // Here the view that comes back is marked as failed too, so the huge length never becomes the
    // size of a view.
    EXPECT_FALSE(v.getSubView(huge - 1).ok());
    EXPECT_EQ(v.offset(), 2u);
    QLDataExtractor k(input);
    EXPECT_FALSE(k.seek(huge));
    EXPECT_EQ(k.offset(), 0u);

    // The last byte is readable, the one after it is not.
    QLDataExtractor end(input);
    ASSERT_TRUE(end.seek(7));
    EXPECT_EQ(end.getU8(), 'h');
    EXPECT_TRUE(end.atEnd());
    EXPECT_EQ(end.getU8(), 0);
    EXPECT_STREQ(end.error(), "truncated u8");
    // The error offset can equal the size, one past the last byte, so it must not be used as an
    // index without a check.
    EXPECT_EQ(end.errorOffset(), 8u);
}

// A small big-endian record of every kind of field, the shape of a file
// header followed by a length-prefixed body.
struct Record {
    uint32_t magic = 0;
    uint16_t version = 0;
    uint64_t count = 0;
    int64_t delta = 0;
    // A view into the decoded bytes, valid only while they live; the other fields are plain
    // values.
    std::string_view name;
    uint64_t bodyValue = 0;
    uint16_t bodyTag = 0;
    uint8_t trailer = 0;
};

// Reads the fields in their stored order with no check in between. That works because the first
// error sticks: later reads answer zero without moving, and one test at the end covers them all.
// On failure `r` may be partly filled.
bool decodeRecord(QLDataExtractor& e, Record& r) {
    r.magic = e.getU32();
    r.version = e.getU16();
    r.count = e.getULEB128();
    r.delta = e.getSLEB128();
    r.name = e.getCString();
    // If the length itself cannot be read, it counts as 0, but getSubView then fails as well
    // because the cursor already holds an error. A length beyond the remaining bytes fails here.
    QLDataExtractor body = e.getSubView(e.getULEB128());
    r.bodyValue = body.getU64();
    r.bodyTag = body.getU16();
    r.trailer = e.getU8();
    // body has its own error state, which e does not see: a stored length of 9 would fail in
    // body's last read while e stays ok. atEnd rejects a body longer than its fields, and since it
    // is also true after an error it cannot replace body.ok().
    return e.ok() && body.ok() && body.atEnd();
}

// 27 bytes in all. The count is 0xac 0x02, 44 + 2 * 128 = 300; the delta is 0xff 0x7e, 127 + 126 *
// 128 - 16384 = -129. The body length 0x0a covers the 8-byte value and the 2-byte tag.
const std::string kRecord = bytes({
    0x51, 0x4c, 0x44, 0x58,                          // magic
    0x00, 0x03,                                      // version
    0xac, 0x02,                                      // count 300
    0xff, 0x7e,                                      // delta -129
    'n',  'a',  'm',  'e',  0x00,                    // name
    0x0a,                                            // body length
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // body value
    0xbe, 0xef,                                      // body tag
    0x7a,                                            // trailer
});

TEST(DataExtractor, EveryTruncatedPrefixOfARecordFailsCleanly) {
    // Counts the calls, so that a sweep which passes too few prefixes cannot succeed unnoticed.
    std::size_t prefixes = 0;
    qltest::truncationSweep(kRecord, [&](std::string_view prefix) {
        ++prefixes;
        SCOPED_TRACE(prefix.size());
        QLDataExtractor e(prefix, kBig);
        Record r;
        const bool decoded = decodeRecord(e, r);
        if (prefix.size() < kRecord.size()) {
            EXPECT_FALSE(decoded);
            // The trailer is the last byte and is read through e, so whichever byte is missing, e
            // itself must fail and not just body.
            EXPECT_FALSE(e.ok());
            EXPECT_STRNE(e.error(), "");
            // Equality is allowed: a read that starts where the prefix ends reports the prefix
            // size.
            EXPECT_LE(e.errorOffset(), prefix.size());
            EXPECT_LE(e.offset(), prefix.size());
            // The name is set once its terminator lies within the prefix. It must then point into
            // the prefix and not past its end; an empty view is left out, as it has no bytes to
            // place.
            if (!r.name.empty()) {
                EXPECT_GE(r.name.data(), prefix.data());
                EXPECT_LE(r.name.data() + r.name.size(), prefix.data() + prefix.size());
            }
            // Leaves the callback for this prefix only; the sweep goes on.
            return;
        }
        ASSERT_TRUE(decoded) << e.error() << " at " << e.errorOffset();
        EXPECT_TRUE(e.atEnd());
        EXPECT_EQ(r.magic, 0x514c4458u);
        EXPECT_EQ(r.version, 3);
        EXPECT_EQ(r.count, 300u);
        EXPECT_EQ(r.delta, -129);
        EXPECT_EQ(r.name, "name");
        EXPECT_EQ(r.bodyValue, 0x0102030405060708u);
        EXPECT_EQ(r.bodyTag, 0xbeef);
        EXPECT_EQ(r.trailer, 0x7a);
    });
    // Lengths 0 to 27 make 28 prefixes, the empty one and the full record included.
    EXPECT_EQ(prefixes, kRecord.size() + 1);
}

}  // namespace
