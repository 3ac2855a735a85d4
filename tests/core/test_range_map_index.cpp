// The range map's look-up index: exact lookups through it answer as the tree
// does (a copy of the map has no index and searches the tree), and every
// change of the entries drops it.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "QLCore/QLRangeMap2.h"

using Quellora::QLRange;
using Quellora::QLRangeMap;

namespace {

// Checks that exact lookups through a built index give the same values and ranges as a walk of the
// tree, and that the index is gone once the entries have changed. The tests fill a map, call
// buildLookupIndex and pass the map with a list of locations to expectSameAsTree, which holds it
// against an unindexed copy. The last test instead records the answers ahead of a build that is
// refused and compares the later answers with those.
typedef QLRangeMap<int, int> Map;

// Every exact lookup of the map at the locations equals the tree's answer.
template <class M, class K>
void expectSameAsTree(const M& map, const std::vector<K>& locations) {
    const M tree(map);
    ASSERT_FALSE(tree.hasLookupIndex());
    for (K x : locations) {
        SCOPED_TRACE("location " + std::to_string(x));
        // Both outputs start as (7, 7) rather than empty, so if just one of the two paths failed
        // to write its range on a miss, the comparison below would show it.
        QLRange<K> indexed(7, 7), walked(7, 7);
        EXPECT_EQ(map.valueAndRangeForLocation(x, indexed, true), tree.valueAndRangeForLocation(x, walked, true));
        EXPECT_EQ(indexed, walked);
        EXPECT_EQ(map.rangeForLocation(x), tree.rangeForLocation(x));
        EXPECT_EQ(map.valueForLocation(x), tree.valueForLocation(x));
        EXPECT_EQ(map.containsValueForLocation(x), tree.containsValueForLocation(x));
    }
}

// Both ends are included. The value of to has to stay below INT_MAX, since x <= to would otherwise
// hold for every int and ++x would overflow.
std::vector<int> span(int from, int to) {
    std::vector<int> out;
    for (int x = from; x <= to; ++x) out.push_back(x);
    return out;
}

// Entries with gaps, touching neighbours, one-byte entries, and one at
// negative keys.
Map sample() {
    Map map;
    map.setValueForRange(1, QLRange<int>(-20, 5));
    map.setValueForRange(2, QLRange<int>(0, 10));
    map.setValueForRange(3, QLRange<int>(10, 1));
    map.setValueForRange(4, QLRange<int>(11, 9));
    map.setValueForRange(5, QLRange<int>(40, 1));
    map.setValueForRange(6, QLRange<int>(60, 40));
    return map;
}

}  // namespace

TEST(QLRangeMapIndex, AnswersAsTheTree) {
    Map map = sample();
    EXPECT_FALSE(map.hasLookupIndex());
    ASSERT_TRUE(map.buildLookupIndex());
    EXPECT_TRUE(map.hasLookupIndex());
    // Runs 10 locations past each side of the sample, whose entries reach from -20 up to 100.
    expectSameAsTree(map, span(-30, 110));
    QLRange<int> range;
    // Location 19 is the last one in [11, 20) and 20 the first in the gap after it. The second
    // lookup reuses the range filled by the first, so it also shows that a miss resets the range
    // to (0, 0).
    EXPECT_EQ(map.valueAndRangeForLocation(19, range, true), 4);
    EXPECT_EQ(range, QLRange<int>(11, 9));
    EXPECT_EQ(map.valueAndRangeForLocation(20, range, true), 0);
    EXPECT_EQ(range, QLRange<int>(0, 0));
    // Nearest lookups keep to the tree.
    EXPECT_EQ(map.rangeForLocation(30, false), QLRange<int>(11, 9));
    // Location 55 is 14 past the end of [40, 41) but only 5 short of 60, so the later entry wins.
    // Location 30 above is 10 away from both 20 and 40, and there the lower entry is expected.
    EXPECT_EQ(map.rangeForLocation(55, false), QLRange<int>(60, 40));

    // An empty map still counts as indexable: the build returns true and each lookup has to miss.
    Map empty;
    ASSERT_TRUE(empty.buildLookupIndex());
    expectSameAsTree(empty, span(-2, 2));
    Map single;
    single.setValueForRange(9, QLRange<int>(5, 1));
    ASSERT_TRUE(single.buildLookupIndex());
    expectSameAsTree(single, span(3, 7));
}

