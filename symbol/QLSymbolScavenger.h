// Finds the extent of the function around an offset of code that no symbol
// covers, by decoding the section's machine code. One stateless scavenger per
// architecture family serves the whole process.
#ifndef QLSYMBOL_QLSYMBOLSCAVENGER_H
#define QLSYMBOL_QLSYMBOLSCAVENGER_H

#include "QLSymbol/QLSymbolExport.h"

#include <boost/shared_ptr.hpp>

#include "QLCore/QLArchitecture.h"
#include "QLCore/QLRange.h"

namespace Quellora {

class QLSection;

class QLSYMBOL_EXPORT QLSymbolScavenger {
public:
    virtual ~QLSymbolScavenger();

    // True with range set to the section offsets of the function around
    // offset; false with range (0, 0).
    virtual bool scavengeSymbolOffsetRange(const QLSection& section, const int& offset, QLRange<int>& range,
                                           bool debug) const = 0;

    // The scavenger of an architecture's family; an empty pointer for an
    // architecture without one (for now, every architecture).
    static const boost::shared_ptr<QLSymbolScavenger>& symbolScavengerForArchitecture(QLArchitecture architecture);

protected:
    // The section offset where the function containing offset begins, and
    // the one just past its end; -1 and false when not found.
    virtual bool _findSymbolStart(const QLSection& section, const int& offset, int& start, bool debug) const = 0;
    virtual bool _findSymbolEnd(const QLSection& section, const int& offset, int& end, bool debug) const = 0;
};

}  // namespace Quellora

#endif
