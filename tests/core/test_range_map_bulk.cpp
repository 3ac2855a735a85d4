/*
 * Exercises the operations that treat a range map as a whole: filling, copying, merging, querying,
 * cutting out, shifting and printing. Two tests also build a reference by single insertions and
 * compare tree descriptions, because nearest look-ups depend on the shape of the tree and equal
 * entry lists would not reveal a difference. Several operations are given the map itself as the
 * other operand, where clearing or changing the target too early would destroy the source. Tree
 * checks follow operations that move entries in place, since stale bounds would mislead later
 * look-ups.
 */
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "QLCore/QLRangeMap2.h"
#include "RangeMapEntries.h"
#include "RangeTestValue.h"

using Quellora::QLException;
using Quellora::QLRange;
using Quellora::QLRangeMap;

namespace {

// The shared map type, its range and entries.
using namespace rangetest;
// None of the values is 0, so a 0 from a look-up can only mean a miss.
enum { a = 1, b = 2, c = 3 };

// Sets the entries in list order, so a later one cuts an earlier one, and the order also affects
// how nearest ties fall.
IntMap build(const Entries& list) {
    IntMap map;
    map.setDebug(true);
    for (auto& e : list) map.setValueForRange(e.second, e.first);
    return map;
}

}  // namespace

TEST(QLRangeMap2Bulk, FillingFromVectors) {
    // Ranges and values are paired by index and set in turn: [5, 15) cuts the first entry down to
    // [0, 5). The zero-length range is skipped together with its value, but both still count when
    // the two sizes are compared.
    IntMap map(IntMap::QLRangeMapRangeVector{R(0, 10), R(5, 10), R(20, 0)}, IntMap::QLRangeMapValueVector{a, b, c});
    EXPECT_EQ(entries(map), (Entries{{R(0, 5), a}, {R(5, 10), b}}));
    EXPECT_FALSE(map.debug());

    try {
        IntMap bad(IntMap::QLRangeMapRangeVector{R(0, 1), R(1, 1), R(2, 1)}, IntMap::QLRangeMapValueVector{a, b});
        ADD_FAILURE() << "no exception";
    } catch (const QLException& e) {
        EXPECT_EQ(e.message, "unequal number of values and ranges");
        EXPECT_EQ(e.file, "QLRangeMap2");
    }

    // Unequal vectors leave the map as it was, even with the clear flag.
    EXPECT_THROW(map.setRangesAndValues({R(0, 1), R(1, 1), R(2, 1)}, {a, b}, true), QLException);
    EXPECT_EQ(entries(map), (Entries{{R(0, 5), a}, {R(5, 10), b}}));

    // Without the flag the pairs are added to what is there: [12, 22) cuts the entry [5, 15) to
    // [5, 12), length 7, and the range of zero length is dropped along with its a.
    map.setRangesAndValues({R(12, 10), R(30, 0), R(40, 2)}, {c, a, b});
    EXPECT_EQ(entries(map), (Entries{{R(0, 5), a}, {R(5, 7), b}, {R(12, 10), c}, {R(40, 2), b}}));
    map.setRangesAndValues({R(1, 1)}, {c}, true);
    EXPECT_EQ(entries(map), (Entries{{R(1, 1), c}}));

    // Both vectors start with a leftover element, to show that the getters replace the contents
    // even when the map has nothing to give. Ranges and values come out in location order, index
    // for index.
    IntMap::QLRangeMapRangeVector ranges{R(9, 9)};
    IntMap::QLRangeMapValueVector values{7};
    IntMap().SWIG_getRanges(ranges);
    IntMap().SWIG_getValues(values);
    EXPECT_TRUE(ranges.empty() && values.empty());
    IntMap two = build({{R(20, 5), b}, {R(0, 5), a}});
    two.SWIG_getRanges(ranges);
    two.SWIG_getValues(values);
    EXPECT_EQ(ranges, (IntMap::QLRangeMapRangeVector{R(0, 5), R(20, 5)}));
    EXPECT_EQ(values, (IntMap::QLRangeMapValueVector{a, b}));
}

