// The integer range map the range-map tests build on, and a map's entries in
// order as (range, value) pairs, for comparing a map with what it should hold.
#ifndef QLTESTS_RANGEMAPENTRIES_H
#define QLTESTS_RANGEMAPENTRIES_H

#include <utility>
#include <vector>

#include "QLCore/QLRangeMap2.h"

namespace rangetest {

typedef Quellora::QLRange<int> R;
typedef Quellora::QLRangeMap<int, int> IntMap;
typedef std::vector<std::pair<R, int>> Entries;

template <class K, class V>
std::vector<std::pair<Quellora::QLRange<K>, V>> entries(const Quellora::QLRangeMap<K, V>& map) {
    std::vector<std::pair<Quellora::QLRange<K>, V>> out;
    for (auto it = map.begin(); it != map.end(); ++it) out.emplace_back(it.range(), it.value());
    return out;
}

}  // namespace rangetest

#endif
