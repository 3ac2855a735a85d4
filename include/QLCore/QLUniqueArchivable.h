// Base of archivable objects that have an identity inside a document: each
// carries a process-wide object id, written as objid/objref when an archiver
// has object uniquing switched on.
#ifndef QLCORE_QLUNIQUEARCHIVABLE_H
#define QLCORE_QLUNIQUEARCHIVABLE_H

#include "QLCore/QLCoreExport.h"

#include <atomic>
#include <cstdint>

#include "QLCore/QLArchivable.h"

namespace Quellora {

class QLCORE_EXPORT QLUniqueArchivable : public QLArchivable {
public:
    // Draws the next id from the process-wide counter (the first object gets 1).
    QLUniqueArchivable();
    // A copy keeps its source's id; only default construction draws a new one.
    QLUniqueArchivable(const QLUniqueArchivable& other) = default;
    QLUniqueArchivable& operator=(const QLUniqueArchivable& other) = default;
    ~QLUniqueArchivable() override;

    const uint32_t& objectId() const { return objectId_; }

    // The last id drawn; 0 before the first object of the process.
    static std::atomic<uint32_t> nextObjId_;

private:
    uint32_t objectId_;
};

}  // namespace Quellora

#endif
