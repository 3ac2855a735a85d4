// One hardware counter of an oprofile-style kernel driver: the counter's
// directory in the driver's control directory and the event, sampling count
// and enabled state the profiling driver assigned to it, written to the
// driver's six control files on request. No lock: the owning driver uses its
// counters from one thread at a time; each file write runs as root.
#ifndef QLPROFILE_QLDRIVERPERFMONCOUNTER_H
#define QLPROFILE_QLDRIVERPERFMONCOUNTER_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <ostream>
#include <string>

#include <boost/shared_ptr.hpp>

#include "QLProfile/QLDriverFilesystem.h"
#include "QLProfile/QLPerfMonEventLinux.h"

namespace Quellora {

class QLPROFILE_EXPORT QLDriverPerfMonCounter {
public:
    // Takes the directory "pmc<index>" when the driver has it, else
    // "<index>", and resets the counter (writing zeros): throws QLException
    // when the driver refuses them.
    QLDriverPerfMonCounter(const boost::shared_ptr<QLDriverFilesystem>& filesystem, int index);
    virtual ~QLDriverPerfMonCounter();

    // Writes the assignment to the driver; throws QLException naming the
    // directory when a file cannot be written. Answers true.
    bool configure();
    // Back to free (the null event, count 0, disabled) and written; throws
    // like configure.
    bool reset();
    // "eventSelect:muxSelect:unitMaskSelect:count:enabled", the selects in
    // hexadecimal with their prefix; the stream keeps the prefix flag.
    std::ostream& getDescription(std::ostream& os) const;

    // Writes count, enabled, event, kernel, unit_mask and user in that order,
    // stopping at the first the driver refuses.
    bool _write();

    boost::shared_ptr<QLDriverFilesystem> filesystem;
    // Relative to the control directory.
    std::string directory;
    // Never empty: a free counter holds the null event.
    boost::shared_ptr<QLPerfMonEventLinux> event;
    // Events between two samples.
    uint64_t count;
    // Taken by the profiling driver for a recording.
    bool enabled;
};

// Nothing for an empty pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLDriverPerfMonCounter>& counter);

}  // namespace Quellora

#endif
