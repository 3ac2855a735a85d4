// Finds the extent of the function around an offset of code that no symbol
// covers, by decoding the section's machine code. One stateless scavenger per
// architecture family serves the whole process.
#ifndef QLSYMBOL_QLSYMBOLSCAVENGER_H
#define QLSYMBOL_QLSYMBOLSCAVENGER_H

#include "QLSymbol/QLSymbolExport.h"

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLCore/QLArchitecture.h"
#include "QLCore/QLRange.h"

namespace Quellora {

class QLSection;

class QLSYMBOL_EXPORT QLSymbolScavenger {
public:
    virtual ~QLSymbolScavenger();

    // True with range set to the section offsets of the function around
    // offset: its end found first, then its start, each by the subclass;
    // false with range (0, 0) when the offset lies outside the section (a
    // WARNING), when the section's bytes lie outside the module image (a
    // WARNING), or when no start or end is found or the start is not below
    // the end. debug asks for a DEBUG line on success and for the
    // subclass's decoding listings.
    virtual bool scavengeSymbolOffsetRange(const QLSection& section, const int& offset, QLRange<int>& range,
                                           bool debug) const;

    // The scavenger of an architecture's family: the x86 one for 0x10 to
    // 0x1F, the PowerPC one for 0x20 to 0x2F; an empty pointer for every
    // other architecture.
    static const boost::shared_ptr<QLSymbolScavenger>& symbolScavengerForArchitecture(QLArchitecture architecture);

    // The section's bytes inside its module reader's image: null and count 0
    // when the section has no reader, or when its file-offset range (the
    // base archive offset of an archive member included) is not wholly
    // inside the image. count is the section's byte count.
    static const unsigned char* sectionBytes(const QLSection& section, int& count);

protected:
    // The section offset where the function containing offset begins, and
    // the one just past its end; -1 and false when not found.
    virtual bool _findSymbolStart(const QLSection& section, const int& offset, int& start, bool debug) const = 0;
    virtual bool _findSymbolEnd(const QLSection& section, const int& offset, int& end, bool debug) const = 0;
};

}  // namespace Quellora

#endif
