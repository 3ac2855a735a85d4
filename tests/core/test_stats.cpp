// Running statistics records: what they count, how two of them add up, and
// equality field by field.
#include <gtest/gtest.h>

#include "QLCore/QLTimeStats.h"

using namespace Quellora;

TEST(Stats, CountsTotalAndExtremes) {
    QLTimeStats stats;
    EXPECT_EQ(0u, stats.count());
    EXPECT_EQ(0.0, stats.minimum());
    for (double value : {0.5, -2.0, 3.25}) stats.addValue(value);
    EXPECT_EQ(3u, stats.count());
    EXPECT_EQ(1.75, stats.total());
    EXPECT_EQ(-2.0, stats.minimum());
    EXPECT_EQ(3.25, stats.maximum());
    stats.reset();
    EXPECT_EQ(QLTimeStats(), stats);
}

TEST(Stats, AdditionWidensAndEmptyRecordsChangeNothing) {
    QLStats<double> a, b, empty;
    a.addValue(5.0);
    b.addValue(7.0);
    b.addValue(9.0);
    const QLStats<double> sum = a + b;
    EXPECT_EQ(3u, sum.count());
    EXPECT_EQ(21.0, sum.total());
    EXPECT_EQ(5.0, sum.minimum());
    EXPECT_EQ(9.0, sum.maximum());
    // A record with nothing in it must not pull the minimum to 0.
    EXPECT_EQ(b, b + empty);
    EXPECT_EQ(b, empty + b);
    EXPECT_NE(a, b);
}
