// Interface through which a symbol fetches, on first use, its bytes, source
// lines, relocation entries and properties. The module readers implement it,
// and so do the line-table readers and the kernel's module.
#ifndef QLSYMBOL_QLSYMBOLOWNER_H
#define QLSYMBOL_QLSYMBOLOWNER_H

#include "QLSymbol/QLSymbolExport.h"

#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLSymbol/QLSourceLocationMap.h"

namespace Quellora {

class QLData;
class QLPropertyMap;
class QLReloc;
class QLSymbol;

class QLSYMBOL_EXPORT QLSymbolOwner {
public:
    virtual ~QLSymbolOwner();

    // Each filling operation receives an empty member to fill; the symbol
    // keeps what it holds afterwards and does not look at the result.
    virtual bool getDataForSymbol(const QLSymbol& symbol, boost::shared_ptr<QLData>& data) const = 0;
    virtual bool getSourceLocationsForSymbol(const QLSymbol& symbol, QLSourceLocationMap<int>& map) const = 0;
    // Whether there are source lines, without building them.
    virtual bool haveSourceLocationInfoForSymbol(const QLSymbol& symbol) const = 0;
    virtual bool getRelocationEntriesForSymbol(const QLSymbol& symbol, std::vector<QLReloc>& entries) const = 0;
    // Whether there are relocation entries, without building them.
    virtual bool haveRelocationEntriesForSymbol(const QLSymbol& symbol) const = 0;
    virtual bool getPropertiesForSymbol(const QLSymbol& symbol, QLPropertyMap& properties) const = 0;
};

}  // namespace Quellora

#endif
