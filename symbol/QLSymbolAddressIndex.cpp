#include "QLSymbolAddressIndex.h"

#include <algorithm>

namespace Quellora {

QLSymbolAddressIndex::QLSymbolAddressIndex(const std::vector<QLRangeMap<int, uint32_t>>& maps,
                                           std::vector<char> exact)
    : exact_(std::move(exact)) {
    std::size_t total = 0;
    for (const QLRangeMap<int, uint32_t>& map : maps) total += static_cast<std::size_t>(map.size());
    entries_.reserve(total);
    firsts_.reserve(maps.size() + 1);
    for (const QLRangeMap<int, uint32_t>& map : maps) {
        firsts_.push_back(entries_.size());
        for (QLRangeMap<int, uint32_t>::const_iterator it = map.begin(); it != map.end(); ++it)
            entries_.push_back({it.range().location(), it.range().length(), it.value() - 1});
    }
    firsts_.push_back(entries_.size());
    exact_.resize(maps.size(), 0);
}

const QLSymbolAddressIndex::Entry* QLSymbolAddressIndex::find(std::size_t position, int offset) const {
    if (position + 1 >= firsts_.size()) return nullptr;
    const Entry* first = entries_.data() + firsts_[position];
    const Entry* last = entries_.data() + firsts_[position + 1];
    // The last entry starting at or below offset, when it reaches past it.
    const Entry* after =
        std::upper_bound(first, last, offset, [](int at, const Entry& entry) { return at < entry.location; });
    if (after == first) return nullptr;
    const Entry* entry = after - 1;
    return int64_t(offset) < int64_t(entry->location) + entry->length ? entry : nullptr;
}

}  // namespace Quellora
