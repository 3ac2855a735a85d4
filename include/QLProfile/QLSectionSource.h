// What a call frame asks for the loaded section that holds its address: an
// object that knows the address space the frame was sampled in (a process,
// the kernel included).
#ifndef QLPROFILE_QLSECTIONSOURCE_H
#define QLPROFILE_QLSECTIONSOURCE_H

#include "QLProfile/QLProfileExport.h"

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLCore/QLRange.h"

namespace Quellora {

class QLAbstractCallFrame;
class QLSection;

class QLPROFILE_EXPORT QLSectionSource {
public:
    virtual ~QLSectionSource();

    // The section holding the frame's address, its address range written to
    // range; an empty pointer and [0, 0) when none does. The answer is a
    // copy, so that it stays valid whatever the source caches next.
    virtual boost::shared_ptr<QLSection> sectionForCallFrame(const QLAbstractCallFrame& frame,
                                                             QLRange<unsigned long>& range) const = 0;
};

}  // namespace Quellora

#endif
