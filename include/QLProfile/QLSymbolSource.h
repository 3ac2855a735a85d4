// A section source that also answers the symbol holding a frame's address;
// call stacks, call-frame tries and sample stores resolve their frames
// through one, lazily.
#ifndef QLPROFILE_QLSYMBOLSOURCE_H
#define QLPROFILE_QLSYMBOLSOURCE_H

#include "QLProfile/QLProfileExport.h"

#include "QLProfile/QLSectionSource.h"

namespace Quellora {

class QLSymbol;

class QLPROFILE_EXPORT QLSymbolSource : public QLSectionSource {
public:
    ~QLSymbolSource() override;

    // The symbol holding the frame's address, its address range written to
    // range; an empty pointer and [0, 0) when none does.
    virtual boost::shared_ptr<QLSymbol> symbolForCallFrame(const QLAbstractCallFrame& frame,
                                                           QLRange<unsigned long>& range) const = 0;
};

}  // namespace Quellora

#endif