// A copy, an assignment and an addition into an empty map give the tree
// that inserting the source's entries one by one in location order gives,
// colours and subtree spans included, so that every answer (ties of the
// nearest look-ups too) stays that of such a tree; also for a map shifted
// past the largest key, whose entries then come out of location order.
TEST(QLRangeMap2Bulk, CopiesHaveTheTreeOfOneByOneInsertion) {
    const auto describe = [](const IntMap::Tree& tree) {
        std::ostringstream text;
        tree.getDescription(text);
        return text.str();
    };
    std::vector<IntMap> sources;
    for (const int count : {1, 2, 3, 7, 8, 9, 100, 1000}) {
        IntMap map;
        // Entries made out of order, a few of them touching their neighbours.
        for (int i = 0; i < count; ++i) {
            // 7919 is a prime that divides none of the counts, so the products visit each slot
            // exactly once, in a scattered order for the larger counts.
            const int slot = (i * 7919) % count;
            // Slots are 10 apart, so a length of 10 touches the next slot and a length of 4 leaves
            // a gap of 6.
            map.setValueForRange(i, R(slot * 10, slot % 3 == 0 ? 10 : 4));
        }
        sources.push_back(map);
    }
    IntMap shifted = build({{R(0, 10), a}, {R(40, 5), b}, {R(0x7fffffe0, 8), c}, {R(0x7ffffff0, 15), a}});
    // 0x7fffffe0 + 0x20 passes the largest int and becomes the smallest one, so the last two
    // entries now have the lowest locations but are still visited last.
    shifted.addOffset(0x20);
    sources.push_back(shifted);

    for (const IntMap& source : sources) {
        SCOPED_TRACE(source.size());
        IntMap::Tree reference;
        for (auto it = source.begin(); it != source.end(); ++it) reference.insert(it.range(), it.value());
        IntMap copy(source);
        IntMap assigned;
        assigned.setDebug(true);
        assigned = source;
        IntMap added;
        added += source;
        Entries inserted;
        // The expected entries are taken from the reference and not from the source: for the
        // shifted map, inserting puts them back into location order, which the source's own
        // iteration does not give.
        for (auto it = reference.beginNodes(); it != reference.endNodes(); ++it)
            inserted.emplace_back((*it)->key, (*it)->value);
        for (const IntMap* made : {&copy, &assigned, &added}) {
            EXPECT_EQ(entries(*made), inserted);
            EXPECT_NO_THROW(made->tree().verify());
            EXPECT_EQ(describe(made->tree()), describe(reference));
        }
    }
}

