// Where each defined symbol of a symbol table lands in one section's symbol
// map, worked out by the placing rules before any symbol is made: a flat
// array of ranges in location order that answers which table entry an
// offset of that section belongs to. A reader answers look-ups from it and makes
// only the symbols asked for, until something needs them all.
#ifndef QLSYMBOL_QLSYMBOLADDRESSINDEX_H
#define QLSYMBOL_QLSYMBOLADDRESSINDEX_H

#include <cstdint>
#include <vector>

namespace Quellora {

class QLSymbolAddressIndex {
public:
    // One entry: its range of section offsets, its table entry and a key
    // of its place in the walk (the order the load visits the table in),
    // which is only compared with the others'.
    struct Entry {
        int location;
        int length;
        uint32_t tableEntry;
        uint32_t walk;
    };

    // Places the table entries bound for the section (in walk order, each
    // with its table length) as a load into a section without symbols
    // would place the symbols made from them, zero-length ones stretched up
    // to the next entry or to sectionEnd. The entries become the index's
    // own, reordered and compacted where they lie: building it needs little
    // memory beyond them.
    QLSymbolAddressIndex(std::vector<Entry> entries, int sectionEnd);

    // The entry whose range holds the section offset; null when none does.
    const Entry* find(int offset) const;
    // The last entry that ends below offset and the first that starts above
    // it, as a symbol map answers its ranges before and after a location;
    // null when there is none.
    const Entry* before(int offset) const;
    const Entry* after(int offset) const;

private:
    Entry* findEntry(int offset);

    std::vector<Entry> entries_;
};

}  // namespace Quellora

#endif
