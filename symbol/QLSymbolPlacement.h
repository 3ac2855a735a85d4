// How a module reader places the symbols of a table walk in its sections'
// maps: which symbol keeps a range where several overlap, which dropped
// names stay findable as aliases, and how far a zero-length symbol reaches.
// Generic over the maps' value, so that an index of table entries is placed
// by the very rules that place the symbols made from them.
#ifndef QLSYMBOL_QLSYMBOLPLACEMENT_H
#define QLSYMBOL_QLSYMBOLPLACEMENT_H

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "QLCore/QLRange.h"
#include "QLCore/QLRangeMap2.h"

namespace Quellora {

// V is the value of the maps: a symbol pointer, or a number that is never 0
// for an entry (a default V stands for none).
template <class V>
class QLSymbolPlacement {
public:
    typedef QLRangeMap<int, V> Map;
    // Values with their ranges, in the order a table walk found them.
    typedef std::vector<std::pair<V, QLRange<int>>> Found;

    // Over the per-section containers of a reader, one entry per section.
    QLSymbolPlacement(std::vector<Map>& maps, std::vector<std::vector<int>>& zeroLengthOffsets,
                      std::vector<std::vector<V>>& aliases)
        : maps_(maps), zeroLengthOffsets_(zeroLengthOffsets), aliases_(aliases) {}

    // One value into section `position`. A zero-length range enters with
    // length 1 (range is changed) and is kept for finalize(). A value
    // overlapping one already placed is dropped, except that a sized value
    // replaces the zero-length ones it overlaps; a dropped value that starts
    // where a kept one does becomes an alias. kept(zeroLength) runs for a
    // value that is placed, skipped() for one that is dropped.
    template <class Kept, class Skipped>
    void add(std::size_t position, const V& value, QLRange<int>& range, Kept kept, Skipped skipped) const {
        Map& map = maps_.at(position);
        std::vector<int>& zeroLengthOffsets = zeroLengthOffsets_.at(position);
        const bool zeroLength = range.length() == 0;
        if (zeroLength) range.setLength(1);
        // Most values land on free bytes: the test and the entry in one walk.
        if (map.setValueForFreeRange(value, range)) {
            if (zeroLength) zeroLengthOffsets.push_back(range.location());
            kept(zeroLength);
            return;
        }
        if (map.containsValueForRange(range)) {
            // A zero-length symbol marks a place but claims no bytes: a sized
            // symbol over it takes its place, and one at its start keeps its
            // name as an alias.
            if (zeroLength || !replaceZeroLength(position, range)) {
                if (map.valueForLocation(range.location(), true) &&
                    map.rangeForLocation(range.location(), true).location() == range.location())
                    addAlias(position, value);
                skipped();
                return;
            }
        }
        if (zeroLength) zeroLengthOffsets.push_back(range.location());
        kept(zeroLength);
        map.setValueForRange(value, range);
    }

    // A value's section and location in one sortable key, beside its
    // number and its length.
    struct Place {
        uint64_t key;
        uint32_t index;
        int length;
        Place() : key(0), index(0), length(0) {}
        Place(std::size_t position, int location, uint32_t number, int size)
            : key((static_cast<uint64_t>(position) << 32) | (static_cast<uint32_t>(location) ^ 0x80000000u)),
              index(number),
              length(size) {}
        std::size_t position() const { return static_cast<std::size_t>(key >> 32); }
        int location() const { return static_cast<int>(static_cast<uint32_t>(key) ^ 0x80000000u); }
        bool operator<(const Place& other) const { return key < other.key; }
    };

    // The batch's values at the places [from, to) marked alone, as the
    // (range, value) pairs setValuesForRangesInOrder takes, in the places'
    // order, read in place rather than gathered into a vector of their own.
    struct AloneEntries {
        const Place* from;
        const Place* to;
        const Found& found;
        const std::vector<char>& alone;
        std::size_t count;

        struct Iterator {
            const Place* at;
            const AloneEntries* entries;
            std::pair<const QLRange<int>&, const V&> operator*() const {
                const std::pair<V, QLRange<int>>& entry = entries->found[at->index];
                return {entry.second, entry.first};
            }
            Iterator& operator++() {
                ++at;
                return skipOthers();
            }
            bool operator!=(const Iterator& other) const { return at != other.at; }
            Iterator& skipOthers() {
                while (at != entries->to && !entries->alone[at->index]) ++at;
                return *this;
            }
        };

        std::size_t size() const { return count; }
        Iterator begin() const { return Iterator{from, this}.skipOthers(); }
        Iterator end() const { return Iterator{to, this}; }
    };

    // Of the places of one section in key order, [first, end): calls
    // alone(place) for each one that overlaps no other of them (a
    // zero-length one taken as one byte long), in key order.
    template <class Alone>
    static void forEachAlone(const Place* first, const Place* end, Alone alone) {
        int64_t reached = INT64_MIN;  // the highest end before the place
        for (const Place* place = first; place != end; ++place) {
            const int location = place->location();
            const int length = place->length;
            const int64_t stop = int64_t(location) + std::max(length, 1);
            const bool fits = length >= 0 && stop <= INT_MAX;
            const bool clearBefore = reached <= location;
            const bool clearAfter = place + 1 == end || stop <= place[1].location();
            reached = std::max(reached, stop);
            if (fits && clearBefore && clearAfter) alone(*place);
        }
    }

