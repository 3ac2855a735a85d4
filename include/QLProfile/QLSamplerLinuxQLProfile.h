// The system-wide call-stack recorder over the system's own sampling kernel
// driver (/dev/qlprofile): start sets the driver up, opens its windowed
// buffer and enables sampling once the read thread runs; stop disables it
// and lets the read thread drain what is left; collect decodes the window
// files into the recording's unique call-stack store, with the driver's
// time-stamp-counter stamps as ticks from the recording's start.
//
// The life cycle runs under the recorder lock (see QLSamplerLinux for the
// read thread); the decoder runs on the collecting thread once the read
// thread has ended and takes no lock of its own.
#ifndef QLPROFILE_QLSAMPLERLINUXQLPROFILE_H
#define QLPROFILE_QLSAMPLERLINUXQLPROFILE_H

#include "QLProfile/QLProfileExport.h"

#include <deque>

#include <boost/shared_ptr.hpp>

#include "QLProfile/QLFileBufferId.h"
#include "QLProfile/QLProfileDriverLinuxQLProfile.h"
#include "QLProfile/QLSamplerLinux.h"

namespace Quellora {

class QLPROFILE_EXPORT QLSamplerLinuxQLProfile : public QLSamplerLinux {
public:
    // Set when the library loads from the presence of QL_DEBUG_QLPROFILE (any
    // value, the empty one included): the decoder logs every record.
    static bool debug_;

    // Over the process's own-driver object, which gets the configuration
    // too; call stacks and kernel symbols on.
    explicit QLSamplerLinuxQLProfile(const boost::shared_ptr<QLSessionConfig>& config);
    // Aborts a recording still running, ends the read thread and deletes
    // the buffer (its window files with it, except corrupted ones).
    ~QLSamplerLinuxQLProfile() override;

    // Decodes the window files, in order, into the store: the escape-coded
    // thread, processor, mode, trace, time-stamp and adapt records and the
    // sample and frame pairs between them. A file that ends inside a record
    // or holds an unknown code is abandoned, marked corrupted (so that it
    // stays on disk) and reported; later files are still decoded. Throws
    // the cursor's QLException for a file that cannot be mapped.
    void _processSamples(std::deque<QLFileBufferId>& files);

protected:
    bool _start() override;
    // Throws QLException "failed to disable sampling" when the driver cannot
    // be disabled, after everything else of the stop has run.
    bool _stop() override;
    bool _abort() override;
    // False with QLSamplerErrorInsufficientSamples when the driver sent 9
    // words or fewer; the call-stack block is attached in any case.
    bool _collect() override;

    boost::shared_ptr<QLProfileDriverLinuxQLProfile> driver;
};

}  // namespace Quellora

#endif