// Setting pairs in order gives the map, tree and all, that setting them one
// by one gives: pairs that follow one another go in without a search, and
// from one that overlaps, repeats a start, is empty or runs past the largest
// key on, the rest are set as setValueForRange sets them.
TEST(QLRangeMap2Bulk, SettingPairsInOrderEqualsSettingThemOneByOne) {
    typedef std::vector<std::pair<R, int>> Pairs;
    const auto describe = [](const IntMap& map) {
        std::ostringstream text;
        map.tree().getDescription(text);
        return text.str();
    };
    Pairs many;
    // Each fourth range fills its step of 8 and touches the next one; the others leave a gap of 5.
    // The last one ends at 3995, so the location loop below runs past the end of this map.
    for (int i = 0; i < 500; ++i) many.emplace_back(R(i * 8, i % 4 == 0 ? 8 : 3), i);
    struct Case {
        const char* name;
        Entries before;
        Pairs pairs;
    };
    // Each case other than the first two, and the one that starts right after the existing
    // entries, breaks the simple ascending order somewhere. A refused pair must not stop the rest:
    // after the range running past the largest key, the c at 0x7ffffff8 is still set.
    const Case cases[] = {
        {"apart and touching", {}, {{R(0, 4), a}, {R(4, 4), b}, {R(20, 1), c}}},
        {"many", {}, many},
        {"overlapping", {}, {{R(0, 10), a}, {R(5, 10), b}, {R(30, 5), c}}},
        {"one start twice", {}, {{R(0, 10), a}, {R(10, 2), b}, {R(10, 5), c}, {R(40, 1), a}}},
        {"out of order", {}, {{R(20, 5), a}, {R(0, 5), b}, {R(30, 5), c}}},
        {"empty and negative", {}, {{R(0, 5), a}, {R(7, 0), b}, {R(9, -3), c}, {R(12, 2), a}}},
        {"past the largest key", {}, {{R(0, 5), a}, {R(0x7ffffff0, 0x20), b}, {R(0x7ffffff8, 2), c}}},
        {"after the entries", {{R(0, 10), a}, {R(20, 5), b}}, {{R(25, 5), c}, {R(40, 5), a}}},
        {"among the entries", {{R(0, 10), a}, {R(20, 5), b}}, {{R(5, 10), c}, {R(30, 5), a}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both maps start from the same entries, set in the same order, so a difference in the
        // trees can only come from the bulk call.
        IntMap expected = build(c.before);
        for (const auto& pair : c.pairs) expected.setValueForRange(pair.second, pair.first);
        IntMap map = build(c.before);
        map.setValuesForRangesInOrder(c.pairs);
        EXPECT_EQ(entries(map), entries(expected));
        EXPECT_EQ(describe(map), describe(expected));
        EXPECT_NO_THROW(map.tree().verify());
        QLRange<int> range;
        // Each location is looked up with the nearest search, where a tie is settled by the shape
        // of the tree. This catches a difference that comparing entries alone would miss.
        for (int x = -2; x < 4100; ++x) {
            ASSERT_EQ(map.valueAndRangeForLocation(x, range, false), expected.valueForLocation(x, false)) << x;
            ASSERT_EQ(range, expected.rangeForLocation(x, false)) << x;
        }
    }
}

TEST(QLRangeMap2Bulk, CopyAndAssignment) {
    IntMap source = build({{R(0, 10), a}, {R(20, 10), b}, {R(40, 10), c}});
    IntMap copy(source);
    EXPECT_EQ(copy, source);
    IntMap target;
    target.setDebug(true);
    target.setValueForRange(c, R(100, 1));
    // Assignment replaces the entry at 100 and leaves the target with its debug flag on, while the
    // plain copies seen above start with it off.
    target = source;
    EXPECT_TRUE(target.debug());
    EXPECT_EQ(entries(target), entries(source));
    // Self-assignment must be recognised or otherwise survived, because clearing the target first
    // would empty the source too.
    target = target;
    EXPECT_EQ(entries(target), entries(source));
}

TEST(QLRangeMap2Bulk, QueriesInRange) {
    IntMap map = build({{R(0, 10), a}, {R(20, 10), b}});
    struct {
        R query;
        IntMap::QLRangeMapRangeVector ranges;
    } cases[] = {
        {R(5, 20), {R(0, 10), R(20, 10)}},  // whole ranges, not cut
        {R(5, 0), {}},
        {R(10, 10), {}},
        {R(25, 100), {R(20, 10)}},
    };
    for (auto& cs : cases) {
        // The leftover elements show that a query replaces the contents of the vector, also when
        // nothing overlaps. [10, 20) only touches both entries and so finds neither.
        IntMap::QLRangeMapRangeVector ranges{R(1, 1)};
        IntMap::QLRangeMapValueVector values{9};
        map.getRangesInRange(cs.query, ranges);
        map.getValuesInRange(cs.query, values);
        EXPECT_EQ(ranges, cs.ranges) << cs.query;
        EXPECT_EQ(values.size(), cs.ranges.size()) << cs.query;
    }

    IntMap lengths = build({{R(0, 5), a}, {R(10, 10), b}, {R(30, 15), c}});
    IntMap::QLRangeMapRangeVector shorter;
    // The limit is strict: with 10, the entry of length 10 is not listed, and the removal below
    // keeps it.
    lengths.getRangesShorterThan(10, shorter);
    EXPECT_EQ(shorter, (IntMap::QLRangeMapRangeVector{R(0, 5)}));
    lengths.removeRangesShorterThan(10);
    EXPECT_EQ(entries(lengths), (Entries{{R(10, 10), b}, {R(30, 15), c}}));

    IntMap byValue = build({{R(0, 10), a}, {R(10, 10), b}, {R(20, 10), a}});
    // Removal by value takes out each entry that holds it, here the first and the third, not just
    // the first match.
    byValue.removeValue(a);
    EXPECT_EQ(entries(byValue), (Entries{{R(10, 10), b}}));
}

// Entries grow, no new ones are made. Each entry in the range is stretched forward to the start of
// the next, the first also back to the start of the range and the last on to its end: a at [10,
// 20) becomes [0, 30), b runs to 90 and c to 100. If no entry overlaps the range there is no value
// to spread, and the map stays as it was.
TEST(QLRangeMap2Bulk, FillingGaps) {
    struct Case {
        Entries before;
        R range;
        Entries after;
    } cases[] = {
        {{{R(10, 10), a}, {R(30, 10), b}, {R(90, 5), c}}, R(0, 100), {{R(0, 30), a}, {R(30, 60), b}, {R(90, 10), c}}},
        {{{R(10, 10), a}}, R(0, 100), {{R(0, 100), a}}},
        {{{R(200, 10), a}, {R(300, 10), b}}, R(0, 100), {{R(200, 10), a}, {R(300, 10), b}}},
        // Entries reaching outside the range keep those parts; others are untouched.
        {{{R(-50, 10), c}, {R(-5, 10), a}, {R(50, 60), b}, {R(200, 1), c}},
         R(0, 100),
         {{R(-50, 10), c}, {R(-5, 55), a}, {R(50, 60), b}, {R(200, 1), c}}},
    };
    for (auto& cs : cases) {
        IntMap map = build(cs.before);
        map.fillGapsInRange(cs.range);
        EXPECT_EQ(entries(map), cs.after) << cs.range;
        map.tree().verify();  // the endpoints were brought up to date
        // The last location of a stretched entry often lies in the part just gained, so this
        // look-up fails if the tree still searches with the old ends.
        for (auto& e : cs.after) EXPECT_EQ(map.rangeForLocation(e.first.end() - 1), e.first);
    }
    IntMap empty;
    empty.fillGapsInRange(R(0, 10));
    EXPECT_TRUE(empty.isEmpty());
}

// Pieces are cut to the range: [15, 35) takes [15, 20) and [30, 35). Without append the
// destination is emptied even when nothing overlaps. With append only the pieces overwrite it, not
// the source's gaps: for [12, 32) the destination keeps its c in [25, 30), between the two pieces,
// and in [32, 35) behind them.
TEST(QLRangeMap2Bulk, SubMapInRange) {
    const IntMap source = build({{R(10, 10), a}, {R(30, 10), b}});
    struct Case {
        const char* what;
        R range;
        Entries destinationBefore;
        bool append;
        Entries after;
    } cases[] = {
        {"cut to the range", R(15, 20), {{R(0, 5), c}}, false, {{R(15, 5), a}, {R(30, 5), b}}},
        {"inside one entry", R(12, 3), {}, false, {{R(12, 3), a}}},
        {"nothing overlaps", R(20, 10), {{R(0, 5), c}}, false, {}},
        // Appending keeps what the destination holds outside the copied pieces.
        {"append beside", R(10, 10), {{R(0, 5), c}}, true, {{R(0, 5), c}, {R(10, 10), a}}},
        {"append over",
         R(12, 20),
         {{R(0, 15), c}, {R(25, 10), c}},
         true,
         {{R(0, 12), c}, {R(12, 8), a}, {R(25, 5), c}, {R(30, 2), b}, {R(32, 3), c}}},
    };
    for (auto& cs : cases) {
        IntMap destination = build(cs.destinationBefore);
        source.getSubMapInRange(cs.range, destination, cs.append);
        EXPECT_EQ(entries(destination), cs.after) << cs.what;
    }

    // Into itself.
    IntMap self = build({{R(10, 10), a}, {R(30, 10), b}});
    // Source and destination are one map here, so the pieces must be collected before the
    // destination is cleared. The appending call then lays the same pieces over themselves and
    // changes nothing.
    self.getSubMapInRange(R(15, 20), self, false);
    EXPECT_EQ(entries(self), (Entries{{R(15, 5), a}, {R(30, 5), b}}));
    self.getSubMapInRange(R(0, 100), self, true);
    EXPECT_EQ(entries(self), (Entries{{R(15, 5), a}, {R(30, 5), b}}));
}

TEST(QLRangeMap2Bulk, Offsets) {
    QLRangeMap<unsigned long, int> map;
    map.setDebug(true);
    map.setValueForRange(a, QLRange<unsigned long>(0, 16));
    map.setValueForRange(b, QLRange<unsigned long>(32, 16));
    const QLRangeMap<unsigned long, int> original(map);
    map.addOffset(0x1000);
    EXPECT_EQ(map.valueForLocation(0x1020), b);
    EXPECT_EQ(map.valueForLocation(0x20), 0);
    // 0x1018 is 8 away from the end of the first entry and 8 from the start of the second, and the
    // tie goes to a, which was set first.
    EXPECT_EQ(map.valueForLocation(0x1018, false), a);
    EXPECT_EQ(map.enclosingRange(), QLRange<unsigned long>(0x1000, 48));
    // The bounds kept in the tree for searching have to move along with the keys, and this check
    // throws if they do not agree.
    map.tree().verify();
    map.subtractOffset(0x1000);
    EXPECT_EQ(map, original);

    IntMap negative = build({{R(0, 10), a}});
    negative.subtractOffset(20);
    EXPECT_EQ(negative.rangeForLocation(-15), R(-20, 10));
}

TEST(QLRangeMap2Bulk, MergingAndComparing) {
    IntMap x = build({{R(0, 10), a}, {R(20, 10), a}});
    const IntMap y = build({{R(5, 20), b}});
    // The right operand wins where both hold something: [5, 25) from y cuts the tail of the first
    // entry of x and the front of the second.
    IntMap sum = x + y;
    EXPECT_EQ(entries(sum), (Entries{{R(0, 5), a}, {R(5, 20), b}, {R(25, 5), a}}));
    // Subtraction goes by range alone. The entry of y holds b, yet it takes [5, 25) out of entries
    // that hold a.
    IntMap difference = x - y;
    EXPECT_EQ(entries(difference), (Entries{{R(0, 5), a}, {R(25, 5), a}}));
    EXPECT_EQ(entries(x), (Entries{{R(0, 10), a}, {R(20, 10), a}}));

    // The map is read and changed at once in these two calls, so neither may lose its place when
    // entries are cut or erased under it.
    x += x;
    EXPECT_EQ(entries(x), (Entries{{R(0, 10), a}, {R(20, 10), a}}));
    x -= x;
    EXPECT_TRUE(x.isEmpty());

    EXPECT_EQ(build({{R(0, 10), a}, {R(20, 10), b}}), build({{R(20, 10), b}, {R(0, 10), a}}));
    EXPECT_NE(build({{R(0, 10), a}}), build({{R(0, 10), a}, {R(20, 10), b}}));
    EXPECT_NE(build({{R(0, 10), a}}), build({{R(0, 10), b}}));
    EXPECT_NE(build({{R(0, 10), a}}), build({{R(0, 11), a}}));

    typedef boost::shared_ptr<RangeTestValue> Ptr;
    QLRangeMap<int, Ptr> p, q;
    // Values of a pointer type are compared as pointers. Two objects with equal contents make the
    // maps differ, and removeValue finds the entry because it is given the same pointer.
    const Ptr shared(new RangeTestValue(1));
    p.setValueForRange(shared, R(0, 1));
    q.setValueForRange(shared, R(0, 1));
    EXPECT_EQ(p, q);
    q.setValueForRange(Ptr(new RangeTestValue(1)), R(0, 1));  // an equal object, another pointer
    EXPECT_NE(p, q);
    p.removeValue(shared);
    EXPECT_TRUE(p.isEmpty());
}

TEST(QLRangeMap2Bulk, Description) {
    QLRangeMap<unsigned long, int> map;
    std::ostringstream empty;
    // With no entries nothing is written, so the pending width and the hex flag must still be
    // there for the caller's next output.
    empty << std::hex;
    empty.width(30);
    map.getDescription(empty);
    EXPECT_EQ(empty.str(), "");
    EXPECT_EQ(empty.width(), 30);
    EXPECT_EQ(empty.flags() & std::ios_base::basefield, std::ios_base::hex);

    map.setValueForRange(42, QLRange<unsigned long>(0x1000, 0x10));
    // Set second but printed first, as lines come in location order. The locations are hex while
    // the values are decimal, so 0x20 shows as 32.
    map.setValueForRange(0x20, QLRange<unsigned long>(0, 0x10));
    std::ostringstream os;
    map.getDescription(os);
    EXPECT_EQ(os.str(),
              "[         0,       0x10) -> [i] 32\n"
              "[    0x1000,     0x1010) -> [i] 42\n");

    IntMap one = build({{R(0x10, 0x10), 42}});
    std::ostringstream padded;
    // The width applies to the whole range text, which is 24 characters long and gets six fill
    // characters on its right to make 30. Inside the range the padding stays blank, unlike when a
    // range is streamed on its own and takes the stream's fill.
    padded << std::setw(30) << std::setfill('_');
    const std::ios_base::fmtflags flags = padded.flags();
    one.getDescription(padded);
    EXPECT_EQ(padded.str(), "[      0x10,       0x20)______ -> [i] 42\n");
    EXPECT_EQ(padded.flags(), flags);

    QLRangeMap<int, RangeTestValue> values;
    values.setValueForRange(RangeTestValue(5), R(1, 1));
    std::ostringstream vs;
    values.getDescription(vs);
    // The expected text is built with typeid because the name of a type depends on the compiler,
    // and only the part around it is fixed.
    EXPECT_EQ(vs.str(), "[       0x1,        0x2) -> [" + std::string(typeid(RangeTestValue).name()) + "] <5>\n");
}
