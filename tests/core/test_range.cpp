/*
 * Pins down how a half-open range, kept as a location and a length, behaves: membership, overlap,
 * ordering, arithmetic at the limits of the key type, text form and archived form. The first tests
 * work on range values alone. The archive tests write a document to a string and read it back into
 * a range preset to 7, 7, so that a field the decoder skips shows up. Element texts are also
 * checked apart from the round trip, since a writer and a reader wrong in the same way would still
 * agree.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>

#include "QLCore/QLRange.h"

using Quellora::QLRange;

template <class K>
static std::string text(const QLRange<K>& r) {
    std::ostringstream os;
    os << r;
    return os.str();
}

TEST(QLRange, DefaultIsEmptyRangeButZeroLengthElsewhereIsNot) {
    QLRange<int> r;
    EXPECT_EQ(r, QLRange<int>::EMPTY_RANGE);
    EXPECT_TRUE(r.isEmpty());
    // isEmpty is not a test for zero length: this range holds no location, not even 5, and still
    // does not count as empty. Code that needs to know whether a range covers anything must look
    // at its length.
    EXPECT_FALSE(QLRange<int>(5, 0).isEmpty());
    EXPECT_FALSE(QLRange<int>(5, 0).contains(5));
    EXPECT_NE(QLRange<long>(1, 2), QLRange<long>(1, 3));
    // Ordering goes by location first and by length only on a tie, so (0, 9) sorts before (1, 1)
    // although it is longer.
    EXPECT_LT(QLRange<long>(1, 2), QLRange<long>(1, 3));
    EXPECT_LT(QLRange<long>(0, 9), QLRange<long>(1, 1));
}

TEST(QLRange, ContainsAndOverlaps) {
    const QLRange<int> r(10, 5);
    struct {
        int x;
        bool in;
    } points[] = {{9, false}, {10, true}, {14, true}, {15, false}};
    for (auto& p : points) EXPECT_EQ(r.contains(p.x), p.in) << p.x;

    // A contained range may start at the end if its length is zero: {15, 0} is inside [10, 15)
    // although the location 15 is not. {14, 2} reaches 16 and {9, 2} starts too early.
    struct {
        QLRange<int> other;
        bool in;
    } ranges[] = {{{10, 5}, true}, {{12, 0}, true}, {{15, 0}, true}, {{14, 2}, false}, {{9, 2}, false}};
    for (auto& c : ranges) EXPECT_EQ(r.contains(c.other), c.in) << text(c.other);

    struct {
        QLRange<int> a, b;
        bool overlap;
    } pairs[] = {
        {{10, 5}, {15, 1}, false},  // touching ends
        {{10, 5}, {14, 10}, true}, {{10, 5}, {0, 11}, true},
        {{10, 5}, {0, 10}, false}, {{10, 5}, {12, 0}, false},  // zero length overlaps nothing
        {{12, 0}, {12, 0}, false}, {{10, 5}, {10, 5}, true},
    };
    for (auto& c : pairs) {
        EXPECT_EQ(c.a.overlaps(c.b), c.overlap) << text(c.a) << text(c.b);
        EXPECT_EQ(c.b.overlaps(c.a), c.overlap) << text(c.b) << text(c.a);
    }
}

TEST(QLRange, ArithmeticWrapsInTheKeyType) {
    const uint64_t top = std::numeric_limits<uint64_t>::max();
    // The end is computed modulo 2^64: top - 15 + 32 is 2^64 + 16, which leaves 16.
    QLRange<unsigned long> high(top - 15, 32);
    EXPECT_EQ(high.end(), 16u);

    QLRange<unsigned int> u(4, 1);
    u.offsetLocation(-8);  // 4 - 8 wraps
    EXPECT_EQ(u.location(), 0xfffffffcu);

    QLRange<int> s(-10, 4);
    s.offsetLocation(3);
    EXPECT_EQ(s.location(), -7);
    EXPECT_EQ(s.end(), -3);
}

// For the first check the true difference is 4294967295. Kept in a 32-bit int it would be -1,
// which is below the length 5, and the largest key would seem to lie in a range at the smallest.
TEST(QLRange, SignedExtremesCompareByTrueValue) {
    const int lo = std::numeric_limits<int>::min();
    const int hi = std::numeric_limits<int>::max();
    // The difference hi - lo does not fit an int: it must not wrap into "contained".
    EXPECT_FALSE(QLRange<int>(lo, 5).contains(hi));
    EXPECT_TRUE(QLRange<int>(hi - 4, 4).contains(hi - 1));
    EXPECT_FALSE(QLRange<int>(lo, 5).overlaps(QLRange<int>(hi - 1, 1)));
    EXPECT_FALSE(QLRange<long>(std::numeric_limits<long>::min(), 1).contains(std::numeric_limits<long>::max()));
}

TEST(QLRange, TextForm) {
    // Each bound is right-aligned in ten places, and the second is the end, not the length. Zero
    // prints without 0x, and negative keys print as two's complement at the width of the key type,
    // so a long can overrun the ten places.
    EXPECT_EQ(text(QLRange<unsigned long>(0x10, 0x20)), "[      0x10,       0x30)");
    EXPECT_EQ(text(QLRange<int>(0, 0x10)), "[         0,       0x10)");
    EXPECT_EQ(text(QLRange<int>(-1, 2)), "[0xffffffff,        0x1)");
    EXPECT_EQ(text(QLRange<long>(-16, 16)), "[0xfffffffffffffff0,          0)");

    // The caller's flags survive; the fill character is the stream's.
    std::ostringstream os;
    // The 255 after the range must still print in decimal, which shows that the hex setting used
    // for the bounds does not leak into the stream.
    os << std::setfill('.') << QLRange<int>(1, 1) << " " << 255;
    EXPECT_EQ(os.str(), "[.......0x1, .......0x2) 255");
}

// ---- archive form ----

#include "ArchiveDocuments.h"

namespace {

template <class K>
QLRange<K> roundTrip(const QLRange<K>& in, std::string* document = nullptr) {
    const std::string doc = qltest::WriteDocument([&](Quellora::QLArchiver& a) { a.encodeObjectForKey(&in, "Range"); });
    if (document) *document = doc;
    QLRange<K> out(7, 7);
    qltest::ReadDocument(doc, [&](Quellora::QLUnarchiver& u) { u.decodeObjectForKey("Range", &out); });
    return out;
}

// A document whose Range element holds the given Loc and Len texts.
template <class K>
QLRange<K> readTexts(const char* loc, const char* len) {
    const std::string doc = qltest::WriteDocument([&](Quellora::QLArchiver& a) {
        a.beginElementWithName("Range");
        a.encodeCStringForKey(loc, "Loc");
        // A null length leaves the Len element out altogether, which is how the missing-element
        // case below is made.
        if (len) a.encodeCStringForKey(len, "Len");
        a.endElementWithName("Range");
    });
    QLRange<K> out(7, 7);
    qltest::ReadDocument(doc, [&](Quellora::QLUnarchiver& u) { u.decodeObjectForKey("Range", &out); });
    return out;
}

template <class K>
void expectRoundTrips() {
    // These limits include ranges whose end does not fit the key type. They still have to come
    // back equal, because location and length are archived and the end is not.
    const K lo = std::numeric_limits<K>::min(), hi = std::numeric_limits<K>::max();
    for (const QLRange<K>& r :
         {QLRange<K>(), QLRange<K>(lo, hi), QLRange<K>(hi, 1), QLRange<K>(K(-1), K(2)), QLRange<K>(0x1000, 0x10)})
        EXPECT_EQ(roundTrip(r), r) << r;
}

}  // namespace

TEST(QLRange, ArchiveTexts) {
    QLTEST_SKIP_IF(qltest::missingXmllint());
    // Signed keys are written in decimal and unsigned keys in hex with 0x, zero included. Each doc
    // is filled through the pointer passed to roundTrip below.
    struct Case {
        std::string doc;
        const char* loc;
        const char* len;
    } cases[] = {
        {"", "-1", "2"},
        {"", "0x1000", "0x10"},
        {"", "0x0", "0x0"},
        {"", "-9223372036854775808", "0"},
    };
    roundTrip(QLRange<int>(-1, 2), &cases[0].doc);
    roundTrip(QLRange<unsigned long>(4096, 16), &cases[1].doc);
    roundTrip(QLRange<unsigned int>(0, 0), &cases[2].doc);
    roundTrip(QLRange<long>(std::numeric_limits<long>::min(), 0), &cases[3].doc);
    for (auto& c : cases) {
        ASSERT_TRUE(qltest::WellFormed(c.doc));
        EXPECT_EQ(qltest::XPathString(c.doc, "/Root/Range/Loc"), c.loc) << c.doc;
        EXPECT_EQ(qltest::XPathString(c.doc, "/Root/Range/Len"), c.len) << c.doc;
        // Two children and nothing else: no attributes, no element of the range's own.
        EXPECT_EQ(qltest::XPathNumber(c.doc, "count(/Root/Range/*)"), "2") << c.doc;
        EXPECT_EQ(qltest::XPathNumber(c.doc, "count(/Root/Range/@*)"), "0") << c.doc;
    }
}

TEST(QLRange, ArchiveRoundTrips) {
    expectRoundTrips<int>();
    expectRoundTrips<unsigned int>();
    expectRoundTrips<long>();
    expectRoundTrips<unsigned long>();
}

TEST(QLRange, ArchiveReadsAnyBase) {
    EXPECT_EQ(readTexts<unsigned int>("42", "0x10"), QLRange<unsigned int>(42, 16));
    EXPECT_EQ(readTexts<int>("0x2a", "-3"), QLRange<int>(42, -3));
    // The prefix picks the base, so a leading 0 means octal and 010 reads as 8. Text that is no
    // number reads as 0, unlike a missing element, which throws.
    EXPECT_EQ(readTexts<long>("010", "junk"), QLRange<long>(8, 0));
    // Narrowed to the key type.
    EXPECT_EQ(readTexts<unsigned int>("0x100000005", "1"), QLRange<unsigned int>(5, 1));
    EXPECT_THROW(readTexts<int>("1", nullptr), Quellora::QLException);
}
