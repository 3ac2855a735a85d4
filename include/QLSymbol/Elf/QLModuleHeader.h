// Common base of the header probes that tell what a file holds before a
// reader commits to it (the ELF header and the static-archive header).
#ifndef QLSYMBOL_ELF_QLMODULEHEADER_H
#define QLSYMBOL_ELF_QLMODULEHEADER_H

#include "QLSymbol/QLSymbolExport.h"

namespace Quellora {

class QLSYMBOL_EXPORT QLModuleHeader {
public:
    virtual ~QLModuleHeader();

protected:
    QLModuleHeader() = default;
    QLModuleHeader(const QLModuleHeader&) = default;
    QLModuleHeader& operator=(const QLModuleHeader&) = default;
};

}  // namespace Quellora

#endif
