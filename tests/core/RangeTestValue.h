// A small value type for the range-container tests: not an integer, owns heap
// memory (so leaks and double destruction show under the sanitizers), and is
// copyable, default-constructible, comparable and printable.
#ifndef QLTESTS_RANGETESTVALUE_H
#define QLTESTS_RANGETESTVALUE_H

#include <ostream>
#include <string>

struct RangeTestValue {
    RangeTestValue() = default;
    explicit RangeTestValue(int n) : id(n), label("value number " + std::to_string(n) + " with a long label") {}
    bool operator==(const RangeTestValue& o) const { return id == o.id && label == o.label; }
    bool operator!=(const RangeTestValue& o) const { return !(*this == o); }
    int id = 0;
    std::string label;
};

inline std::ostream& operator<<(std::ostream& os, const RangeTestValue& v) { return os << "<" << v.id << ">"; }

#endif
