// Interface of an object that can write itself as a tree of keyed elements
// through a QLArchiver.
#ifndef QLCORE_QLARCHIVABLE_H
#define QLCORE_QLARCHIVABLE_H

#include "QLCore/QLCoreExport.h"

namespace Quellora {

class QLArchiver;

class QLCORE_EXPORT QLArchivable {
public:
    virtual ~QLArchivable() = default;
    // Writes the object's keys, in a fixed order, under the element the caller opened.
    virtual void encodeWithArchiver(QLArchiver* archiver) const = 0;
};

}  // namespace Quellora

#endif
