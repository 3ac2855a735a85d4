// The median of a benchmark's repeated wall-clock figures (the upper middle
// value of an even count), 0 when there are none.
#pragma once

#include <algorithm>
#include <vector>

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}