TEST(QLRangeMapIndex, KeysAtTheEndsOfTheType) {
    // An entry ending at INT_MAX, one whose end wraps (the tree's span test
    // then refuses locations past its start), and one at INT_MIN.
    Map map;
    map.setValueForRange(1, QLRange<int>(INT_MIN, 3));
    map.setValueForRange(2, QLRange<int>(INT_MAX - 20, 10));
    map.setValueForRange(3, QLRange<int>(INT_MAX - 5, 10));
    ASSERT_TRUE(map.buildLookupIndex());
    // The span stops at INT_MAX - 1 because the loop in span could not end at INT_MAX; that key is
    // appended by itself.
    std::vector<int> locations = span(INT_MAX - 25, INT_MAX - 1);
    locations.push_back(INT_MAX);
    // These cross the end of the lowest entry, which covers INT_MIN to INT_MIN + 2.
    for (int x : span(INT_MIN + 1, INT_MIN + 5)) locations.push_back(x);
    locations.push_back(INT_MIN);
    expectSameAsTree(map, locations);

    QLRangeMap<unsigned long, int> top;
    top.setValueForRange(1, QLRange<unsigned long>(0, 16));
    // The end is exactly ULONG_MAX, and ends are exclusive, so the largest key itself lies outside
    // the entry.
    top.setValueForRange(2, QLRange<unsigned long>(ULONG_MAX - 15, 15));
    ASSERT_TRUE(top.buildLookupIndex());
    expectSameAsTree(top,
                     std::vector<unsigned long>{0, 15, 16, ULONG_MAX - 16, ULONG_MAX - 15, ULONG_MAX - 1, ULONG_MAX});
}

TEST(QLRangeMapIndex, EveryChangeDropsTheIndex) {
    // One kind of call on a map; drops tells whether the index has to be gone afterwards.
    struct Change {
        const char* name;
        std::function<void(Map&)> apply;
        bool drops;
    };
    // Covers [5, 15), which overlaps the sample's entries 2, 3 and 4, so that adding or
    // subtracting it really alters them.
    const Map other = [] {
        Map m;
        m.setValueForRange(7, QLRange<int>(5, 10));
        return m;
    }();
    // The two rows with false leave the entries as they are: a set of length 0, and a removal of
    // [25, 30), which lies wholly in the gap from 20 to 40. There the index has to survive.
    const std::vector<Change> changes = {
        {"set over a gap", [](Map& m) { m.setValueForRange(8, QLRange<int>(25, 5)); }, true},
        {"set splitting an entry", [](Map& m) { m.setValueForRange(8, QLRange<int>(70, 5)); }, true},
        {"set of length 0", [](Map& m) { m.setValueForRange(8, QLRange<int>(25, 0)); }, false},
        {"remove a part", [](Map& m) { m.removeRange(QLRange<int>(5, 10)); }, true},
        {"remove over a gap", [](Map& m) { m.removeRange(QLRange<int>(25, 5)); }, false},
        {"remove a value", [](Map& m) { m.removeValue(4); }, true},
        {"remove short ranges", [](Map& m) { m.removeRangesShorterThan(2); }, true},
        {"clear", [](Map& m) { m.clear(); }, true},
        {"assign", [&other](Map& m) { m = other; }, true},
        {"add a map", [&other](Map& m) { m += other; }, true},
        {"subtract a map", [&other](Map& m) { m -= other; }, true},
        {"set ranges and values", [](Map& m) { m.setRangesAndValues({QLRange<int>(30, 2)}, {9}, false); }, true},
        {"sub-map into itself", [](Map& m) { m.getSubMapInRange(QLRange<int>(5, 60), m, false); }, true},
        {"fill gaps", [](Map& m) { m.fillGapsInRange(QLRange<int>(-30, 140)); }, true},
        {"add an offset", [](Map& m) { m.addOffset(3); }, true},
        {"subtract an offset", [](Map& m) { m.subtractOffset(3); }, true},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // A fresh sample for each row keeps one change from affecting the next.
        Map map = sample();
        ASSERT_TRUE(map.buildLookupIndex());
        change.apply(map);
        EXPECT_EQ(map.hasLookupIndex(), !change.drops);
        // For the rows that keep the index this still tests the index; for the others it tests the
        // tree after the change.
        expectSameAsTree(map, span(-30, 110));
        // Built again over the changed entries.
        ASSERT_TRUE(map.buildLookupIndex());
        expectSameAsTree(map, span(-30, 110));
    }
}

TEST(QLRangeMapIndex, EntriesShiftedOutOfOrderKeepTheTree) {
    QLRangeMap<unsigned int, int> map;
    map.setValueForRange(1, QLRange<unsigned int>(0, 4));
    map.setValueForRange(2, QLRange<unsigned int>(100, 4));
    // The second entry's start wraps past the top of the key type.
    map.addOffset(UINT_MAX - 50);
    // The offset equals -51 modulo 2^32, so the entries become [UINT_MAX - 50, UINT_MAX - 46) and
    // [49, 53). The entry that was second now has the lower location. The list takes the first and
    // last key of both entries and keys just outside them.
    const std::vector<unsigned int> locations = {0,       48, 49, 52, 53, UINT_MAX - 51, UINT_MAX - 50, UINT_MAX - 47,
                                                 UINT_MAX};
    // Taken before the build is tried, so that the loop at the end can show that a refused build
    // leaves the answers unchanged.
    std::vector<QLRange<unsigned int>> walked;
    for (unsigned int x : locations) walked.push_back(map.rangeForLocation(x));
    EXPECT_FALSE(map.buildLookupIndex());
    EXPECT_FALSE(map.hasLookupIndex());
    for (std::size_t i = 0; i < locations.size(); ++i) EXPECT_EQ(map.rangeForLocation(locations[i]), walked[i]) << i;
}
