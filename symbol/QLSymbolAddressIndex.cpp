#include "QLSymbolAddressIndex.h"

#include <algorithm>
#include <climits>

#include <boost/sort/spreadsort/integer_sort.hpp>

#include "QLCore/QLRangeMap2.h"

namespace Quellora {

QLSymbolAddressIndex::QLSymbolAddressIndex(std::vector<Place>& places, const std::vector<int>& sectionEnds,
                                           std::vector<char> exact)
    : exact_(std::move(exact)) {
    const std::size_t count = sectionEnds.size();
    exact_.resize(count, 0);
    // By key, a radix pass first: the order of places of one key is left
    // (below, nothing depends on it).
    boost::sort::spreadsort::integer_sort(
        places.begin(), places.end(), [](const Place& place, unsigned shift) { return place.key >> shift; },
        [](const Place& a, const Place& b) { return a.key < b.key; });

    // The entries of a section fall into groups that overlap one another
    // (a zero-length entry taken as one byte long) and no entry of another
    // group: the rules place each group by itself. A group of one entry, or
    // of entries of one range (aliases), keeps its first entry in walk order
    // whole: the others find it there and are dropped. Those go straight
    // into the flat arrays; the other groups are placed among themselves, in
    // walk order, by the rules themselves.
    std::vector<Entry> flat;
    flat.reserve(places.size());
    std::vector<std::size_t> flatFirsts(count + 1, 0);
    std::vector<std::vector<int>> zeroLengthOffsets(count);
    std::vector<Place> crowded;
    for (std::size_t first = 0; first < places.size();) {
        const std::size_t position = places[first].position();
        std::size_t group = first;
        while (group < places.size() && places[group].position() == position) {
            // The group: every place that starts below the highest end so far.
            int64_t reached = int64_t(places[group].location()) + std::max(places[group].length, 1);
            bool sameRange = places[group].length >= 0 && reached <= INT_MAX;
            uint32_t kept = places[group].index;
            std::size_t end = group + 1;
            for (; end < places.size() && places[end].position() == position && places[end].location() < reached;
                 ++end) {
                const Place& place = places[end];
                reached = std::max(reached, int64_t(place.location()) + std::max(place.length, 1));
                sameRange =
                    sameRange && place.location() == places[group].location() && place.length == places[group].length;
                kept = std::min(kept, place.index);
            }
            if (sameRange) {
                const Place& place = places[group];
                flat.push_back({place.location(), std::max(place.length, 1), kept});
                if (place.length == 0) zeroLengthOffsets[position].push_back(place.location());
            } else {
                crowded.insert(crowded.end(), places.begin() + long(group), places.begin() + long(end));
            }
            group = end;
        }
        flatFirsts[position + 1] = flat.size();
        first = group;
    }
    for (std::size_t position = 1; position <= count; ++position)
        flatFirsts[position] = std::max(flatFirsts[position], flatFirsts[position - 1]);

    std::sort(crowded.begin(), crowded.end(), [](const Place& a, const Place& b) { return a.index < b.index; });
    std::vector<QLRangeMap<int, uint32_t>> maps(count);
    std::vector<std::vector<uint32_t>> aliases;
    const QLSymbolPlacement<uint32_t> placement(maps, zeroLengthOffsets, aliases);
    for (const Place& place : crowded) {
        QLRange<int> range(place.location(), place.length);
        // Entry numbers go in plus one: 0 is none.
        placement.add(
            place.position(), place.index + 1, range, [](bool) {}, [] {});
    }

    // Both kinds merged in location order, section by section.
    entries_.reserve(flat.size() + crowded.size());
    firsts_.reserve(count + 1);
    for (std::size_t position = 0; position < count; ++position) {
        firsts_.push_back(entries_.size());
        const Entry* next = flat.data() + flatFirsts[position];
        const Entry* last = flat.data() + flatFirsts[position + 1];
        const QLRangeMap<int, uint32_t>& map = maps[position];
        for (QLRangeMap<int, uint32_t>::const_iterator it = map.begin(); it != map.end(); ++it) {
            for (; next != last && next->location < it.range().location(); ++next) entries_.push_back(*next);
            entries_.push_back({it.range().location(), it.range().length(), it.value() - 1});
        }
        entries_.insert(entries_.end(), next, last);
    }
    firsts_.push_back(entries_.size());

    // Each zero-length entry reaches up to the next entry, or to the end of
    // its section's contents.
    for (std::size_t position = 0; position < count; ++position) {
        for (const int offset : zeroLengthOffsets[position]) {
            Entry* entry = findEntry(position, offset);
            if (!entry || entry->location != offset || entry->length != 1) continue;
            const Entry* end = entries_.data() + firsts_[position + 1];
            const int stop = entry + 1 != end ? entry[1].location : sectionEnds[position];
            if (stop > offset + 1) entry->length = stop - offset;
        }
    }
}

const QLSymbolAddressIndex::Entry* QLSymbolAddressIndex::find(std::size_t position, int offset) const {
    return const_cast<QLSymbolAddressIndex*>(this)->findEntry(position, offset);
}

QLSymbolAddressIndex::Entry* QLSymbolAddressIndex::findEntry(std::size_t position, int offset) {
    if (position + 1 >= firsts_.size()) return nullptr;
    Entry* first = entries_.data() + firsts_[position];
    Entry* last = entries_.data() + firsts_[position + 1];
    // The last entry starting at or below offset, when it reaches past it.
    Entry* after =
        std::upper_bound(first, last, offset, [](int at, const Entry& entry) { return at < entry.location; });
    if (after == first) return nullptr;
    Entry* entry = after - 1;
    return int64_t(offset) < int64_t(entry->location) + entry->length ? entry : nullptr;
}

}  // namespace Quellora
