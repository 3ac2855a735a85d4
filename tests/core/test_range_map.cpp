/*
 * Checks how a map from ranges to values changes as ranges are set and removed, and what its
 * look-ups answer at the edges. Entries never overlap in the expected results: a newly set range
 * cuts or removes what it covers. The tests build a map from a sequence of sets, then compare the
 * whole entry list or probe single locations. The order of the sets matters twice, for which entry
 * survives and for ties in the nearest look-up. A miss answers with the default value and an empty
 * range.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLRangeMap2.h"
#include "RangeMapEntries.h"
#include "RangeTestValue.h"

using Quellora::QLRange;
using Quellora::QLRangeMap;

namespace {

// The shared map type, its range and entries.
using namespace rangetest;

// One call of setValueForRange. The range comes first here, so the two members are passed in
// swapped order.
struct Set {
    R range;
    int value;
};

IntMap build(std::initializer_list<Set> sets) {
    IntMap map;
    map.setDebug(true);
    for (const Set& s : sets) map.setValueForRange(s.value, s.range);
    return map;
}

}  // namespace

// The last set wins, and older entries keep only what lies outside it. Setting [40, 50) inside [0,
// 100) leaves [0, 40) and [50, 100), both with the old value. A range of zero or negative length
// is refused and cuts nothing. Neighbours with equal values are not joined, so the number of
// entries depends on how they were set.
TEST(QLRangeMap2, SettingCutsWhatItOverlaps) {
    struct Case {
        const char* what;
        std::vector<Set> sets;
        Entries expected;
    } cases[] = {
        {"overlap at the end", {{R(10, 10), 1}, {R(15, 15), 2}}, {{R(10, 5), 1}, {R(15, 15), 2}}},
        {"overlap at the start", {{R(10, 10), 1}, {R(5, 10), 2}}, {{R(5, 10), 2}, {R(15, 5), 1}}},
        {"split", {{R(0, 100), 1}, {R(40, 10), 2}}, {{R(0, 40), 1}, {R(40, 10), 2}, {R(50, 50), 1}}},
        {"covers several",
         {{R(0, 5), 1}, {R(5, 5), 2}, {R(12, 3), 3}, {R(20, 5), 4}, {R(0, 20), 9}},
         {{R(0, 20), 9}, {R(20, 5), 4}}},
        {"same value again", {{R(0, 10), 1}, {R(0, 10), 1}}, {{R(0, 10), 1}}},
        {"touching equal values stay apart", {{R(0, 10), 1}, {R(10, 10), 1}}, {{R(0, 10), 1}, {R(10, 10), 1}}},
        {"zero length refused", {{R(0, 10), 1}, {R(5, 0), 2}}, {{R(0, 10), 1}}},
        {"negative length refused", {{R(0, 10), 1}, {R(5, -3), 2}}, {{R(0, 10), 1}}},
        {"negative locations", {{R(-20, 15), 1}, {R(-10, 20), 2}}, {{R(-20, 10), 1}, {R(-10, 20), 2}}},
    };
    for (auto& c : cases) {
        IntMap map;
        map.setDebug(true);
        for (const Set& s : c.sets) map.setValueForRange(s.value, s.range);
        EXPECT_EQ(entries(map), c.expected) << c.what;
        EXPECT_EQ(map.size(), int64_t(c.expected.size())) << c.what;
    }
}

// Removal cuts in the same way as setting but puts nothing in the hole. Removing [5, 25) shortens
// the first entry to [0, 5) and the second to [25, 30), while [10, 20) lies in the gap and touches
// both entries without changing either.
TEST(QLRangeMap2, RemovingARange) {
    struct Case {
        R removed;
        Entries expected;
    } cases[] = {
        {R(5, 1), {{R(0, 5), 1}, {R(6, 4), 1}, {R(20, 10), 2}}},
        {R(5, 0), {{R(0, 10), 1}, {R(20, 10), 2}}},
        {R(10, 10), {{R(0, 10), 1}, {R(20, 10), 2}}},
        {R(5, 20), {{R(0, 5), 1}, {R(25, 5), 2}}},
        {R(-5, 100), {}},
        {R(0, 10), {{R(20, 10), 2}}},
        {R(8, -4), {{R(0, 10), 1}, {R(20, 10), 2}}},  // negative length removes nothing
    };
    for (auto& c : cases) {
        IntMap map = build({{R(0, 10), 1}, {R(20, 10), 2}});
        // The map returned by build may have gone through a copy, and a copy starts with the debug
        // flag off, so the flag is set again.
        map.setDebug(true);
        map.removeRange(c.removed);
        EXPECT_EQ(entries(map), c.expected) << c.removed;
    }
}

// "Before" means an entry whose end is below x, and "after" one whose start is above x. At 10 the
// first entry ends exactly at x, so nothing is before it; at 11 the first entry is. An entry that
// contains x is neither. The nearest look-up measures to the end of the lower entry and to the
// start of the upper one: at 15 both are 5 away, and the entry set first wins.
TEST(QLRangeMap2, LookupsAroundTwoEntries) {
    // The marker is -1 because 1 and 2 also index rangeOf. The two lambdas turn it into what a
    // missed look-up returns, 0 and an empty range.
    const int MISS = -1;
    struct Case {
        int x;
        int exact;
        int nearestAFirst;  // [0,10) set first
        int nearestBFirst;  // [20,30) set first
        int before;
        int after;
    } cases[] = {
        {-5, MISS, 1, 1, MISS, 1}, {0, 1, 1, 1, MISS, 2},       {9, 1, 1, 1, MISS, 2},  {10, MISS, 1, 1, MISS, 2},
        {11, MISS, 1, 1, 1, 2},    {12, MISS, 1, 1, 1, 2},      {15, MISS, 1, 2, 1, 2}, {18, MISS, 2, 2, 1, 2},
        {19, MISS, 2, 2, 1, 2},    {20, 2, 2, 2, 1, MISS},      {29, 2, 2, 2, 1, MISS}, {30, MISS, 2, 2, 1, MISS},
        {31, MISS, 2, 2, 2, MISS}, {1000, MISS, 2, 2, 2, MISS},
    };
    const R rangeOf[] = {R(), R(0, 10), R(20, 10)};
    IntMap a = build({{R(0, 10), 1}, {R(20, 10), 2}});
    IntMap b = build({{R(20, 10), 2}, {R(0, 10), 1}});
    auto value = [](int v) { return v == MISS ? 0 : v; };
    auto range = [&](int v) { return v == MISS ? R() : rangeOf[v]; };
    for (auto& c : cases) {
        SCOPED_TRACE(c.x);
        // Exact, before and after answers must not depend on the order of the sets, so both maps
        // share these columns. Only the nearest answers below have a column for each map.
        for (IntMap* map : {&a, &b}) {
            EXPECT_EQ(map->rangeForLocation(c.x), range(c.exact));
            EXPECT_EQ(map->valueForLocation(c.x), value(c.exact));
            EXPECT_EQ(map->containsValueForLocation(c.x), c.exact != MISS);
            // The stale range makes sure that a miss overwrites the output with an empty range
            // instead of leaving it alone.
            R filled(7, 7);
            EXPECT_EQ(map->valueAndRangeForLocation(c.x, filled, true), value(c.exact));
            EXPECT_EQ(filled, range(c.exact));
            EXPECT_EQ(map->rangeBeforeLocation(c.x), range(c.before));
            EXPECT_EQ(map->valueAndRangeBeforeLocation(c.x, filled), value(c.before));
            EXPECT_EQ(filled, range(c.before));
            EXPECT_EQ(map->rangeAfterLocation(c.x), range(c.after));
            EXPECT_EQ(map->valueAndRangeAfterLocation(c.x, filled), value(c.after));
            EXPECT_EQ(filled, range(c.after));
        }
        EXPECT_EQ(a.rangeForLocation(c.x, false), range(c.nearestAFirst));
        EXPECT_EQ(a.valueForLocation(c.x, false), c.nearestAFirst);
        EXPECT_EQ(b.rangeForLocation(c.x, false), range(c.nearestBFirst));
        R filled;
        EXPECT_EQ(b.valueAndRangeForLocation(c.x, filled, false), c.nearestBFirst);
        EXPECT_EQ(filled, range(c.nearestBFirst));
        // The tree's own nearest search gives the same node.
        EXPECT_EQ(a.tree().searchNearest(c.x)->key, a.rangeForLocation(c.x, false));
        EXPECT_EQ(b.tree().searchNearest(c.x)->key, b.rangeForLocation(c.x, false));
    }
    // The enclosing range runs from the lowest start to the highest end and takes in the gap.
    EXPECT_EQ(a.enclosingRange(), R(0, 30));
    // One overlapping location is enough here: [5, 25) is not covered throughout, as [10, 20) has
    // no entry, and still gives true. A range lying wholly in the gap, or one of zero length,
    // gives false.
    EXPECT_TRUE(a.containsValueForRange(R(5, 20)));
    EXPECT_FALSE(a.containsValueForRange(R(10, 10)));
    EXPECT_FALSE(a.containsValueForRange(R(5, 0)));
}

TEST(QLRangeMap2, EmptyMapMissesEverything) {
    QLRangeMap<long, RangeTestValue> map;
    QLRange<long> filled(3, 3);
    // The nearest look-up has no entry to fall back on in an empty map, so it must miss just like
    // the exact one.
    for (bool exact : {true, false}) {
        EXPECT_TRUE(map.rangeForLocation(5, exact).isEmpty());
        EXPECT_EQ(map.valueForLocation(5, exact), RangeTestValue());
        EXPECT_EQ(map.valueAndRangeForLocation(5, filled, exact), RangeTestValue());
        EXPECT_TRUE(filled.isEmpty());
    }
    EXPECT_TRUE(map.rangeBeforeLocation(5).isEmpty());
    EXPECT_TRUE(map.rangeAfterLocation(5).isEmpty());
    EXPECT_TRUE(map.enclosingRange().isEmpty());
    EXPECT_FALSE(map.containsValueForRange(QLRange<long>(0, 100)));
    EXPECT_FALSE(map.containsValueForLocation(0));
    EXPECT_TRUE(map.isEmpty());
    EXPECT_EQ(map.begin(), map.end());
}

TEST(QLRangeMap2, TopOfTheUnsignedKeySpace) {
    const unsigned long top = std::numeric_limits<unsigned long>::max();
    typedef QLRange<unsigned long> U;
    QLRangeMap<unsigned long, int> map;
    map.setDebug(true);
    map.setValueForRange(1, U(top - 40, 20));  // [top-40, top-20)
    map.setValueForRange(2, U(top - 15, 15));  // [top-15, top): ends at the largest key
    struct {
        unsigned long x;
        // The values start at 1, which leaves 0, the default int, to stand for a miss. Distances
        // do not wrap around: location 0 is nearest to the first entry, although the second ends
        // at the largest key, one step below 0 in modular arithmetic.
        int exact, nearest, before, after;
    } cases[] = {
        {top - 41, 0, 1, 0, 1}, {top - 40, 1, 1, 0, 2}, {top - 21, 1, 1, 0, 2}, {top - 20, 0, 1, 0, 2},
        {top - 18, 0, 1, 1, 2}, {top - 17, 0, 2, 1, 2}, {top - 15, 2, 2, 1, 0}, {top - 1, 2, 2, 1, 0},
        {top, 0, 2, 1, 0},      {0, 0, 1, 0, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(map.valueForLocation(c.x), c.exact);
        EXPECT_EQ(map.valueForLocation(c.x, false), c.nearest);
        QLRange<unsigned long> r;
        EXPECT_EQ(map.valueAndRangeBeforeLocation(c.x, r), c.before);
        EXPECT_EQ(map.valueAndRangeAfterLocation(c.x, r), c.after);
    }
    EXPECT_EQ(map.enclosingRange(), U(top - 40, 40));
    // Removing [top-10, top) leaves [top-15, top-10), so the look-up at top - 11 asks for the last
    // location still held.
    map.removeRange(U(top - 10, 10));
    EXPECT_EQ(map.rangeForLocation(top - 11), U(top - 15, 5));
}

TEST(QLRangeMap2, NegativeLocations) {
    QLRangeMap<long, int> map;
    map.setDebug(true);
    map.setValueForRange(1, QLRange<long>(-100, 10));
    map.setValueForRange(2, QLRange<long>(0, 10));
    EXPECT_EQ(map.valueForLocation(-1000, false), 1);
    EXPECT_EQ(map.valueForLocation(-95), 1);
    EXPECT_EQ(map.valueForLocation(-50, false), 1);  // 40 from the end of the first, 50 from the second
    // The distance from -44 to the end of the first entry at -90 is 46, and to the start of the
    // second it is 44, so the answer changes over.
    EXPECT_EQ(map.valueForLocation(-44, false), 2);
    EXPECT_EQ(map.rangeBeforeLocation(0), QLRange<long>(-100, 10));
    EXPECT_EQ(map.rangeAfterLocation(-90), QLRange<long>(0, 10));
}

TEST(QLRangeMap2, InvalidLengthIsLoggedOnlyWhenDebugLoggingIsOn) {
    IntMap map;
    for (bool on : {false, true}) {
        qltest::LogCapture capture;
        _QLPrintDebug = false;
        _QLLogDebug = on;
        map.setValueForRange(7, R(0x10, 0));
        const std::string captured = capture.stop();
        if (on) {
            // Only the text in front of two spaces and a bracket is compared, because what follows
            // names the place of the call in the source. The brackets of the range and of the type
            // name have a single space before them, so the search does not stop at those.
            EXPECT_EQ(captured.substr(0, captured.find("  [")),
                      "DEBUG: attempt to set invalid length range [      0x10,       0x10) for [i] 7");
            EXPECT_NE(captured.find("  [QLRangeMap2:"), std::string::npos) << captured;
        } else {
            EXPECT_EQ(captured, "");
        }
    }
    EXPECT_TRUE(map.isEmpty());
}

TEST(QLRangeMap2, ClearKeepsTheDebugFlagAndCopiesStartWithItOff) {
    IntMap map = build({{R(0, 10), 1}});
    map.setDebug(true);
    map.clear();
    EXPECT_TRUE(map.debug());
    EXPECT_TRUE(map.isEmpty());
    map.setValueForRange(3, R(1, 1));
    IntMap copy(map);
    EXPECT_FALSE(copy.debug());
    EXPECT_EQ(entries(copy), (Entries{{R(1, 1), 3}}));
}

TEST(QLRangeMap2, ValuesAreDestroyedWithTheirEntries) {
    // Under the sanitizers a leaked or twice-destroyed label shows.
    QLRangeMap<unsigned int, RangeTestValue> map;
    map.setDebug(true);
    // Starts advance by 3 with a length of 7, so each set cuts the one before. From i = 167 on the
    // starts wrap round to 1 and the sets fall on entries of the first lap, which makes cuts,
    // splits and removals all destroy or copy values.
    for (unsigned i = 0; i < 300; ++i) map.setValueForRange(RangeTestValue(int(i)), QLRange<unsigned>(i * 3 % 500, 7));
    for (unsigned i = 0; i < 100; ++i) map.removeRange(QLRange<unsigned>(i * 5, 2));
    // The copy must hold entries of its own, since the source is cleared before the copy is asked
    // for its size.
    QLRangeMap<unsigned int, RangeTestValue> other(map);
    map.clear();
    EXPECT_EQ(map.size(), 0);
    EXPECT_GT(other.size(), 0);
}

// A range whose end passes the largest key would come out ending below its
// start: setting or removing it changes nothing and always finishes.
TEST(QLRangeMap2, RangesRunningPastTheLargestKeyChangeNothing) {
    const unsigned long top = std::numeric_limits<unsigned long>::max();
    typedef QLRange<unsigned long> U;
    QLRangeMap<unsigned long, int> wide;
    wide.setDebug(true);
    wide.setValueForRange(1, U(top - 40, 20));
    // This entry lies where the wrapped ends below come out, so code that took such an end at face
    // value could damage it as well as the entry near the top.
    wide.setValueForRange(2, U(5, 10));
    wide.setValueForRange(3, U(top - 10, 20));  // [top-10, 10): wraps
    wide.removeRange(U(top - 30, 40));          // wraps
    EXPECT_EQ(wide.size(), 2);
    EXPECT_EQ(wide.valueForLocation(top - 30), 1);
    EXPECT_EQ(wide.valueForLocation(5), 2);
    EXPECT_EQ(wide.valueForLocation(top - 5), 0);

    IntMap narrow;
    // An end equal to the largest key is still accepted. Only the next range, whose end would pass
    // that key, is refused.
    narrow.setValueForRange(1, R(std::numeric_limits<int>::max() - 4, 4));  // ends at the largest key
    narrow.setValueForRange(2, R(std::numeric_limits<int>::max() - 2, 8));  // wraps
    EXPECT_EQ(narrow.size(), 1);
    EXPECT_EQ(narrow.valueForLocation(std::numeric_limits<int>::max() - 1), 1);
}
