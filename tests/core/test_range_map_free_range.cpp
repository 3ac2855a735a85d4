// Setting a value only over free bytes (setValueForFreeRange): it has to act
// exactly as testing containsValueForRange and then setting the value, on
// every kind of map, including maps shifted across the end of their key type.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <utility>
#include <vector>

#include "QLCore/QLRangeMap2.h"
#include "RangeMapEntries.h"

using Quellora::QLRange;
using Quellora::QLRangeMap;

namespace {

// The shared map type, its range and entries.
using namespace rangetest;

// The same question asked the long way.
bool setTheLongWay(IntMap& map, int value, const R& range) {
    if (!(range.length() > 0) || !(range.location() < range.end()) || map.containsValueForRange(range)) return false;
    map.setValueForRange(value, range);
    return true;
}

IntMap fixture() {
    IntMap map;
    map.setDebug(true);
    map.setValueForRange(1, R(10, 10));
    map.setValueForRange(2, R(30, 5));
    map.setValueForRange(3, R(40, 1));
    return map;
}

}  // namespace

TEST(QLRangeMap2FreeRange, SetsOnlyWhereNothingOverlaps) {
    struct Case {
        R range;
        bool set;
    };
    const Case cases[] = {
        {R(0, 10), true},           // touches the first entry from below
        {R(20, 10), true},          // fills the gap exactly
        {R(35, 5), true},           // between two entries, touching both
        {R(41, 100), true},         // after the last
        {R(-100, 50), true},        // negative keys
        {R(9, 2), false},           // over the first entry's start
        {R(19, 2), false},          // over its end
        {R(12, 2), false},          // inside it
        {R(0, 100), false},         // around every entry
        {R(10, 10), false},         // the same range
        {R(40, 1), false},          // a one-byte entry
        {R(25, 0), false},          // empty
        {R(25, -3), false},         // negative length
        {R(INT_MAX - 1, 5), false}  // runs past the largest key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.range);
        IntMap map = fixture();
        IntMap expected = fixture();
        EXPECT_EQ(map.setValueForFreeRange(9, c.range), c.set);
        EXPECT_EQ(setTheLongWay(expected, 9, c.range), c.set);
        EXPECT_EQ(entries(map), entries(expected));
        map.tree().verify();
    }
}

TEST(QLRangeMap2FreeRange, DropsTheLookupIndexOnlyWhenItSets) {
    IntMap map = fixture();
    ASSERT_TRUE(map.buildLookupIndex());
    EXPECT_FALSE(map.setValueForFreeRange(9, R(12, 1)));
    EXPECT_TRUE(map.hasLookupIndex());
    // A value that refers into the index outlives its loss.
    const int& inIndex = map.valueForLocation(40);
    EXPECT_TRUE(map.setValueForFreeRange(inIndex, R(50, 2)));
    EXPECT_FALSE(map.hasLookupIndex());
    EXPECT_EQ(entries(map), (Entries{{R(10, 10), 1}, {R(30, 5), 2}, {R(40, 1), 3}, {R(50, 2), 3}}));
    EXPECT_EQ(map.valueForLocation(51), 3);
}

TEST(QLRangeMap2FreeRange, ShiftedAcrossTheEndOfTheKeys) {
    // Shifted so that one entry wraps or the tree's order is no longer the
    // order of the locations: the answers still equal the long way's.
    typedef QLRangeMap<unsigned long, int> Map;
    typedef QLRange<unsigned long> UR;
    for (unsigned long shift : {0x10UL, 0x20UL, 0x28UL}) {
        SCOPED_TRACE(shift);
        const auto shifted = [shift] {
            Map map;
            map.setValueForRange(1, UR(0, 0x10));
            map.setValueForRange(2, UR(0x20, 0x10));
            map.subtractOffset(shift);
            return map;
        };
        for (unsigned long at : {0x0UL, 0x8UL, 0x18UL, 0x40UL, ~0UL - 0x30, ~0UL - 0x18, ~0UL - 0x8}) {
            for (unsigned long length : {0x4UL, 0x10UL, 0x30UL}) {
                const UR range(at, length);
                SCOPED_TRACE(testing::Message() << range);
                Map map = shifted();
                Map expected = shifted();
                const bool free = range.location() < range.end() && !expected.containsValueForRange(range);
                if (free) expected.setValueForRange(7, range);
                EXPECT_EQ(map.setValueForFreeRange(7, range), free);
                EXPECT_EQ(map, expected);
            }
        }
    }
}

TEST(QLRangeMap2FreeRange, RandomAgainstTheLongWay) {
    std::mt19937 random(38);
    std::uniform_int_distribution<int> location(-200, 200);
    std::uniform_int_distribution<int> length(-2, 24);
    std::uniform_int_distribution<int> action(0, 9);
    IntMap map, expected;
    map.setDebug(true);
    for (int step = 0; step < 4000; ++step) {
        const R range(location(random), length(random));
        const int what = action(random);
        if (what == 0) {
            map.removeRange(range);
            expected.removeRange(range);
        } else if (what == 1) {
            map.setValueForRange(step, range);
            expected.setValueForRange(step, range);
        } else if (what == 2 && step % 500 == 0) {
            map.clear();
            expected.clear();
        } else {
            ASSERT_EQ(map.setValueForFreeRange(step, range), setTheLongWay(expected, step, range)) << range;
        }
        ASSERT_EQ(entries(map), entries(expected)) << step;
    }
}