    // What add does with each value in turn. positionOf(i) is the section
    // of found[i]; an out-of-range position, or oneByOne, leaves the batch
    // to addOne(i) value by value. Of the values bound for a section
    // without entries yet, the ones that overlap no other of the batch go
    // in together, in location order, without a search of the section's map
    // for each: each is handed to keep() and copied into the map; the
    // others go to addOne(i) in walk order. Such a value goes in whatever
    // the order: nothing else decides by it, nor it by anything else.
    template <class PositionOf, class AddOne, class Keep>
    void addBatch(Found& found, bool oneByOne, PositionOf positionOf, AddOne addOne, Keep keep) const {
        // Values of one start are never alone, so their order among
        // themselves is left.
        std::vector<Place> places;
        places.reserve(found.size());
        for (std::size_t i = 0; i < found.size() && !oneByOne; ++i) {
            const std::size_t position = positionOf(i);
            oneByOne = position >= maps_.size() || position >= zeroLengthOffsets_.size() || position > UINT32_MAX ||
                       i > UINT32_MAX;
            places.emplace_back(position, found[i].second.location(), static_cast<uint32_t>(i),
                                found[i].second.length());
        }
        if (oneByOne) {
            for (std::size_t i = 0; i < found.size(); ++i) addOne(i);
            return;
        }
        std::sort(places.begin(), places.end());

        std::vector<char> alone(found.size(), 0);
        for (std::size_t first = 0; first < places.size();) {
            std::size_t end = first;
            const std::size_t position = places[first].position();
            while (end < places.size() && places[end].position() == position) ++end;
            if (maps_[position].isEmpty() && zeroLengthOffsets_[position].empty()) {
                std::size_t count = 0;
                forEachAlone(places.data() + first, places.data() + end, [&](const Place& place) {
                    // The batch's value goes into the map: nothing else of
                    // the batch asks for it again.
                    std::pair<V, QLRange<int>>& entry = found[place.index];
                    alone[place.index] = 1;
                    ++count;
                    keep(entry.first);
                    if (place.length == 0) {
                        entry.second.setLength(1);
                        zeroLengthOffsets_[position].push_back(place.location());
                    }
                });
                maps_[position].setValuesForRangesInOrder(
                    AloneEntries{places.data() + first, places.data() + end, found, alone, count});
            }
            first = end;
        }
        for (std::size_t i = 0; i < found.size(); ++i)
            if (!alone[i]) addOne(i);
    }

    // When every entry of section `position` that range overlaps is a
    // zero-length one, removes them (keeping one at range's start as an
    // alias) and answers true; otherwise changes nothing.
    bool replaceZeroLength(std::size_t position, const QLRange<int>& range) const {
        Map& map = maps_[position];
        std::vector<int>& zeroLengthOffsets = zeroLengthOffsets_[position];
        typename Map::QLRangeMapRangeVector overlapping;
        map.getRangesInRange(range, overlapping);
        for (const QLRange<int>& entry : overlapping)
            if (entry.length() != 1 || std::find(zeroLengthOffsets.begin(), zeroLengthOffsets.end(),
                                                 entry.location()) == zeroLengthOffsets.end())
                return false;
        for (const QLRange<int>& entry : overlapping) {
            if (entry.location() == range.location()) addAlias(position, map.valueForLocation(entry.location(), true));
            map.removeRange(entry);
            zeroLengthOffsets.erase(std::find(zeroLengthOffsets.begin(), zeroLengthOffsets.end(), entry.location()));
        }
        return true;
    }

    void addAlias(std::size_t position, const V& value) const {
        if (!value) return;
        if (aliases_.size() < maps_.size()) aliases_.resize(maps_.size());
        aliases_[position].push_back(value);
    }

    // Stretches each zero-length entry placed since the last call up to the
    // next entry of its section, or to endOf(position), the end of the
    // section's contents; sized entries keep their own ranges.
    template <class EndOf>
    void finalize(EndOf endOf) const {
        for (std::size_t i = 0; i < zeroLengthOffsets_.size(); ++i) {
            std::vector<int>& offsets = zeroLengthOffsets_[i];
            if (offsets.empty()) continue;
            const int end = endOf(i);
            Map& map = maps_.at(i);
            // Only the zero-length entries grow, each up to the next entry or
            // to the end of the section's contents: a symbol with a size
            // keeps it, so its answer never covers code that is not its own.
            for (const int offset : offsets) {
                QLRange<int> range;
                const V value = map.valueAndRangeForLocation(offset, range, true);
                if (!value || range != QLRange<int>(offset, 1)) continue;
                const QLRange<int>& next = map.rangeAfterLocation(offset);
                const int stop = next.location() == 0 && next.length() == 0 ? end : next.location();
                if (stop > offset + 1) map.setValueForRange(value, QLRange<int>(offset, stop - offset));
            }
            offsets.clear();
        }
    }

private:
    std::vector<Map>& maps_;
    std::vector<std::vector<int>>& zeroLengthOffsets_;
    std::vector<std::vector<V>>& aliases_;
};

}  // namespace Quellora

#endif
