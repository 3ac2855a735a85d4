// Transitional name of qltest::ParkedThreads for bench/bench_figures.cpp,
// which still includes this header and names QLTest::Sleepers. Remove once
// the benchmark uses ParkedThreads.h directly.
#ifndef QLTESTS_QLTESTSLEEPERS_H
#define QLTESTS_QLTESTSLEEPERS_H

#include "ParkedThreads.h"

namespace QLTest {
using Sleepers = qltest::ParkedThreads;
}  // namespace QLTest

#endif
