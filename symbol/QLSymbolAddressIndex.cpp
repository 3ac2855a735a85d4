#include "QLSymbolAddressIndex.h"

#include <algorithm>
#include <climits>

#include <boost/sort/spreadsort/integer_sort.hpp>

#include "QLCore/QLRangeMap2.h"
#include "QLSymbolPlacement.h"

namespace Quellora {

namespace {

bool locationBefore(const QLSymbolAddressIndex::Entry& a, const QLSymbolAddressIndex::Entry& b) {
    return a.location < b.location;
}

}  // namespace

QLSymbolAddressIndex::QLSymbolAddressIndex(std::vector<Entry> entries, int sectionEnd) : entries_(std::move(entries)) {
    // By location, a radix pass first: the order of entries of one location
    // is left (below, nothing depends on it).
    boost::sort::spreadsort::integer_sort(
        entries_.begin(), entries_.end(),
        [](const Entry& entry, unsigned shift) {
            return (static_cast<uint32_t>(entry.location) ^ 0x80000000u) >> shift;
        },
        locationBefore);

    // The entries fall into groups that overlap one another (a zero-length
    // entry taken as one byte long) and no entry of another group: the rules
    // place each group by itself. A group of one entry, or of entries of one
    // range (aliases), keeps its first entry in walk order whole: the others
    // find it there and are dropped. Those are written back over the sorted
    // list as they are met (never ahead of the group being read); the other
    // groups are set aside and placed among themselves, in walk order, by
    // the rules themselves.
    std::vector<int> zeroLengthOffsets;
    std::vector<Entry> crowded;
    std::size_t kept = 0;
    for (std::size_t group = 0; group < entries_.size();) {
        const Entry first = entries_[group];
        int64_t reached = int64_t(first.location) + std::max(first.length, 1);
        bool sameRange = first.length >= 0 && reached <= INT_MAX;
        Entry keptEntry = first;
        std::size_t end = group + 1;
        for (; end < entries_.size() && entries_[end].location < reached; ++end) {
            const Entry& entry = entries_[end];
            reached = std::max(reached, int64_t(entry.location) + std::max(entry.length, 1));
            sameRange = sameRange && entry.location == first.location && entry.length == first.length;
            if (entry.walk < keptEntry.walk) keptEntry = entry;
        }
        if (sameRange) {
            entries_[kept++] = {first.location, std::max(first.length, 1), keptEntry.tableEntry, keptEntry.walk};
            if (first.length == 0) zeroLengthOffsets.push_back(first.location);
        } else {
            crowded.insert(crowded.end(), entries_.begin() + long(group), entries_.begin() + long(end));
        }
        group = end;
    }
    entries_.resize(kept);

    if (!crowded.empty()) {
        std::sort(crowded.begin(), crowded.end(), [](const Entry& a, const Entry& b) { return a.walk < b.walk; });
        std::vector<QLRangeMap<int, uint32_t>> maps(1);
        std::vector<std::vector<int>> crowdedZeroLengths(1);
        std::vector<std::vector<uint32_t>> aliases;
        const QLSymbolPlacement<uint32_t> placement(maps, crowdedZeroLengths, aliases);
        for (const Entry& entry : crowded) {
            QLRange<int> range(entry.location, entry.length);
            // Entry numbers go in plus one: 0 is none.
            placement.add(
                0, entry.tableEntry + 1, range, [](bool) {}, [] {});
        }
        // Both kinds merged in location order. The groups are apart, so no
        // location is in both; the list holds as many entries as the walk
        // gave at most, so it grows within what it already has.
        const std::size_t flat = entries_.size();
        const QLRangeMap<int, uint32_t>& map = maps[0];
        for (QLRangeMap<int, uint32_t>::const_iterator it = map.begin(); it != map.end(); ++it)
            entries_.push_back({it.range().location(), it.range().length(), it.value() - 1, 0});
        std::inplace_merge(entries_.begin(), entries_.begin() + long(flat), entries_.end(), locationBefore);
        zeroLengthOffsets.insert(zeroLengthOffsets.end(), crowdedZeroLengths[0].begin(), crowdedZeroLengths[0].end());
    }

    // Each zero-length entry reaches up to the next entry, or to the end of
    // the section's contents.
    for (const int offset : zeroLengthOffsets) {
        Entry* entry = findEntry(offset);
        if (!entry || entry->location != offset || entry->length != 1) continue;
        const Entry* end = entries_.data() + entries_.size();
        const int stop = entry + 1 != end ? entry[1].location : sectionEnd;
        if (stop > offset + 1) entry->length = stop - offset;
    }
}

const QLSymbolAddressIndex::Entry* QLSymbolAddressIndex::find(int offset) const {
    return const_cast<QLSymbolAddressIndex*>(this)->findEntry(offset);
}

const QLSymbolAddressIndex::Entry* QLSymbolAddressIndex::before(int offset) const {
    const Entry* first = entries_.data();
    const Entry* last = first + entries_.size();
    // The entries lie apart in location order, so their ends rise too.
    const Entry* reaching = std::lower_bound(first, last, offset, [](const Entry& entry, int at) {
        return int64_t(entry.location) + entry.length < int64_t(at);
    });
    return reaching == first ? nullptr : reaching - 1;
}

const QLSymbolAddressIndex::Entry* QLSymbolAddressIndex::after(int offset) const {
    const Entry* first = entries_.data();
    const Entry* last = first + entries_.size();
    const Entry* above =
        std::upper_bound(first, last, offset, [](int at, const Entry& entry) { return at < entry.location; });
    return above == last ? nullptr : above;
}

QLSymbolAddressIndex::Entry* QLSymbolAddressIndex::findEntry(int offset) {
    Entry* first = entries_.data();
    Entry* last = first + entries_.size();
    // The last entry starting at or below offset, when it reaches past it.
    Entry* after =
        std::upper_bound(first, last, offset, [](int at, const Entry& entry) { return at < entry.location; });
    if (after == first) return nullptr;
    Entry* entry = after - 1;
    return int64_t(offset) < int64_t(entry->location) + entry->length ? entry : nullptr;
}

}  // namespace Quellora
