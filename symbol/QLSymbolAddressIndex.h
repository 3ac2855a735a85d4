// Where each entry of a symbol table lands in its sections' symbol maps,
// worked out by the placing rules before any symbol is made: flat arrays of
// ranges in location order, one per section, that answer which table entry
// a section offset belongs to. A reader answers look-ups from it and makes
// only the symbols asked for, until something needs them all.
#ifndef QLSYMBOL_QLSYMBOLADDRESSINDEX_H
#define QLSYMBOL_QLSYMBOLADDRESSINDEX_H

#include <cstdint>
#include <vector>

#include "QLCore/QLRange.h"
#include "QLCore/QLRangeMap2.h"

namespace Quellora {

class QLSymbolAddressIndex {
public:
    // One placed entry: its range of section offsets and its table entry.
    struct Entry {
        int location;
        int length;
        uint32_t tableEntry;
    };
    // Maps whose values are table entries plus one, one map per section;
    // exact[position] is 0 for a section whose final map the placing rules
    // alone do not give (symbols of other origins go there as well).
    QLSymbolAddressIndex(const std::vector<QLRangeMap<int, uint32_t>>& maps, std::vector<char> exact);

    // Whether section `position` is answered here.
    bool answers(std::size_t position) const { return position < exact_.size() && exact_[position]; }
    // The entry whose range holds offset in section `position`; null when
    // none does.
    const Entry* find(std::size_t position, int offset) const;

private:
    std::vector<Entry> entries_;
    // Section `position`'s entries are [firsts_[position], firsts_[position + 1]).
    std::vector<std::size_t> firsts_;
    std::vector<char> exact_;
};

}  // namespace Quellora

#endif
