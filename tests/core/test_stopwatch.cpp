#include <gtest/gtest.h>

#include <time.h>

#include <thread>
#include <vector>

#include "QLCore/QLStopwatch.h"

using namespace Quellora;

namespace {

// Busy-waits the given nanoseconds on the monotonic clock.
void spin(long nanos) {
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < nanos);
}

}  // namespace

TEST(Stopwatch, CalibratesOnceWithAPositiveOverhead) {
    // First stopwatches of the process, built on several threads at once.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([] { QLStopwatch s; });
    for (auto& t : threads) t.join();
    const double overhead = QLStopwatch::overhead_;
    EXPECT_GT(overhead, 0.0);
    EXPECT_LT(overhead, 1e-5);  // one clock reading, not a scheduling gap
    QLStopwatch later;
    EXPECT_EQ(QLStopwatch::overhead_, overhead);
}

TEST(Stopwatch, NeverStartedIsZero) {
    QLStopwatch s;
    spin(1000000);
    EXPECT_EQ(s.elapsed(), 0.0);
    s.stop();
    EXPECT_EQ(s.elapsed(), 0.0);
}

TEST(Stopwatch, RunningAndStopped) {
    QLStopwatch s;
    s.start();
    spin(2000000);
    const double first = s.elapsed();
    EXPECT_GE(first, 0.002 - QLStopwatch::overhead_);
    spin(1000000);
    const double second = s.elapsed();
    EXPECT_GT(second, first);  // still running after elapsed
    s.start();                 // keeps the start time
    EXPECT_GE(s.elapsed(), second);
    s.stop();
    const double stopped = s.elapsed();
    spin(1000000);
    EXPECT_EQ(s.elapsed(), stopped);
    EXPECT_LT(stopped, 1.0);
}
