// Interface through which a section fetches what its module reader knows of
// it: the symbol at an offset, its whole symbol map, its labels and its
// relocation entries. QLModuleReader is its implementation.
#ifndef QLSYMBOL_QLSECTIONOWNER_H
#define QLSYMBOL_QLSECTIONOWNER_H

#include "QLSymbol/QLSymbolExport.h"

#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLCore/QLRange.h"
#include "QLCore/QLRangeMap2.h"

namespace Quellora {

class QLLabel;
class QLReloc;
class QLSection;
class QLSymbol;

class QLSYMBOL_EXPORT QLSectionOwner {
public:
    virtual ~QLSectionOwner();

    // The owner's symbol whose range of section offsets contains offset, with
    // that range; an empty symbol and range (0, 0) when there is none.
    virtual void getSymbolAtSectionOffset(const QLSection& section, int offset, boost::shared_ptr<QLSymbol>& symbol,
                                          QLRange<int>& range) const = 0;
    // With add, the owner's symbols are set over the map's entries;
    // without, they replace its contents. The same for the two below.
    virtual void getSymbolMapForSection(const QLSection& section, QLRangeMap<int, boost::shared_ptr<QLSymbol>>& map,
                                        bool add) const = 0;
    virtual void getLabelsForSection(const QLSection& section, std::vector<boost::shared_ptr<QLLabel>>& labels,
                                     bool add) const = 0;
    virtual void getRelocationEntriesForSection(const QLSection& section, QLRangeMap<int, QLReloc>& relocations,
                                                bool add) const = 0;
};

}  // namespace Quellora

#endif
