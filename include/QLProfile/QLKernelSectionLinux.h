// The one section of a kernel module object (the kernel image or a loaded
// module). It holds no symbols of its own at first: the module's map of the
// kernel's symbols is the source, and each symbol is copied into the
// section's map, registered and given the module as its owner, the first
// time a look-up asks for it.
#ifndef QLPROFILE_QLKERNELSECTIONLINUX_H
#define QLPROFILE_QLKERNELSECTIONLINUX_H

#include "QLProfile/QLProfileExport.h"

#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLCore/QLRange.h"
#include "QLCore/QLSectionId.h"
#include "QLSymbol/QLSection.h"

namespace Quellora {

class QLKernelModuleLinux;

class QLPROFILE_EXPORT QLKernelSectionLinux : public QLSection {
public:
    // The module makes its section and must outlive every query on it.
    QLKernelSectionLinux(const QLKernelModuleLinux& module, const QLSectionId& id, const std::string& name,
                         const unsigned int& attributes, const QLRange<unsigned long>& addressRange,
                         const QLRange<long>& fileOffsetRange);
    ~QLKernelSectionLinux() override;

    // The symbol whose range holds the offset, from the section's own map or
    // else copied there from the module's; an empty pointer and (0, 0) when
    // neither map covers the offset. Nothing is scavenged: the flag is
    // ignored. Takes the section's lock only on a miss of its own map.
    boost::shared_ptr<QLSymbol> symbolAtSectionOffset(int offset, QLRange<int>& range,
                                                      bool scavenge = false) const override;

    const QLKernelModuleLinux& kernelModule() const { return module_; }

protected:
    // Copies every symbol of the module's map into the section's own map.
    void _loadDefinedSymbols() const override;

private:
    // Registers the symbol unless its id is taken, makes the module its
    // owner and sets it over range in the own map. Called under lock_.
    void adoptSymbol(const boost::shared_ptr<QLSymbol>& symbol, const QLRange<int>& range) const;

    const QLKernelModuleLinux& module_;
};

}  // namespace Quellora

#endif
