// Where each defined symbol of a symbol table lands in its sections' symbol
// maps, worked out by the placing rules before any symbol is made: flat
// arrays of ranges in location order, one per section, that answer which
// table entry a section offset belongs to. A reader answers look-ups from it
// and makes only the symbols asked for, until something needs them all.
#ifndef QLSYMBOL_QLSYMBOLADDRESSINDEX_H
#define QLSYMBOL_QLSYMBOLADDRESSINDEX_H

#include <cstdint>
#include <vector>

#include "QLSymbolPlacement.h"

namespace Quellora {

class QLSymbolAddressIndex {
public:
    // A table entry's section position, location, entry number and length.
    typedef QLSymbolPlacement<uint32_t>::Place Place;
    // One placed entry: its range of section offsets and its table entry.
    struct Entry {
        int location;
        int length;
        uint32_t tableEntry;
    };

    // Places the entries (in walk order; the list is reordered) as a load
    // into sections without symbols would place the symbols made from them,
    // zero-length ones stretched up to the next entry or to sectionEnds[p].
    // Every position is below sectionEnds.size(); exact[position] is 0 for
    // a section whose final map the placing rules alone do not give
    // (symbols of other origins go there as well).
    QLSymbolAddressIndex(std::vector<Place>& places, const std::vector<int>& sectionEnds, std::vector<char> exact);

    // Whether section `position` is answered here.
    bool answers(std::size_t position) const { return position < exact_.size() && exact_[position]; }
    // The entry whose range holds offset in section `position`; null when
    // none does.
    const Entry* find(std::size_t position, int offset) const;

private:
    Entry* findEntry(std::size_t position, int offset);

    std::vector<Entry> entries_;
    // Section `position`'s entries are [firsts_[position], firsts_[position + 1]).
    std::vector<std::size_t> firsts_;
    std::vector<char> exact_;
};

}  // namespace Quellora

#endif
