// Running statistics of a series of values: how many were recorded, their
// total and their smallest and largest. Records of the same series kind add
// up (counts and totals summed, extremes widened) and compare field by field.
#ifndef QLCORE_QLSTATS_H
#define QLCORE_QLSTATS_H

#include <cstdint>

#include "QLCore/QLBoostConfig.h"
#include <boost/operators.hpp>

namespace Quellora {

template <typename T>
class QLStats : boost::addable<QLStats<T>>, boost::equality_comparable<QLStats<T>> {
public:
    QLStats() = default;
    QLStats(const QLStats&) = default;
    QLStats& operator=(const QLStats&) = default;
    virtual ~QLStats() = default;

    // Counts one value into the record.
    void addValue(const T& value) {
        if (count_ == 0 || value < minimum_) minimum_ = value;
        if (count_ == 0 || value > maximum_) maximum_ = value;
        total_ += value;
        ++count_;
    }

    // Every field back to zero.
    void reset() {
        count_ = 0;
        total_ = T();
        minimum_ = T();
        maximum_ = T();
    }

    uint64_t count() const { return count_; }
    const T& total() const { return total_; }
    // Zero while nothing has been recorded.
    const T& minimum() const { return minimum_; }
    const T& maximum() const { return maximum_; }

    // The other's values counted in as well; an empty record changes nothing.
    QLStats& operator+=(const QLStats& other) {
        if (other.count_ == 0) return *this;
        if (count_ == 0 || other.minimum_ < minimum_) minimum_ = other.minimum_;
        if (count_ == 0 || other.maximum_ > maximum_) maximum_ = other.maximum_;
        total_ += other.total_;
        count_ += other.count_;
        return *this;
    }

    bool operator==(const QLStats& other) const {
        return count_ == other.count_ && total_ == other.total_ && minimum_ == other.minimum_ &&
               maximum_ == other.maximum_;
    }

private:
    uint64_t count_ = 0;
    T total_ = T();
    T minimum_ = T();
    T maximum_ = T();
};

}  // namespace Quellora

#endif
